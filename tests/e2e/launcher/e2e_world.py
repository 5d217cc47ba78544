"""The world around one launcher run: its C: drive, the controller's rows in
the database fixture, the bucket's objects in the storage stand-in, and what
each of them recorded while the launcher ran.

Everything here runs inside tests/harness/isolated (launcher_e2e.py re-executes
itself there), so the fixtures listen on the product's fixed addresses:
127.0.0.1:1433 for the controller, the bucket's host name on 443 for storage.
"""
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(ROOT / "tests" / "harness"))
from scenario_drive import Failed, ScenarioDrive, ScenarioTarget, check, stop_wineserver  # noqa: E402,F401
TDS_SERVER = ROOT / "tests" / "fixtures" / "database" / "tds_server.py"
S3_STANDIN = ROOT / "tests" / "fixtures" / "storage" / "s3_standin.py"
SCHEMA = ROOT / "controller" / "schema" / "controller.sql"
PY = "/usr/bin/python3"

LAUNCHER = "C:\\Korvan\\Bin\\KorvanZentaro.exe"
CLIENT = "C:\\Korvan\\Bin\\Client\\Korvan.exe"
REPLACER = "C:\\Korvan\\Bin\\Client\\Downloads\\KorvanReplacer.exe"
NEW_LAUNCHER = "C:\\Korvan\\Bin\\Client\\Downloads\\KorvanZentaro.exe"
MARK = "C:\\Korvan\\Temp\\Controller.Txt"
PASSCODE = "C:\\Korvan\\Temp\\UltimoPassCode.txt"
LOG = "C:\\Korvan\\Logs\\KorvanZentaro.log"


def compiled_in():
    """Controller password from cmake/CompiledIn.cmake, as the build has it."""
    text = (ROOT / "cmake" / "CompiledIn.cmake").read_text()
    for line in text.splitlines():
        if line.startswith("set(KORVAN_CONTROLLER_PASSWORD "):
            return line.split('"')[1]
    raise RuntimeError("no controller password in CompiledIn.cmake")


def read_jsonl(path, offset=0):
    """JSON lines of `path` from byte `offset`: (records, new offset)."""
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            data = f.read()
    except FileNotFoundError:
        return [], offset
    end = data.rfind(b"\n") + 1
    lines = data[:end].decode("utf-8", "replace").splitlines()
    return [json.loads(l) for l in lines if l.strip()], offset + end


def sql_literal(text):
    return "'" + text.replace("'", "''") + "'"


class Target(ScenarioTarget):
    def __init__(self, kind, build):
        super().__init__(kind, "KORVAN_E2E_WINEPREFIX", "wineprefix-e2e")
        self.build = Path(build).resolve()
        ext = ".exe" if kind == "windows" else ""
        self.launcher = self.build / "launcher" / f"KorvanZentaro{ext}"
        # The launcher as a strict build (a trusted certificate required) makes it.
        self.strict_launcher = self.build / "tests" / "e2e_launcher" / f"KorvanZentaroStrict{ext}"
        # The launcher as a build with trusted keys makes it, the keys taken from KORVAN_TEST_TRUSTED_KEYS.
        self.signed_launcher = self.build / "tests" / "e2e_launcher" / f"KorvanZentaroSigned{ext}"
        self.standin = self.build / "tests" / "standins" / f"standin_client{ext}"
        self.replacer = self.build / "replacer" / f"KorvanReplacer{ext}"


class Drive(ScenarioDrive):
    """The C: drive of one scenario."""

    def __init__(self, target):
        super().__init__(target, "korvan-e2e-", ".e2e.lock")

    def install(self, source, windows_path):
        dest = self.path(windows_path)
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, dest)
        return dest

    def put(self, windows_path, data):
        dest = self.path(windows_path)
        dest.parent.mkdir(parents=True, exist_ok=True)
        if data is None:
            dest.mkdir(exist_ok=True)  # a folder where a file is expected
        else:
            dest.write_bytes(data)
        return dest

    def read(self, windows_path):
        p = self.path(windows_path)
        return p.read_bytes() if p.is_file() else None

    def files(self):
        """Every file under C:\\ as a Windows path, with its bytes."""
        out = {}
        for dirpath, _, names in os.walk(self.c):
            for n in names:
                p = Path(dirpath) / n
                rel = p.relative_to(self.c)
                out["C:\\" + "\\".join(rel.parts)] = p
        return out

    def close(self):
        self.release()


