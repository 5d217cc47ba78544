#!/usr/bin/python3
"""The publishing tool killed (SIGKILL) part-way, then run again with the same
command: what a kill may leave must never reach an installation. Runs inside
tests/harness/isolated (see ./run), against the S3 stand-in (the bucket's host
on 443) and the SQL Server stand-in, whose database is kept in SQLite so that
the test reads the rows itself while the tool runs.

1. Kills at random moments of a 64 MiB multipart upload (the stand-in reads
   each part slowly, so the upload lasts a few seconds), one to three per
   seed, then the same command to completion. Sampled every 50 ms throughout:
   never a row while the object is missing, short or other bytes. At the end:
   one row, the object is the file, no upload left open.
2. A kill between the check of the stored object and the row's insert (the
   controller goes silent on the INSERT), and an INSERT that ran but whose
   answer was lost: the run again adds exactly one row and uploads nothing.
3. An upload left open by an earlier killed run, and a kill after the object
   was completed, before the tool tidied up: the run again leaves none open.
"""
import argparse
from datetime import datetime
import hashlib
import json
import os
import random
import re
import signal
import sqlite3
import subprocess
import sys
import threading
import time
from pathlib import Path

p = argparse.ArgumentParser()
p.add_argument("--runner", choices=["native", "wine"], required=True)
p.add_argument("--program", required=True)
p.add_argument("--work", required=True)
p.add_argument("--top", required=True)
p.add_argument("--seeds", default=os.environ.get("KORVAN_KILL_SEEDS", "11,23,37,41,59"),
               help="comma-separated seeds of the kill moments (default: KORVAN_KILL_SEEDS, else five fixed ones)")
args = p.parse_args()
WINE = args.runner == "wine"
TOP = Path(args.top)
sys.path.insert(0, str(TOP / "tests" / "e2e" / "launcher"))
from e2e_world import Storage, read_jsonl  # noqa: E402
from e2e_publish import compiled_in  # noqa: E402

PY = "/usr/bin/python3"
TDS_SERVER = TOP / "tests" / "fixtures" / "database" / "tds_server.py"
SCHEMA = TOP / "controller" / "schema" / "controller.sql"
WINE_RUN = TOP / "tests" / "harness" / "wine-run"
MiB = 1 << 20
BUCKET = "zeridizer"
ACCESS_KEY = compiled_in("KORVAN_STORAGE_ACCESS_KEY")
SECRET_KEY = compiled_in("KORVAN_STORAGE_SECRET_KEY")
DB_PASSWORD = compiled_in("KORVAN_CONTROLLER_PASSWORD")
WRITES = {"PutObject", "UploadPart", "CreateMultipartUpload", "CompleteMultipartUpload", "CopyObject"}

work = Path(args.work)
files = work / "files"
state = work / "state"
home = work / "home"
db_dir = work / "db"
db_log = work / "db.jsonl"
db_control = work / "db-control.json"
for d in (files, state, home, db_dir):
    d.mkdir(parents=True, exist_ok=True)


def host_path(path):
    return "Z:" + str(path).replace("/", "\\") if WINE else str(path)


def start_database():
    config = {"logins": [{"name": "UserKorvan", "password": DB_PASSWORD, "database": "Korvan_Controller"}],
              "databases": {"Korvan_Controller": {"scripts": [str(SCHEMA)], "sql": []}}}
    cfg = work / "db-config.json"
    cfg.write_text(json.dumps(config))
    db_control.write_text("{}")
    out = work / "db.out"
    proc = subprocess.Popen(
        [PY, str(TDS_SERVER), "--listen", "127.0.0.1:1433", "--config", str(cfg), "--log", str(db_log),
         "--data-dir", str(db_dir), "--control", str(db_control), "--tls", "offered",
         "--tls-cert", str(work / "certs" / "server.pem"), "--tls-key", str(work / "certs" / "server.key")],
        stdout=open(out, "wb"), stderr=subprocess.STDOUT)
    deadline = time.time() + 30
    while b"listening" not in out.read_bytes():
        if proc.poll() is not None or time.time() > deadline:
            sys.exit("database stand-in did not start: " + out.read_text())
        time.sleep(0.05)
    return proc