class Storage:
    """The storage stand-in for the whole run; each scenario lays its own objects."""

    def __init__(self, work):
        self.root = work / "objects"
        self.log = work / "storage.jsonl"
        self.sent_log = work / "storage-sent.jsonl"
        self.sent_offset = 0
        self.faults = work / "faults.json"
        self.ready = work / "storage.ready"
        self.root.mkdir()
        self.faults.write_text("{}")
        certs = work / "certs"
        self.proc = subprocess.Popen(
            [PY, str(S3_STANDIN), "--root", str(self.root), "--cert", str(certs / "server.pem"),
             "--key", str(certs / "server.key"), "--log", str(self.log), "--faults", str(self.faults),
             "--sent-log", str(self.sent_log),
             "--ready-file", str(self.ready), "--lifetime", "3000"],
            stdout=subprocess.DEVNULL, stderr=open(work / "storage.err", "wb"))
        deadline = time.time() + 30
        while not self.ready.exists():
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("storage stand-in did not start: " + (work / "storage.err").read_text())
            time.sleep(0.05)
        self.offset = 0

    def lay(self, objects, faults=None):
        shutil.rmtree(self.root)
        self.root.mkdir()
        for key, data in objects.items():
            p = self.root / key
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(data)
        self.set_faults(faults or {})
        _, self.offset = read_jsonl(self.log, 0)
        _, self.sent_offset = read_jsonl(self.sent_log, 0)

    def set_faults(self, faults):
        tmp = self.faults.with_suffix(".tmp")
        tmp.write_text(json.dumps(faults))
        os.replace(tmp, self.faults)

    def sent(self):
        """The stand-in's record of each object body since the last call: key, range, status, bytes sent."""
        recs, self.sent_offset = read_jsonl(self.sent_log, self.sent_offset)
        return recs

    def requests(self):
        """(key, status) of each request since the last call."""
        return [(r.get("key"), r.get("status")) for r in self.records()]

    def records(self):
        """The stand-in's whole record of each request since the last call."""
        recs, self.offset = read_jsonl(self.log, self.offset)
        self.last_records = recs
        return recs

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class Database:
    """The database fixture on the controller's address, holding one scenario's rows.
    It offers TLS as a SQL Server does (`tls`: "off", "offered", "required"), with
    the test CA's certificate, or with one of a CA nobody trusts (`cert="rogue-server"`),
    and records every byte it receives."""

    def __init__(self, work, logins=(), folders=(), rows=(), extra_sql=(), control=None, tls="offered",
                 cert="server"):
        self.work = work
        self.log = work / "db.jsonl"
        self.capture = work / "db-capture.bin"
        self.capture.unlink(missing_ok=True)
        self.control = work / "db-control.json"
        self.log.unlink(missing_ok=True)
        self.set_control(control or {})
        sql = []
        for login_id, pass_code in logins:
            sql.append(f"INSERT INTO Login (Id, PassCode) VALUES ({login_id}, {sql_literal(pass_code)})")
        for folder in folders:
            sql.append(f"INSERT INTO Diretorios (Diretorio) VALUES ({sql_literal(folder)})")
        for row_id, id_login, name in rows:
            sql.append(f"INSERT INTO Downloads_Client (Id, Id_Login, NomeArquivo) VALUES "
                       f"({row_id}, {id_login}, {sql_literal(name)})")
        sql.extend(extra_sql)
        config = {
            "logins": [{"name": "UserKorvan", "password": compiled_in(), "database": "Korvan_Controller"}],
            "databases": {"Korvan_Controller": {"scripts": [str(SCHEMA)], "sql": sql}},
        }
        cfg = work / "db-config.json"
        cfg.write_text(json.dumps(config))
        out = work / "db.out"
        self.proc = subprocess.Popen(
            [PY, str(TDS_SERVER), "--listen", "127.0.0.1:1433", "--config", str(cfg), "--log", str(self.log),
             "--control", str(self.control), "--capture", str(self.capture), "--tls", tls,
             "--tls-cert", str(work / "certs" / f"{cert}.pem"), "--tls-key", str(work / "certs" / f"{cert}.key")],
            stdout=open(out, "wb"), stderr=subprocess.STDOUT)
        deadline = time.time() + 30
        while b"listening" not in out.read_bytes():
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("database fixture did not start: " + out.read_text())
            time.sleep(0.05)
        self.offset = 0

    def set_control(self, control):
        tmp = self.control.with_suffix(".tmp")
        tmp.write_text(json.dumps(control))
        os.replace(tmp, self.control)

    def events(self):
        recs, self.offset = read_jsonl(self.log, self.offset)
        self.last_events = recs
        return recs

    def captured(self):
        return self.capture.read_bytes() if self.capture.exists() else b""

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class BoxDismisser:
    """Under Wine a message box is modal: this closes each one with Return,
    first taking a screenshot and the main window's geometry if asked to."""

    def __init__(self, env, shot=None):
        self.env = env
        self.shot = shot
        self.ids = set()
        self.geometry = None
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def xdotool(self, *args):
        p = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)
        return p.stdout.split()

    def loop(self):
        while not self.stop.is_set():
            ids = self.xdotool("search", "--onlyvisible", "--name", "^ZentaroApp$")
            for wid in ids:
                if self.shot and self.geometry is None:
                    time.sleep(0.5)  # let the window under the box paint its lines
                    self.geometry = self.window_geometry()
                    subprocess.run(["import", "-window", "root", str(self.shot)], env=self.env, check=False)
                self.xdotool("key", "--window", wid, "Return")
                self.ids.add(wid)  # a box may be found again before it has gone
                time.sleep(0.3)
            self.stop.wait(0.2)

    def window_geometry(self):
        for wid in self.xdotool("search", "--onlyvisible", "--name", "^FormMain$"):
            out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=self.env,
                                 capture_output=True, text=True).stdout
            vals = dict(l.split("=", 1) for l in out.splitlines() if "=" in l)
            return {k: int(v) for k, v in vals.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}
        return None

    def close(self):
        self.stop.set()
        self.thread.join()


class Result:
    """What one launcher run left to be seen."""

    def __init__(self, returncode, stdout, stderr, log, sql, logins, requests, client, replacer, killed):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.log = [(k, t) for k, t, _ in log]  # [(kind, text)] of the diagnostic log
        self.stamps = [s for _, _, s in log]  # when each record was written
        self.sql = sql  # statements the controller received
        self.logins = logins  # login events (success flags)
        self.requests = requests  # [(key, status)] of the storage
        self.client = client  # new start records of the client stand-in
        self.replacer = replacer  # new start records of the replacer stand-in
        self.killed = killed

    def lines(self):
        """Progress lines as the user saw them, a red line replacing the plain one it marks."""
        return [(k, t) for k, t in self.log if k in ("line", "red", "message", "error")]


def read_log(drive, skip):
    data = drive.read(LOG) or b""
    recs = []
    for raw in data.decode("utf-8", "replace").split("\r\n"):
        if not raw:
            continue
        parts = raw.split(" ", 3)
        recs.append((parts[2], parts[3] if len(parts) > 3 else "", parts[0] + " " + parts[1]))
    return recs[skip:], len(recs)


def starts_of(path, seen):
    if not path.exists():
        return [], seen
    recs = [json.loads(l) for l in path.read_text().splitlines() if l.strip()]
    return recs[seen:], len(recs)