def set_db_control(cue):
    tmp = db_control.with_suffix(".tmp")
    tmp.write_text(json.dumps(cue))
    os.replace(tmp, db_control)


def rows_of(path):
    """Ids of the Downloads_Client rows naming `path`; None when the database cannot be read this instant."""
    try:
        db = sqlite3.connect(f"file:{db_dir / 'Korvan_Controller.sqlite'}?mode=ro", uri=True, timeout=0.2)
        try:
            # In Python: the column's collation is the stand-in's own, unknown to this connection.
            return [i for i, name in db.execute("SELECT Id, NomeArquivo FROM Downloads_Client") if name == path]
        finally:
            db.close()
    except sqlite3.Error:
        return None


def env():
    e = {k: v for k, v in os.environ.items() if not k.startswith("AWS_") and not k.startswith("KORVAN_")}
    e.update(AWS_ACCESS_KEY_ID=ACCESS_KEY, AWS_SECRET_ACCESS_KEY=SECRET_KEY, AWS_DEFAULT_REGION="sa-east-1",
             KORVAN_CONTROLLER_ODBC=("Server=127.0.0.1,1433;Database=Korvan_Controller;User_Name=UserKorvan;"
                                     f"Password={{{DB_PASSWORD}}}"),
             KORVAN_PUBLISH_STATE=host_path(state))
    if WINE:
        e["WINEPREFIX"] = os.environ.get("WINEPREFIX", os.path.join(os.environ["HOME"], ".korvan/wineprefix"))
        # The driver is the host's FreeTDS: it reads the section the program writes only when named
        # in the environment wine starts with.
        e["FREETDSCONF"] = str(state / "controller.freetds.conf")
    else:
        e["HOME"] = str(home)
    return e


def command(local, install_path):
    # The controller's certificate is the test CA's; under Wine the host's driver opens it by the host's path.
    cmd = [args.program, "put", host_path(local), "--as", install_path, "--json",
           "--controller-ca", str(work / "certs" / "ca.pem")]
    return [str(WINE_RUN), *cmd] if WINE else cmd


class Run:
    """One run of the tool; `kill_at` seconds after its start it is killed, or when `kill_when()` holds."""

    def __init__(self, cmd, kill_at=None, kill_when=None, timeout=300):
        self.start(cmd, kill_at, kill_when, timeout)
        # The tool always says why it failed. Nothing at all on either stream
        # means the program never ran: a Wine that had just been ended with
        # its server may refuse the next start, on a busy machine. Once more.
        if WINE and not self.killed and self.rc != 0 and not self.out and not self.err:
            print(f"   wine ended {cmd[1:2]} with rc {self.rc} and no output; started again", flush=True)
            self.start(cmd, kill_at, kill_when, timeout)

    def start(self, cmd, kill_at, kill_when, timeout):
        started = time.time()
        proc = subprocess.Popen(cmd, env=env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
        chunks = {}
        readers = [threading.Thread(target=lambda s=s: chunks.setdefault(s, s.read()), daemon=True)
                   for s in (proc.stdout, proc.stderr)]
        for r in readers:
            r.start()
        self.killed = False
        while proc.poll() is None:
            elapsed = time.time() - started
            if (kill_at is not None and elapsed >= kill_at) or (kill_when and kill_when()):
                os.killpg(proc.pid, signal.SIGKILL)
                self.killed = True
                break
            if elapsed > timeout:
                os.killpg(proc.pid, signal.SIGKILL)
                raise AssertionError(f"{cmd} ran {timeout} s")
            time.sleep(0.01)
        proc.wait()
        for r in readers:
            r.join()
        self.seconds = time.time() - started
        self.rc = proc.returncode
        self.out = chunks.get(proc.stdout, b"").decode("utf-8", "replace")
        self.err = chunks.get(proc.stderr, b"").decode("utf-8", "replace")
        if WINE and self.killed:
            # The program itself may outlive its launcher's process group: end what is left of the prefix.
            subprocess.run(["wineserver", "-k"], env=env(), check=False, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=env(), check=False, stderr=subprocess.DEVNULL)

    def statuses(self):
        return [json.loads(l).get("status") for l in self.out.splitlines() if l.startswith("{")]

    def __repr__(self):
        return f"rc {self.rc}, killed {self.killed}, stdout {self.out[-1500:]!r}, stderr {self.err[-1500:]!r}"


class RowWatch:
    """Samples the rows of `path` every 50 ms while the tool runs: whenever one
    is there, the stored object must already be the whole file."""

    def __init__(self, storage, key, path, data):
        self.object = storage.root / key
        self.path = path
        self.sha = hashlib.sha256(data).hexdigest()
        self.size = len(data)
        self.samples = self.with_rows = 0
        self.faults = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def stored(self):
        try:
            data = self.object.read_bytes()
        except OSError:
            return "missing"
        if len(data) != self.size:
            return f"{len(data)} of {self.size} bytes"
        return "whole" if hashlib.sha256(data).hexdigest() == self.sha else "other bytes"

    def loop(self):
        seen = None
        while not self.stop.is_set():
            ids = rows_of(self.path)
            if ids is not None:
                self.samples += 1
                if ids:
                    self.with_rows += 1
                    if len(ids) > 1:
                        self.faults.append(f"rows {ids} for one path")
                    if ids != seen:  # the object is read once per new set of rows: a row never goes away
                        what = self.stored()
                        if what != "whole":
                            self.faults.append(f"row(s) {ids} while the object is {what}")
                    seen = ids
            self.stop.wait(0.05)

    def close(self):
        self.stop.set()
        self.thread.join()


def s3_client():
    """An independent S3 client (botocore) on the stand-in."""
    import botocore.session
    from botocore.config import Config
    return botocore.session.get_session().create_client(
        "s3", region_name="sa-east-1", aws_access_key_id=ACCESS_KEY, aws_secret_access_key=SECRET_KEY,
        verify=str(work / "certs" / "ca.pem"), config=Config(s3={"addressing_style": "virtual"}))


def open_uploads(storage):
    """Uploads the stand-in still holds open, by its listing (ListMultipartUploads) and by its state folder."""
    listed = [(u["Key"], u["UploadId"]) for u in s3_client().list_multipart_uploads(Bucket=BUCKET).get("Uploads", [])]
    folder = storage.root / ".s3-standin" / "uploads"
    return listed, sorted(os.listdir(folder)) if folder.is_dir() else []


def check(cond, message):
    if not cond:
        raise AssertionError(message)


def write_ops(records):
    return [r.get("operation") for r in records if r.get("operation") in WRITES]


# ---- 1: kills during a multipart upload ------------------------------------------

SIZE = 64 * MiB
RATE = 2 * MiB  # per part, as the stand-in reads it: the whole upload takes a few seconds


def part_of(record):
    """(upload id, part number) of an UploadPart request."""
    return (re.search(r"uploadId=([^&]+)", record["query"]).group(1),
            int(re.search(r"partNumber=(\d+)", record["query"]).group(1)))


def check_parts_not_sent_again(log, starts, seed):
    """A run again continues the upload: a part the stand-in had taken before the run started is
    not sent again for that upload. (A part of a killed run may still be arriving, from the
    kernel's buffers, when the next run asks for the list: sending that one again is right.)"""
    for number, (t0, logged) in enumerate(starts[1:], 2):
        taken = {part_of(r) for r in log[:logged] if r.get("operation") == "UploadPart" and r.get("status") == 200}
        resent = sorted({part_of(r) for r in log[logged:] if r.get("operation") == "UploadPart"
                         and datetime.fromisoformat(r["time"].replace("Z", "+00:00")).timestamp() >= t0
                         and part_of(r) in taken})
        check(not resent, f"seed {seed}: run {number} sent again parts the stand-in held already: {resent}")


def killed_upload_case(storage, seed):
    rng = random.Random(seed)
    key = f"Morto{seed}.bin"
    path = f"C:\\Korvan\\Bin\\Client\\{key}"
    data = rng.randbytes(SIZE)
    local = files / key
    local.write_bytes(data)
    storage.set_faults({key: {"fault": "put_paced", "rate": RATE}})
    storage.records()
    kills = [round(rng.uniform(0.1, 8.0), 2) for _ in range(rng.randint(1, 3))]
    watch = RowWatch(storage, key, path, data)
    story = []
    starts = []  # (time, number of requests logged by then) at each run's start

    def started():
        starts.append((time.time(), len(read_jsonl(storage.log)[0])))

    try:
        for at in kills:
            started()
            run = Run(command(local, path), kill_at=at)
            story.append(f"killed at {at} s" if run.killed else f"ended by itself ({run.seconds:.1f} s, rc {run.rc})")
            check(run.killed or run.rc == 0, f"seed {seed}: a run that was not killed failed: {run}")
            if not run.killed:
                break
        started()
        final = Run(command(local, path))
        story.append(f"final run {final.statuses()} ({final.seconds:.1f} s)")
    finally:
        watch.close()
    records = storage.records()
    print(f"   seed {seed}: " + "; ".join(story) + f"; {watch.samples} samples, {watch.with_rows} with the row",
          flush=True)
    check(final.rc == 0 and len(final.statuses()) == 1 and
          final.statuses()[0] in ("published", "registered", "already published"), f"seed {seed}: final run {final}")
    check(watch.samples >= 10, f"seed {seed}: the rows were sampled {watch.samples} times only")
    check(not watch.faults, f"seed {seed}: {watch.faults[:5]}")
    ids = rows_of(path)
    check(ids is not None and len(ids) == 1, f"seed {seed}: rows {ids} for {path}")
    check((storage.root / key).read_bytes() == data, f"seed {seed}: the stored object is not the file")
    listed, folder = open_uploads(storage)
    check(listed == [] and folder == [], f"seed {seed}: uploads left open: {listed}, state folder {folder}")
    check(any(r.get("operation") == "UploadPart" and r.get("status") == 200 for r in records),
          f"seed {seed}: no part was uploaded")
    check_parts_not_sent_again(read_jsonl(storage.log)[0], starts, seed)
    storage.set_faults({})
    local.unlink()
    (storage.root / key).unlink()


# ---- 2: between the check of the stored object and the row ----------------------


def insert_cut_case(storage, size, cue, then):
    """`cue`: the controller's cue on the INSERT; `then`: the status the run again reports."""
    key = f"Corte{size}{cue}.bin"
    path = f"C:\\Korvan\\Bin\\Client\\Dll\\{key}"
    data = random.Random(key).randbytes(size)
    local = files / key
    local.write_bytes(data)
    storage.records()
    from_event = len(read_jsonl(db_log)[0])
    set_db_control({cue: r"insert\s+into\s+\[?Downloads_Client"})

    def insert_cut():
        events = read_jsonl(db_log)[0][from_event:]
        return any(e.get("outcome") in ("stalled", "dropped") or
                   (cue == "drop_after" and re.search(r"(?i)insert", e.get("sql") or "")) for e in events)

    # Stalled: the tool waits for an answer that never comes, and is killed there. Dropped after
    # the insert ran: the tool sees its connection go and ends by itself.
    first = Run(command(local, path), kill_when=insert_cut if cue == "stall_at" else None, timeout=120)
    set_db_control({})
    records = storage.records()
    ops = [r.get("operation") for r in records]
    # Dropped: whether the tool says it failed or finds its row again, the row is there once.
    check(first.killed if cue == "stall_at" else first.rc in (0, 1), f"first run: {first}")
    check(insert_cut(), f"the INSERT never reached the controller: {first}")
    last_write = max(i for i, o in enumerate(ops) if o in ("PutObject", "CompleteMultipartUpload"))
    check("HeadObject" in ops[last_write:], f"the object was not checked before the insert: {ops}")
    expected_rows = 0 if cue == "stall_at" else 1
    check(len(rows_of(path) or []) == expected_rows, f"rows after the first run: {rows_of(path)}")

    again = Run(command(local, path))
    writes = write_ops(storage.records())
    check(again.rc == 0 and again.statuses() == [then], f"second run: {again}")
    check(writes == [], f"the second run wrote to the bucket: {writes}")
    check(len(rows_of(path) or []) == 1, f"rows after the second run: {rows_of(path)}")
    check((storage.root / key).read_bytes() == data, "the stored object is not the file")
    listed, folder = open_uploads(storage)
    check(listed == [] and folder == [], f"uploads left open: {listed}, state folder {folder}")
    print(f"   {size} bytes, {cue}: first run {'killed' if first.killed else f'rc {first.rc}'} "
          f"after {ops.count('UploadPart')} parts / {ops.count('PutObject')} PUTs; again: {again.statuses()}",
          flush=True)


def killed_before_tidying_case(storage):
    """An upload a killed run left open (killed between its start and its record) stays open only
    until a run completes the object: here that run is killed too, after the object was completed,
    while the stand-in holds its verifying HEAD; the run again finds the object whole and registers
    it, and must leave no upload of the key open either."""
    key = "Orfao.bin"
    path = f"C:\\Korvan\\Bin\\Client\\{key}"
    data = random.Random(key).randbytes(20 * MiB)
    local = files / key
    local.write_bytes(data)
    orphan = s3_client().create_multipart_upload(Bucket=BUCKET, Key=key)["UploadId"]
    storage.records()
    storage.set_faults({key: {"fault": "delay", "seconds": 3}})  # every HEAD of the key waits 3 s
    completed = []

    def completed_now():
        completed.extend(r for r in storage.records() if r.get("operation") == "CompleteMultipartUpload"
                         and r.get("status") == 200)
        return bool(completed)

    first = Run(command(local, path), kill_when=completed_now, timeout=120)
    storage.set_faults({})
    check(first.killed and completed, f"first run not killed after completing the object: {first}")
    check(rows_of(path) == [], f"rows after the first run: {rows_of(path)}")
    check((storage.root / key).read_bytes() == data, "the completed object is not the file")
    check(open_uploads(storage)[0] == [(key, orphan)], f"open after the first run: {open_uploads(storage)}")
    storage.records()
    again = Run(command(local, path))
    writes = write_ops(storage.records())
    check(again.rc == 0 and again.statuses() == ["registered"] and writes == [], f"second run: {again}; {writes}")
    check(len(rows_of(path) or []) == 1, f"rows after the second run: {rows_of(path)}")
    listed, folder = open_uploads(storage)
    check(listed == [] and folder == [], f"uploads left open (the orphan was {orphan}): {listed}, state folder {folder}")


passed = failed = 0


def case(name, fn, *fn_args):
    global passed, failed
    try:
        fn(*fn_args)
        passed += 1
        print(f"PASS {args.runner}: {name}", flush=True)
    except Exception as e:  # noqa: BLE001 - a failed case is reported, the rest still run
        failed += 1
        print(f"FAIL {args.runner}: {name}: {e}", flush=True)


database = start_database()
storage = Storage(work)
try:
    for seed in [int(s) for s in args.seeds.split(",") if s.strip()]:
        case(f"killed during a 64 MiB upload, seed {seed}: one row, the whole object, nothing open",
             killed_upload_case, storage, seed)
    for size, kind in ((300_000, "one PUT"), (20 * MiB, "multipart")):
        case(f"killed at the INSERT ({kind}): the run again registers, uploads nothing",
             insert_cut_case, storage, size, "stall_at", "registered")
        case(f"the INSERT ran, its answer lost ({kind}): the run again adds no row, uploads nothing",
             insert_cut_case, storage, size, "drop_after", "already published")
    case("killed after completing, before tidying: the run again leaves no upload open",
         killed_before_tidying_case, storage)
finally:
    storage.close()
    database.terminate()

print(f"publisher kill {args.runner}: {passed} passed, {failed} failed", flush=True)
sys.exit(1 if failed else 0)