def blocked_in_write(proc, fd, timeout=30):
    """Waits until `proc` sits in a write to `fd` that cannot go on (x86-64:
    system call 1, first argument the descriptor); false if it ended first."""
    deadline = time.time() + timeout
    while time.time() < deadline and proc.poll() is None:
        try:
            fields = Path(f"/proc/{proc.pid}/syscall").read_text().split()
        except OSError:
            fields = []
        if fields[:2] == ["1", hex(fd)]:
            time.sleep(0.2)
            fields = Path(f"/proc/{proc.pid}/syscall").read_text().split()
            if fields[:2] == ["1", hex(fd)]:
                return True
        time.sleep(0.05)
    return False


class World:
    """One scenario's drive and servers; `run` starts the launcher once."""

    def __init__(self, target, storage, work, shot=None):
        self.target = target
        self.storage = storage
        self.work = work
        self.drive = Drive(target)
        self.db = None
        self.shot = shot
        self.launcher = LAUNCHER
        self._log_seen = 0
        self._client_seen = 0
        self._replacer_seen = 0
        self.drive.install(target.standin, CLIENT)

    def start_db(self, **rows):
        self.db = Database(self.work, **rows)

    def stop_db(self):
        if self.db:
            self.db.close()
            self.db = None

    def record(self, windows_path):
        return Path(str(self.drive.path(windows_path)) + ".started")

    def await_start(self, res, which, timeout=20):
        """A started program may take a moment to record itself: waits for it."""
        deadline = time.time() + timeout
        got = getattr(res, which)
        while not got and time.time() < deadline:
            time.sleep(0.2)
            if which == "client":
                got, self._client_seen = starts_of(self.record(CLIENT), self._client_seen)
            else:
                got, self._replacer_seen = starts_of(self.record(REPLACER), self._replacer_seen)
        setattr(res, which, got)

    def run(self, kill_after_ms=None, hold_box=None, hold_stream="stderr", hold_room=0, timeout=90, prefix=(),
            kill_when=None):
        res = self._run_once(kill_after_ms, hold_box, hold_stream, hold_room, timeout, prefix, kill_when)
        # A launcher that ran always logs its first line. Nothing at all, on a
        # run nobody cut short, is Wine refusing the start (seen right after a
        # wineserver ended, on a busy machine): tried once more, and said so.
        if (self.target.kind == "windows" and not res.killed and not hold_box and kill_after_ms is None
                and kill_when is None and not res.log and not res.sql and not res.requests):
            print(f"   Wine did not start the launcher (exit {res.returncode}, nothing logged): once more", flush=True)
            res = self._run_once(kill_after_ms, hold_box, hold_stream, hold_room, timeout, prefix, kill_when)
        return res

    def _run_once(self, kill_after_ms, hold_box, hold_stream, hold_room, timeout, prefix, kill_when):
        """Runs the launcher from self.launcher, after the command `prefix`
        (a tracer) if given. `kill_when`: a function polled while the launcher
        runs; the launcher is killed as soon as it gives true. `hold_box` (Linux): a function
        called while the launcher is held at its first write to `hold_stream`:
        on standard error that is the first message box; on standard output,
        the first echo of the progress log after the start sequence began.
        `hold_room` bytes still pass before the pipe is full."""
        exe = self.drive.path(self.launcher)
        if not exe.exists():
            self.drive.install(self.target.launcher, self.launcher)
        if self.db:
            self.db.events()
        self.storage.requests()
        cmd = [*prefix, *self.target.command(self.launcher if self.target.kind == "windows" else exe)]
        killed = False
        dismisser = BoxDismisser(self.target.env, self.shot) if self.target.kind == "windows" else None
        try:
            if hold_box:
                rc, out, err = self._run_holding(cmd, hold_box, hold_stream, hold_room, timeout)
            else:
                p = subprocess.Popen(cmd, env=self.target.env, cwd=self.drive.tmp, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True)
                try:
                    if kill_when:
                        killed, out, err = self._kill_when(p, kill_when, timeout)
                    else:
                        out, err = p.communicate(timeout=kill_after_ms / 1000 if kill_after_ms is not None else timeout)
                except subprocess.TimeoutExpired:
                    if kill_after_ms is None:
                        os.killpg(p.pid, signal.SIGKILL)
                        raise
                    os.killpg(p.pid, signal.SIGKILL)
                    killed = True
                    out, err = p.communicate()
                rc = p.returncode
        finally:
            if dismisser:
                dismisser.close()
                self.boxes = len(dismisser.ids)
                self.geometry = dismisser.geometry
        # The launcher does not wait for what it starts: give a started program a moment.
        time.sleep(0.4 if self.target.kind == "linux" else 1.5)
        log, self._log_seen = read_log(self.drive, self._log_seen)
        sql, logins, encryption, rpc = [], [], [], []
        if self.db:
            for e in self.db.events():
                if e.get("event") == "sql":
                    sql.append(e["sql"])
                elif e.get("event") == "rpc":
                    rpc.append(e["sql"])  # the text as sent, its values bound apart
                elif e.get("event") == "login":
                    logins.append(e.get("success"))
                    encryption.append(e.get("encryption"))
        client, self._client_seen = starts_of(self.record(CLIENT), self._client_seen)
        replacer, self._replacer_seen = starts_of(self.record(REPLACER), self._replacer_seen)
        res = Result(rc, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), log, sql, logins,
                     self.storage.requests(), client, replacer, killed)
        res.records = self.storage.last_records
        res.rpc = rpc
        res.encryption = encryption  # what each login's session ran inside TLS
        return res

    @staticmethod
    def _kill_when(proc, condition, timeout):
        """Kills the launcher's process group once `condition()` holds: (killed, stdout, stderr).
        Its pipes are drained meanwhile, so that it never waits on them."""
        chunks = {}
        readers = [threading.Thread(target=lambda s=s: chunks.setdefault(s, s.read()), daemon=True)
                   for s in (proc.stdout, proc.stderr)]
        for r in readers:
            r.start()
        deadline = time.time() + timeout
        late = False
        while proc.poll() is None:
            late = time.time() > deadline
            if late or condition():
                os.killpg(proc.pid, signal.SIGKILL)
                break
            time.sleep(0.01)
        killed = proc.wait() == -signal.SIGKILL
        for r in readers:
            r.join()
        check(not late, f"the launcher ran {timeout} s without reaching the moment to kill it")
        return killed, chunks.get(proc.stdout, b""), chunks.get(proc.stderr, b"")

    def _run_holding(self, cmd, hold_box, stream, room, timeout):
        # A full pipe blocks the launcher's first write to it, as a modal box
        # would hold it, until the pipe is drained. The pipe is one page: a
        # write that fits the room left is merged into it, the next one blocks.
        r, w = os.pipe()
        fcntl.fcntl(w, 1031, 4096)  # F_SETPIPE_SZ
        filler = os.write(w, b"#" * (4096 - room))
        held_out = stream == "stdout"
        p = subprocess.Popen(cmd, env=self.target.env, cwd=self.drive.tmp,
                             stdout=w if held_out else subprocess.PIPE, stderr=subprocess.PIPE if held_out else w,
                             start_new_session=True)
        os.close(w)
        held = blocked_in_write(p, 1 if held_out else 2)
        hold_box()
        chunks = []
        reader = threading.Thread(target=lambda: chunks.append(self._drain(r)), daemon=True)
        reader.start()
        o, e = p.communicate(timeout=timeout)
        other = e if held_out else o
        reader.join()
        drained = b"".join(chunks)[filler:]
        check(held, f"the launcher was not held at its first write to {stream}")
        return (p.returncode, drained, other) if held_out else (p.returncode, other, drained)

    @staticmethod
    def _drain(fd):
        data = []
        while True:
            b = os.read(fd, 65536)
            if not b:
                break
            data.append(b)
        os.close(fd)
        return b"".join(data)

    def close(self):
        self.stop_db()
        self.drive.close()


def start_xvfb(target):
    """A private X server for Wine's windows (1280 x 1024); sets DISPLAY in the target's environment."""
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        display += chunk
    os.close(r)
    target.env["DISPLAY"] = ":" + display.decode().strip()
    return proc
