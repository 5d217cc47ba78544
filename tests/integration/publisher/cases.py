#!/usr/bin/python3
"""Cases of the publishing tool against the S3 stand-in (the bucket's host on
443, the test CA trusted) and the SQL Server stand-in (the controller schema,
kept in SQLite under --data-dir); runs inside tests/harness/isolated (see
./run). Each case runs the program and checks its exit status, what it said,
the bytes the stand-in stored, the rows of Downloads_Client and the stand-in's
request log."""

import argparse
import base64
import hashlib
import io
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

p = argparse.ArgumentParser()
p.add_argument("--runner", choices=["native", "wine"], required=True)
p.add_argument("--program", required=True)
p.add_argument("--work", required=True)
p.add_argument("--top", required=True)
args = p.parse_args()
WINE = args.runner == "wine"

S3_STANDIN = os.path.join(args.top, "tests/fixtures/storage/s3_standin.py")
TDS_SERVER = os.path.join(args.top, "tests/fixtures/database/tds_server.py")
SCHEMA = os.path.join(args.top, "controller/schema/controller.sql")
WINE_RUN = os.path.join(args.top, "tests/harness/wine-run")
PY = "/usr/bin/python3"

work = args.work
certs = os.path.join(work, "certs")
root = os.path.join(work, "objects")
s3_log = os.path.join(work, "requests.jsonl")
faults = os.path.join(work, "faults.json")
db_dir = os.path.join(work, "db")
db_log = os.path.join(work, "db.jsonl")
files = os.path.join(work, "files")
home = os.path.join(work, "home")
state = os.path.join(work, "state")
for d in (root, db_dir, files, home, state):
    os.makedirs(d, exist_ok=True)
with open(faults, "w") as f:
    f.write("{}")

# Keys of this test alone (not the compiled-in ones): the program must take
# them from its environment.
ACCESS_KEY, SECRET_KEY = "AKIAPUBLISHTEST00001", "publish/Test+Secret0123456789abcdefEXAMPLE"
SESSION_TOKEN = "publish-session-token-0123456789"
BUCKET = "zeridizer"
DB_PASSWORD = "Pub7!test-pass"
# A second login whose password needs the braces of a connection string.
DB2_USER, DB2_PASSWORD = "Publicador", "Pub;lic=7"
LOGIN_ID, PASS_CODE = 7, "PUB-CODE-77"
ODBC = f"Server=127.0.0.1,1433;Database=Korvan_Controller;User_Name=UserKorvan;Password={DB_PASSWORD}"
WRITES = {"PutObject", "UploadPart", "CreateMultipartUpload", "CompleteMultipartUpload", "CopyObject",
          "DeleteObject", "AbortMultipartUpload"}
MiB = 1024 * 1024


def host_path(path):
    """A local path as the program sees it: under Wine, through drive Z:."""
    return "Z:" + path.replace("/", "\\") if WINE else path


# ---- the stand-ins -------------------------------------------------------------

storage = None


def start_storage(*extra):
    global storage
    ready = os.path.join(work, "s3.ready")
    if os.path.exists(ready):
        os.remove(ready)
    storage = subprocess.Popen(
        [PY, S3_STANDIN, "--root", root, "--log", s3_log, "--faults", faults, "--bucket", BUCKET,
         "--cert", os.path.join(certs, "server.pem"), "--key", os.path.join(certs, "server.key"),
         "--access-key", ACCESS_KEY, "--secret-key", SECRET_KEY, "--ready-file", ready, "--lifetime", "1200",
         *extra], stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "s3.err"), "ab"))
    for _ in range(300):
        if os.path.exists(ready):
            return
        if storage.poll() is not None:
            break
        time.sleep(0.05)
    sys.exit("storage stand-in did not start: " + open(os.path.join(work, "s3.err")).read())


def stop_storage():
    global storage
    if storage:
        storage.terminate()
        storage.wait(10)
        storage = None


def restarted_storage(*extra):
    """Runs a case with the stand-in started with `extra`, then as before."""
    def wrap(fn):
        def run(new_log):
            stop_storage()
            start_storage(*extra)
            try:
                fn(new_log)
            finally:
                stop_storage()
                start_storage()
        return run
    return wrap


def start_database(port=1433, cert="server"):
    config = {
        "logins": [{"name": "UserKorvan", "password": DB_PASSWORD, "database": "Korvan_Controller"},
                   {"name": DB2_USER, "password": DB2_PASSWORD, "database": "Korvan_Controller"}],
        "databases": {"Korvan_Controller": {
            "scripts": [SCHEMA],
            "sql": [f"INSERT INTO Login (Id, PassCode) VALUES ({LOGIN_ID}, '{PASS_CODE}')",
                    "INSERT INTO Login (Id, PassCode) VALUES (8, 'OTHER-CODE')"]}},
    }
    cfg = os.path.join(work, "db-config.json")
    with open(cfg, "w") as f:
        json.dump(config, f)
    out = os.path.join(work, f"db-{port}.out")
    data = db_dir if port == 1433 else os.path.join(work, f"db-{port}")
    proc = subprocess.Popen(
        [PY, TDS_SERVER, "--listen", f"127.0.0.1:{port}", "--config", cfg, "--log", db_log, "--data-dir", data,
         "--tls", "offered", "--tls-cert", os.path.join(certs, f"{cert}.pem"),
         "--tls-key", os.path.join(certs, f"{cert}.key")],
        stdout=open(out, "wb"), stderr=subprocess.STDOUT)
    for _ in range(600):
        if b"listening" in open(out, "rb").read():
            return proc
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    sys.exit("database stand-in did not start: " + open(out).read())


# ---- what the program did ------------------------------------------------------

def base_env():
    env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_") and not k.startswith("KORVAN_")}
    env.update(AWS_ACCESS_KEY_ID=ACCESS_KEY, AWS_SECRET_ACCESS_KEY=SECRET_KEY, AWS_DEFAULT_REGION="sa-east-1",
               KORVAN_CONTROLLER_ODBC=ODBC, KORVAN_PUBLISH_STATE=host_path(state))
    if WINE:
        # The prefix stays where the harness made its private view of it.
        env["WINEPREFIX"] = os.environ.get("WINEPREFIX", os.path.join(os.environ["HOME"], ".korvan/wineprefix"))
    else:
        env["HOME"] = home  # no profile, no state of anyone else
    return env


class Run:
    def __init__(self, done):
        self.rc = done.returncode
        self.out = done.stdout.decode("utf-8", "replace")
        self.err = done.stderr.decode("utf-8", "replace")

    def json(self):
        return [json.loads(l) for l in self.out.splitlines() if l.startswith("{")]

    def __repr__(self):
        return f"rc {self.rc}, stdout {self.out[-1500:]!r}, stderr {self.err[-1500:]!r}"


# The controller's certificate is the test CA's, which the program is told to trust. Under Wine the
# driver is the host's FreeTDS: it reads the section the program writes in its state folder only when
# named in the environment wine starts with, and opens the CA file by the host's path.
CONTROLLER_CA = os.path.join(certs, "ca.pem")


def publish(*argv, env=None, drop=(), prefix=(), timeout=600, ca=CONTROLLER_CA):
    environ = base_env()
    if WINE:
        environ["FREETDSCONF"] = os.path.join(state, "controller.freetds.conf")
    environ.update(env or {})
    for name in drop:
        environ.pop(name, None)
    if ca and argv and argv[0] in ("put", "list", "sign"):
        argv = (*argv, "--controller-ca", ca)
    cmd = [args.program, *argv]
    if WINE:
        cmd = [WINE_RUN] + cmd
    return Run(subprocess.run([*prefix, *cmd], capture_output=True, timeout=timeout, env=environ))


def put(local, install_path, *extra, **kw):
    return publish("put", host_path(local), "--as", install_path, *extra, **kw)


def rows():
    """(Id, Id_Login, NomeArquivo) of every Downloads_Client row, by Id."""
    db = sqlite3.connect(f"file:{os.path.join(db_dir, 'Korvan_Controller.sqlite')}?mode=ro", uri=True)
    try:
        return [tuple(r) for r in db.execute("SELECT Id, Id_Login, NomeArquivo FROM Downloads_Client ORDER BY Id")]
    finally:
        db.close()


def read_jsonl(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(l) for l in f if l.strip()]


def stored(key):
    path = os.path.join(root, key)
    return open(path, "rb").read() if os.path.isfile(path) else None


def stored_meta(key):
    path = os.path.join(root, ".s3-standin", "meta", hashlib.sha256(key.encode()).hexdigest() + ".json")
    return json.load(open(path)) if os.path.exists(path) else {}


def open_uploads():
    folder = os.path.join(root, ".s3-standin", "uploads")
    return os.listdir(folder) if os.path.isdir(folder) else []


def stored_files():
    found = set()
    for folder, subfolders, names in os.walk(root):
        if ".s3-standin" in subfolders:
            subfolders.remove(".s3-standin")
        found.update(os.path.relpath(os.path.join(folder, n), root) for n in names)
    return found


def size_of(path):
    try:
        return os.path.getsize(path)
    except OSError:  # gone meanwhile
        return 0


def make_file(name, data):
    path = os.path.join(files, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def summary(entries):
    return [(e.get("method"), e.get("scheme"), e.get("host"), e.get("path"), e.get("status"), e.get("error"))
            for e in entries]


def ops(entries):
    return [e.get("operation") for e in entries]


# ---- running the cases ---------------------------------------------------------

passed, failed = 0, 0


class Seen:
    """What a case caused: the stand-in's requests, the database's events and the rows added."""

    def __init__(self):
        self.s3_from = len(read_jsonl(s3_log))
        self.db_from = len(read_jsonl(db_log))
        self.rows_before = rows()

    def requests(self):
        return read_jsonl(s3_log)[self.s3_from:]

    def db_events(self):
        return read_jsonl(db_log)[self.db_from:]

    def new_rows(self):
        old = {r[0] for r in self.rows_before}
        return [r for r in rows() if r[0] not in old]


def case(name, fn, *fn_args):
    global passed, failed
    seen = Seen()
    try:
        fn(seen, *fn_args)
        passed += 1
        print(f"PASS {args.runner}: {name}", flush=True)
    except Exception as e:  # noqa: BLE001 - a failed case is reported, the rest still run
        failed += 1
        print(f"FAIL {args.runner}: {name}: {e}", flush=True)


def check(cond, message):
    if not cond:
        raise AssertionError(message)


def check_nothing_written(seen, run, attempted_ok=False):
    """No new row, nothing new stored; no write asked for at all unless `attempted_ok` (then none that
    the stand-in accepted)."""
    check(seen.new_rows() == [], f"rows added: {seen.new_rows()} ({run})")
    writes = [e for e in seen.requests() if e.get("operation") in WRITES]
    if attempted_ok:
        writes = [e for e in writes if e.get("status") in (200, 204)]
    check(writes == [], f"writes in the log: {writes} ({run})")


def check_published(seen, run, local_data, install_path, key, login=0):
    """One new row for `install_path`, the object under `key` holding the bytes; returns the row."""
    check(run.rc == 0, f"{run}; requests {summary(seen.requests())}")
    new = seen.new_rows()
    check([(r[1], r[2]) for r in new] == [(login, install_path)], f"new rows {new} ({run})")
    check(stored(key) == local_data, f"the object {key!r} is not the file's bytes ({run})")
    return new[0]


# ---- 1..3: one file, a big file, the same again --------------------------------

small = os.urandom(100_000)
small_file = make_file("Pequeno.dll", small)
SMALL_PATH = "C:\\Korvan\\Bin\\Client\\Dll\\Pequeno.dll"
published = {}


def small_file_case(seen):
    run = put(small_file, SMALL_PATH, "--json")
    row = check_published(seen, run, small, SMALL_PATH, "Pequeno.dll")
    published["small"] = row[0]
    answers = run.json()
    check(len(answers) == 1, f"one JSON line expected: {run}")
    a = answers[0]
    check(a.get("status") == "published" and a.get("row") == row[0] and a.get("key") == "Pequeno.dll"
          and a.get("size") == len(small) and a.get("sha256") == sha256(small) and a.get("path") == SMALL_PATH,
          f"JSON answer {a} against row {row}")
    writes = [e for e in seen.requests() if e.get("operation") != "HeadBucket"]
    check(ops(writes)[-2:] == ["PutObject", "HeadObject"] and ops(writes).count("PutObject") == 1,
          f"operations {ops(writes)}")
    head = writes[-1]
    check(head.get("checksum_mode") == "ENABLED", f"the HEAD asks for checksums: {head}")
    meta = stored_meta("Pequeno.dll")
    check(meta.get("metadata", {}).get("x-amz-meta-sha256") == sha256(small), f"metadata {meta}")
    check(meta.get("checksums", {}).get("sha256") == base64.b64encode(hashlib.sha256(small).digest()).decode(),
          f"the PUT carried the SHA-256 checksum: {meta}")
    events = seen.db_events()
    inserts = [e for e in events if "insert" in (e.get("sql") or "").lower()]
    check(any(e.get("event") == "rpc" and "@P" in e.get("sql", "") for e in inserts),
          f"the INSERT goes with bound parameters: {inserts}")
    logins = [e for e in events if e.get("event") == "login"]
    check(logins and all(e.get("encryption") not in (None, "none") for e in logins),
          f"the controller offers TLS, the login goes inside it: {logins}")


big = os.urandom(40 * MiB)
big_file = make_file("Grande.bin", big)
BIG_PATH = "C:\\Korvan\\Bin\\Client\\Grande.bin"


def big_file_case(seen):
    run = put(big_file, BIG_PATH)
    row = check_published(seen, run, big, BIG_PATH, "Grande.bin")
    published["big"] = row[0]
    line = next((l for l in run.out.splitlines() if l.startswith(f"published row {row[0]}:")), "")
    check(re.search(rf"\bkey Grande\.bin\b.*\b{len(big)} bytes\b.*\bsha256 {sha256(big)}", line),
          f"the human line names the row, key, size and digest: {run}")
    entries = seen.requests()
    parts = [e for e in entries if e.get("operation") == "UploadPart"]
    check(ops(entries).count("CreateMultipartUpload") == 1 and ops(entries).count("CompleteMultipartUpload") == 1,
          f"operations {ops(entries)}")
    check(sorted(re.search(r"partNumber=(\d+)", e["query"]).group(1) for e in parts) == list("12345")
          and all(e["status"] == 200 and e["bytes"] == 8 * MiB for e in parts),
          f"five 8 MiB parts: {[(e['query'], e.get('bytes'), e['status']) for e in parts]}")
    complete = ops(entries).index("CompleteMultipartUpload")
    check("HeadObject" in ops(entries)[complete:], f"verified after completing: {ops(entries)}")
    check(open_uploads() == [], f"uploads left open: {open_uploads()}")
    meta = stored_meta("Grande.bin")
    check(meta.get("metadata", {}).get("x-amz-meta-sha256") == sha256(big), f"metadata {meta}")
    check(meta.get("etag", "").endswith('-5"'), f"a five-part object: {meta.get('etag')}")


def same_again_case(seen):
    run = put(small_file, SMALL_PATH)
    check(run.rc == 0 and f"already published as row {published['small']}" in run.out, run)
    check_nothing_written(seen, run)
    run = put(small_file, SMALL_PATH, "--json")
    check(run.rc == 0 and [(a.get("status"), a.get("row")) for a in run.json()]
          == [("already published", published["small"])], run)
    check_nothing_written(seen, run)
    run = put(small_file, SMALL_PATH, "--force")
    new = seen.new_rows()
    check(run.rc == 0 and [(r[1], r[2]) for r in new] == [(0, SMALL_PATH)] and new[0][0] > published["small"],
          f"--force adds a second row: {new} ({run})")
    check(stored("Pequeno.dll") == small, "the object is still the file")


# ---- 4: a tree, file by file and as one ZIP -------------------------------------

tree = {
    "Leia-me.txt": os.urandom(3000),
    "Modulos/Fiscal.dll": os.urandom(70_000),
    "Modulos/Relatorios/Modelo.rpt": os.urandom(20_000),
    "Modulos/Relatorios/Vazio.txt": b"",
}
tree_dir = os.path.join(files, "Arvore")
for rel, data in tree.items():
    make_file(os.path.join("Arvore", rel), data)
TREE_PATH = "C:\\Korvan\\Bin\\Client\\Arvore"


def tree_case(seen):
    run = put(tree_dir, TREE_PATH, "--json")
    check(run.rc == 0, run)
    expected = sorted((0, TREE_PATH + "\\" + rel.replace("/", "\\")) for rel in tree)
    check(sorted((r[1], r[2]) for r in seen.new_rows()) == expected, f"rows {seen.new_rows()} ({run})")
    for rel, data in tree.items():
        check(stored(rel.rsplit("/", 1)[-1]) == data, f"object of {rel}")
    check(sorted(a.get("key") for a in run.json()) == sorted(rel.rsplit("/", 1)[-1] for rel in tree), run)


def tree_zip_case(seen):
    run = put(tree_dir, TREE_PATH, "--zip", "Arvore.zip")
    check(run.rc == 0, run)
    check([(r[1], r[2]) for r in seen.new_rows()] == [(0, TREE_PATH + "\\Arvore.zip")], f"rows {seen.new_rows()}")
    body = stored("Arvore.zip")
    check(body is not None, "no object Arvore.zip")
    with zipfile.ZipFile(io.BytesIO(body)) as z:
        check(z.testzip() is None, "a member's CRC is wrong")
        names = sorted(n for n in z.namelist() if not n.endswith("/"))
        check(names == sorted(tree), f"members {z.namelist()}")
        for rel, data in tree.items():
            check(z.read(rel) == data, f"member {rel} differs")
    puts = [e for e in seen.requests() if e.get("operation") in WRITES]
    check({e["key"] for e in puts} == {"Arvore.zip"}, f"only the ZIP is written: {puts}")


# ---- 5: logins ------------------------------------------------------------------

client_file = make_file("Cliente7.dll", os.urandom(5000))
CLIENT_PATH = "C:\\Korvan\\Bin\\Client\\Dll\\Cliente7.dll"


def pass_code_case(seen):
    run = put(client_file, CLIENT_PATH, "--pass-code", PASS_CODE)
    check_published(seen, run, open(client_file, "rb").read(), CLIENT_PATH, "Cliente7.dll", login=LOGIN_ID)


def login_id_case(seen):
    data = os.urandom(4000)
    run = put(make_file("Cliente8.dll", data), "C:\\Korvan\\Bin\\Client\\Dll\\Cliente8.dll", "--login", "8")
    check_published(seen, run, data, "C:\\Korvan\\Bin\\Client\\Dll\\Cliente8.dll", "Cliente8.dll", login=8)


# ---- 6: dry run ---------------------------------------------------------------------

def dry_run_case(seen):
    data = os.urandom(30_000)
    local = make_file("Ensaio.dll", data)
    run = put(local, "C:\\Korvan\\Bin\\Ensaio.dll", "--dry-run")
    check(run.rc == 0 and "would upload" in run.out, run)
    run_json = put(local, "C:\\Korvan\\Bin\\Ensaio.dll", "--dry-run", "--json")
    check(run_json.rc == 0 and [(a.get("status"), a.get("key"), a.get("size"), a.get("sha256"))
                                for a in run_json.json()] == [("dry run", "Ensaio.dll", len(data), sha256(data))],
          run_json)
    check_nothing_written(seen, run)
    check(stored("Ensaio.dll") is None, "stored")
    inserts = [e for e in seen.db_events() if re.search(r"\binsert\b", e.get("sql") or "", re.I)]
    check(inserts == [], f"the controller saw an INSERT: {inserts}")


# ---- 7: bad input ----------------------------------------------------------------------

bad_data = os.urandom(10_000)
bad_file = make_file("Ruim.dll", bad_data)
long_name = "C:\\Korvan\\Bin\\" + "L" * (256 - len("C:\\Korvan\\Bin\\") - 4) + ".dll"
assert len(long_name) == 256


def bad_input(argv, rcs, pattern, env=None, drop=(), attempted_ok=False, prefix=(), before=None):
    """`argv` after "put FILE --as"; `rcs` the allowed exit codes; `pattern` what stderr must say."""
    def run_case(seen):
        if before:
            before()
        run = put(*argv, env=env, drop=drop, prefix=prefix)
        print(f"     said: {run.err.strip()!r}", flush=True)
        check(run.rc in rcs, f"exit {run.rc}, wanted {rcs}: {run}")
        check(re.search(pattern, run.err, re.I | re.S), f"stderr does not match {pattern!r}: {run}")
        check("korvan-publish: " in run.err, f"errors start 'korvan-publish: ': {run}")
        check_nothing_written(seen, run, attempted_ok)
        check(stored("Ruim.dll") is None, "Ruim.dll was stored")
    return run_case


def unreadable_case(seen):
    # Root reads anything: the program runs as nobody, with a home and state of its own.
    outside = tempfile.mkdtemp(prefix="korvan-publish-nobody.")
    try:
        os.chmod(outside, 0o755)
        for d in ("home", "state"):
            os.makedirs(os.path.join(outside, d))
            os.chown(os.path.join(outside, d), 65534, 65534)
        local = os.path.join(outside, "Ruim.dll")
        with open(local, "wb") as f:
            f.write(bad_data)
        os.chmod(local, 0)
        ca = shutil.copy(CONTROLLER_CA, outside)
        run = put(local, "C:\\Korvan\\Bin\\Ruim.dll", env={"HOME": os.path.join(outside, "home"),
                                                           "KORVAN_PUBLISH_STATE": os.path.join(outside, "state")},
                  prefix=("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"), ca=ca)
        check(run.rc == 1 and re.search(r"permission|denied|read", run.err, re.I), run)
        check_nothing_written(seen, run)
    finally:
        shutil.rmtree(outside, ignore_errors=True)


def changed_mid_upload(size, change_at):
    """The stand-in reads the body at 2 MiB/s; once it is coming in, bytes at `change_at` (far past what
    socket buffers hold, or in a part that starts later) change."""
    def run_case(seen):
        data = os.urandom(size)
        key = f"Mudando{size // MiB}.bin"
        local = make_file(key, data)
        with open(faults, "w") as f:
            json.dump({key: {"fault": "put_paced", "rate": 2 * MiB}}, f)
        incoming = os.path.join(root, ".s3-standin", "incoming")
        finished = threading.Event()
        changed = []

        def rewrite():
            while not finished.is_set():
                if any(size_of(os.path.join(incoming, n)) > 0
                       for n in (os.listdir(incoming) if os.path.isdir(incoming) else [])):
                    break
                time.sleep(0.05)
            else:
                return
            with open(local, "r+b") as f:
                f.seek(change_at)
                f.write(os.urandom(1000))
            changed.append(time.time())

        t = threading.Thread(target=rewrite)
        t.start()
        try:
            run = put(local, "C:\\Korvan\\Bin\\" + key)
        finally:
            finished.set()
            t.join()
            with open(faults, "w") as f:
                f.write("{}")
        check(changed, f"the file was not changed mid-upload: {run}")
        check(run.rc == 1 and re.search(r"chang|differ|checksum|digest|mismatch", run.err, re.I),
              f"{run}; requests {summary(seen.requests())}")
        check(seen.new_rows() == [], f"rows added: {seen.new_rows()}")
        check(stored(key) in (None, data), "the changed bytes were stored as the object")
    return run_case


def bad_input_cases():
    local_table = [
        ("a missing file", (os.path.join(files, "Nada.dll"), "C:\\Korvan\\Bin\\Nada.dll"), {1},
         r"Nada\.dll.*(not found|no such|does not exist|cannot find)|(not found|no such|does not exist|cannot find)"
         r".*Nada\.dll"),
        ("a relative path", (bad_file, "Bin\\Ruim.dll"), {1, 2}, r"Bin\\Ruim\.dll"),
        ("a path without a file name", (bad_file, "C:\\Korvan\\Bin\\"), {1, 2}, r"names no file|file name|file-name|filename"),
        ("a 256-character path", (bad_file, long_name), {1, 2}, r"255|256|long"),
        ("a character outside Windows-1252", (bad_file, "C:\\Korvan\\Bin\\Neve\u2603.dll"), {1, 2},
         r"1252|\u2603|character"),
        ("an unknown login", (bad_file, "C:\\Korvan\\Bin\\Ruim.dll", "--login", "999"), {1}, r"login.*999|999.*login"),
        ("an unknown pass code", (bad_file, "C:\\Korvan\\Bin\\Ruim.dll", "--pass-code", "NO-SUCH-CODE"), {1},
         r"pass.?code"),
    ]
    for name, argv, rcs, pattern in local_table:
        case(f"bad input: {name}", bad_input(argv, rcs, pattern))
    if WINE:
        print(f"SKIP {args.runner}: bad input: an unreadable file (root reads anything; Wine is not run as nobody)")
    else:
        case("bad input: an unreadable file", unreadable_case)
    target = (bad_file, "C:\\Korvan\\Bin\\Ruim.dll")
    case("bad input: a wrong secret", bad_input(
        target, {1}, r"(refus|reject|denied|forbidden|invalid).*(key|credential|secret|signature)|"
                     r"(key|credential|secret|signature).*(refus|reject|denied|forbidden|invalid)",
        env={"AWS_SECRET_ACCESS_KEY": "wrong/" + SECRET_KEY[6:]}, attempted_ok=True))
    case("bad input: a bucket that does not exist", bad_input(
        (*target, "--bucket", "nosuch"), {1}, r"nosuch", attempted_ok=True))
    case("bad input: the clock an hour off", restarted_storage("--clock-offset", "3600")(bad_input(
        target, {1}, r"clock|time", attempted_ok=True)))
    case("bad input: the controller unreachable", bad_input(
        target, {1}, r"controller|connect|database|1434",
        env={"KORVAN_CONTROLLER_ODBC": ODBC.replace("1433", "1434")}))
    case("bad input: the file changed while it went up in one PUT", changed_mid_upload(15 * MiB, 15 * MiB - 2000))
    # Five 8 MiB parts, four at a time: the fifth is read after the change.
    case("bad input: the file changed while it went up in parts", changed_mid_upload(40 * MiB, 39 * MiB))


def longest_path_case(seen):
    # 255 characters is the column's width: accepted.
    path = long_name[:-5] + ".dll"
    assert len(path) == 255
    data = os.urandom(1000)
    key = path.rsplit("\\", 1)[1]
    run = put(make_file("Longo.dll", data), path)
    check_published(seen, run, data, path, key)


# ---- a failed upload: nothing registered; a multipart one continues where it stopped -------

def cue(cues):
    with open(faults, "w") as f:
        json.dump(cues, f)


def put_keeps_failing_case(seen):
    data = os.urandom(50_000)
    cue({"Falha.dll": {"fault": "put_500"}})
    try:
        run = put(make_file("Falha.dll", data), "C:\\Korvan\\Bin\\Falha.dll")
    finally:
        cue({})
    statuses = [e["status"] for e in seen.requests() if e.get("operation") == "PutObject"]
    check(run.rc == 1 and "korvan-publish: " in run.err and statuses and set(statuses) == {500},
          f"{run}; PUT statuses {statuses}")
    check(seen.new_rows() == [] and stored("Falha.dll") is None, f"rows {seen.new_rows()}")


def resumed_upload_case(seen):
    # Part 3 of 3 is refused as often as the program tries; the next run sends it alone.
    data = os.urandom(24 * MiB)
    local = make_file("Retomar.bin", data)
    path = "C:\\Korvan\\Bin\\Retomar.bin"
    cue({"Retomar.bin": {"fault": "put_500", "part": 3}})
    try:
        first = put(local, path)
    finally:
        cue({})
    parts = [e for e in seen.requests() if e.get("operation") == "UploadPart"]
    check(first.rc == 1 and re.search(r"again|continue|resum", first.err, re.I), first)
    check(seen.new_rows() == [] and stored("Retomar.bin") is None and len(open_uploads()) == 1,
          f"after the failure: rows {seen.new_rows()}, uploads {open_uploads()}")
    check(sorted(q for q, st in ((re.search(r"partNumber=(\d+)", e["query"]).group(1), e["status"]) for e in parts)
                 if st == 200) == ["1", "2"], f"parts {[(e['query'], e['status']) for e in parts]}")
    second_seen = Seen()
    run = put(local, path)
    check_published(second_seen, run, data, path, "Retomar.bin")
    entries = second_seen.requests()
    sent = [re.search(r"partNumber=(\d+)", e["query"]).group(1) for e in entries
            if e.get("operation") == "UploadPart"]
    check("CreateMultipartUpload" not in ops(entries) and sent == ["3"]
          and ops(entries).count("CompleteMultipartUpload") == 1,
          f"the second run sends part 3 alone into the same upload: {summary(entries)}")
    check(open_uploads() == [], f"uploads left open: {open_uploads()}")


# ---- 8: two paths, one key --------------------------------------------------------------

shared_a = os.urandom(6000)
shared_b = os.urandom(6000)


def shared_key_case(seen):
    a_path, b_path = "C:\\Korvan\\A\\Comum.dll", "C:\\Korvan\\B\\Comum.dll"
    run = put(make_file("A/Comum.dll", shared_a), a_path)
    row_a = check_published(seen, run, shared_a, a_path, "Comum.dll")
    published["shared_a"] = row_a[0]
    seen = Seen()
    other = make_file("B/Comum.dll", shared_b)
    run = put(other, b_path)
    check(run.rc == 1 and (str(row_a[0]) in run.err or a_path in run.err), f"names the other row: {run}")
    check_nothing_written(seen, run)
    check(stored("Comum.dll") == shared_a, "the shared object changed")
    # Allowed: the same bytes under another path.
    run = put(make_file("A/Comum.dll", shared_a), b_path, "--allow-shared-key")
    row_b = check_published(seen, run, shared_a, b_path, "Comum.dll")
    published["shared_b"] = row_b[0]


# ---- 9: list -------------------------------------------------------------------------------

def list_case(seen):
    gone_key = "Modelo.rpt"
    check(stored(gone_key) is not None, "the tree's Modelo.rpt was never stored")
    os.remove(os.path.join(root, gone_key))
    run = publish("list", "--json")
    check(run.rc == 0, run)
    listed = {a.get("id"): a for a in run.json()}
    all_rows = rows()
    check(sorted(listed) == [r[0] for r in all_rows], f"listed {sorted(listed)}, rows {[r[0] for r in all_rows]}")
    for row_id, login, path in all_rows:
        a = listed[row_id]
        key = path.rsplit("\\", 1)[1]
        check(a.get("path") == path and a.get("login") == login and a.get("key") == key, f"row {row_id}: {a}")
        data = stored(key)
        if data is None:
            check(a.get("stored") is None and a.get("size") is None and a.get("etag") is None and a.get("problems"),
                  f"missing object: {a}")
        else:
            meta = stored_meta(key)
            etag = meta.get("etag") or '"%s"' % hashlib.md5(data).hexdigest()
            check(a.get("stored") and a.get("size") == len(data)
                  and a.get("etag", "").strip('"') == etag.strip('"'), f"row {row_id}: {a} (ETag {etag})")
    gone = [a for a in listed.values() if a.get("key") == gone_key]
    check(len(gone) == 1 and re.search(r"missing|not found|absent|no object", " ".join(gone[0]["problems"]), re.I),
          f"the missing object flagged: {gone}")
    # Each of the two rows sharing a key names the other.
    for which, other in (("shared_a", "shared_b"), ("shared_b", "shared_a")):
        a, b = listed[published[which]], listed[published[other]]
        check(re.search(rf"\b{b['id']}\b|{re.escape(b['path'])}", " ".join(a.get("problems") or [])),
              f"shared key flagged: {a}")
    clean = [a for a in listed.values() if a.get("key") in ("Leia-me.txt", "Fiscal.dll", "Grande.bin")]
    check(len(clean) == 3 and all(not a.get("problems") for a in clean), f"rows without a problem: {clean}")
    # --login: that login's rows and those of every installation; --since: the rows after that Id.
    run = publish("list", "--json", "--login", str(LOGIN_ID))
    check(run.rc == 0 and sorted(a["id"] for a in run.json()) ==
          [r[0] for r in all_rows if r[1] in (0, LOGIN_ID)], f"list --login {LOGIN_ID}: {run}")
    middle = all_rows[len(all_rows) // 2][0]
    run = publish("list", "--json", "--since", str(middle))
    check(run.rc == 0 and sorted(a["id"] for a in run.json()) == [r[0] for r in all_rows if r[0] > middle],
          f"list --since {middle}: {run}")
    # The human listing names each row and flags the same two problems.
    run = publish("list")
    check(run.rc == 0, run)
    for a in listed.values():
        check(re.search(rf"\b{a['id']}\b", run.out), f"row {a['id']} not in the listing: {run}")
    # A row's entry runs from its "row N" line to the next one.
    blocks = re.split(r"(?m)^(?=row \d+\b)", run.out)
    block = next((b for b in blocks if gone_key in b), "")
    check(re.search(r"missing|not found|absent|no object", block, re.I), f"missing not flagged: {run.out!r}")
    check(seen.new_rows() == [] and not [e for e in seen.requests() if e.get("operation") in WRITES],
          "list wrote something")


def list_control_characters_case(seen):
    """Anyone who may insert rows chooses their text: the listing shows its control characters escaped,
    never as they are, so that they cannot drive the terminal that shows it."""
    path = "C:\\Korvan\\\x1b]0;owned\x07Bin\\Tela\x1b[2J\x7f\u00e9.dll"
    db = sqlite3.connect(os.path.join(db_dir, "Korvan_Controller.sqlite"), timeout=10)
    row = None
    try:
        with db:
            row = db.execute("INSERT INTO Downloads_Client (Id_Login, NomeArquivo, DataCadastro) "
                             "VALUES (0, ?, '2026-12-01')", (path,)).lastrowid
        run = publish("list", "--since", str(row - 1))
        out = run.out.replace("\r\n", "\n")  # Windows ends its lines so
        check(run.rc == 0 and f"row {row}" in out, run)
        check(not re.search(r"[\x00-\x09\x0b-\x1f\x7f-\x9f]", out), f"raw control characters: {out!r}")
        check("\\x1b]0;owned\\x07Bin" in out and "\\x1b[2J\\x7f\u00e9.dll" in out,
              f"shown escaped, other characters as they are: {out!r}")
        run = publish("list", "--json", "--since", str(row - 1))
        check(run.rc == 0 and [a["path"] for a in run.json()] == [path], f"JSON keeps the text: {run}")
        check(not re.search(r"[\x00-\x1f\x7f-\x9f]", run.out.replace("\r\n", "").replace("\n", "")),
              f"JSON escapes it: {run.out!r}")
    finally:
        with db:
            db.execute("DELETE FROM Downloads_Client WHERE Id = ?", (row,))
        db.close()


# ---- 10, and the other ways in: session token, endpoint, controller file --------------------

def session_token_case(seen):
    data = os.urandom(9000)
    local = make_file("Sessao.dll", data)
    run = put(local, "C:\\Korvan\\Bin\\Sessao.dll", drop=("AWS_SESSION_TOKEN",))
    check(run.rc == 1, f"without the token: {run}")
    check_nothing_written(seen, run, attempted_ok=True)
    run = put(local, "C:\\Korvan\\Bin\\Sessao.dll", env={"AWS_SESSION_TOKEN": SESSION_TOKEN})
    check_published(seen, run, data, "C:\\Korvan\\Bin\\Sessao.dll", "Sessao.dll")
    put_entry = [e for e in seen.requests() if e.get("operation") == "PutObject" and e.get("status") == 200]
    check(put_entry and "x-amz-security-token" in put_entry[-1]["signed_headers"], f"token signed: {put_entry}")


def endpoint_case(seen, url, scheme):
    name = "Caminho-" + re.sub(r"\W", "", url.split("//")[1]) + ".dll"
    data = os.urandom(12_000)
    run = put(make_file(name, data), "C:\\Korvan\\Bin\\" + name, "--endpoint", url)
    check_published(seen, run, data, "C:\\Korvan\\Bin\\" + name, name)
    entries = seen.requests()
    check(entries and all(e["scheme"] == scheme and re.match(rf"/{BUCKET}(/|\?|$)", e["path"]) and e["bucket"] == BUCKET
                          for e in entries), f"path-style over {scheme}: {summary(entries)}")


def controller_file_case(seen):
    data = os.urandom(7000)
    cfg = os.path.join(work, "controller.txt")
    with open(cfg, "w") as f:
        f.write("Server=127.0.0.1,1433\nDatabase=Korvan_Controller\n"
                f"User_Name={DB2_USER}\nPassword={{{DB2_PASSWORD}}}\n")
    run = put(make_file("Arquivo.dll", data), "C:\\Korvan\\Bin\\Arquivo.dll", "--controller-file", host_path(cfg),
              drop=("KORVAN_CONTROLLER_ODBC",))
    check_published(seen, run, data, "C:\\Korvan\\Bin\\Arquivo.dll", "Arquivo.dll")
    logins = [e for e in seen.db_events() if e.get("event") == "login"]
    check(logins and all(e.get("login") == DB2_USER and e.get("success") for e in logins), f"logins {logins}")


def controller_tls_case(seen):
    """The controller's certificate is checked: against the system's roots (the harness counts the test
    CA among them), or against the file given in their place; a setting that would loosen TLS is refused
    before any connection."""
    rogue = start_database(port=1435, cert="rogue-server")
    at_rogue = {"KORVAN_CONTROLLER_ODBC": ODBC.replace("1433", "1435")}
    try:
        cases = [
            ("a certificate no trusted root signed", at_rogue, None, "tls"),
            ("a certificate another CA than the one given signed", at_rogue, CONTROLLER_CA, "tls"),
            ("the server's own CA not among those given", {}, os.path.join(certs, "rogue-ca.pem"), "tls"),
            ("TrustServerCertificate=yes", {"KORVAN_CONTROLLER_ODBC": ODBC + ";TrustServerCertificate=yes"},
             CONTROLLER_CA, None),
            ("Encryption=request", {"KORVAN_CONTROLLER_ODBC": ODBC + ";Encryption=request"}, CONTROLLER_CA, None),
        ]
        for what, env, ca, event in cases:
            one = Seen()
            run = publish("list", env=env, ca=ca)
            events = one.db_events()
            check(run.rc == 1 and not any(e.get("event") == "login" for e in events), f"{what}: {run}; {events}")
            if event:
                check(any(e.get("event") == "tls" and not e.get("success") for e in events), f"{what}: {events}")
            else:
                check(events == [] and re.search(what.split("=")[0], run.err), f"{what}: {run}; {events}")
    finally:
        rogue.terminate()
        rogue.wait(10)
    one = Seen()
    run = publish("list")
    logins = [e for e in one.db_events() if e.get("event") == "login"]
    check(run.rc == 0 and logins and all(e.get("encryption") == "full" for e in logins), f"{run}; {logins}")


def usage_case(seen):
    for argv in (["put", host_path(bad_file)], ["put"], ["frobnicate"], ["put", host_path(bad_file), "--as"],
                 ["put", host_path(bad_file), "--as", "C:\\Korvan\\Bin\\Ruim.dll", "--login", "7",
                  "--pass-code", PASS_CODE]):
        run = publish(*argv)
        check(run.rc == 2 and run.err.strip(), f"{argv}: {run}")
    check(seen.requests() == [] and seen.new_rows() == [], "usage errors reach nothing")
    run = publish("--help")
    check(run.rc == 0 and "put" in run.out and "list" in run.out, run)


# ---- signing: keygen, put --sign-key, sign ----------------------------------------------------

signing = {}


def signed_statement(key, data, published):
    return (f"korvan-signed-object 1\nkey={key}\nsize={len(data)}\nsha256={sha256(data)}\n"
            f"published={published}\n").encode()


def check_signed(key, data, public_b64, since=None):
    """The stored metadata of `key` carries a signature of its bytes by that public key (in either of
    its two slots), checked here with python3-cryptography, not with the program's own code; returns
    the publication time."""
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec, utils
    meta = stored_meta(key).get("metadata", {})
    published = meta.get("x-amz-meta-published", "")
    check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", published), f"{key}: published {meta}")
    if since is not None:
        stamp = time.mktime(time.strptime(published, "%Y-%m-%dT%H:%M:%SZ")) - time.mktime(time.gmtime(0))
        check(since - 2 <= stamp <= time.time() + 2, f"{key}: published {published}, the run began {since}")
    der_key = base64.b64decode(public_b64)
    slots = [slot for slot in ("", "-2") if meta.get("x-amz-meta-signing-key" + slot) == key_id(public_b64)]
    check(len(slots) == 1 and meta.get("x-amz-meta-sha256") == sha256(data), f"{key}: metadata {meta}")
    raw = base64.b64decode(meta.get("x-amz-meta-signature" + slots[0], ""))
    check(len(raw) == 64, f"{key}: a signature of 64 bytes, r || s: {meta}")
    signature = utils.encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
    serialization.load_der_public_key(der_key).verify(signature, signed_statement(key, data, published),
                                                      ec.ECDSA(hashes.SHA256()))
    check(stored(key) == data, f"{key}: the bytes changed")
    return published


def key_id(public_b64):
    return hashlib.sha256(base64.b64decode(public_b64)).hexdigest()[:16]


def keygen_case(seen):
    for name in ("first", "second"):
        path = os.path.join(work, f"signing-{name}.pem")
        run = publish("keygen", "--out", host_path(path))
        lines = run.out.split()
        check(run.rc == 0 and len(lines) == 1 and len(base64.b64decode(lines[0])) == 91, run)
        pem = open(path).read()
        check(pem.startswith("-----BEGIN PRIVATE KEY-----"), f"the file holds {pem[:40]!r}")
        body = pem.splitlines()[1]
        check(body not in run.out and body not in run.err, f"the private key was printed: {run}")
        check(f"-DKORVAN_TRUSTED_KEY_1={lines[0]}" in run.err, f"the hint names the build option: {run}")
        if not WINE:
            check(os.stat(path).st_mode & 0o777 == 0o600, f"mode {oct(os.stat(path).st_mode)}")
        again = publish("keygen", "--out", host_path(path))
        check(again.rc == 1 and re.search(r"exist", again.err) and open(path).read() == pem,
              f"an existing key file is replaced: {again}")
        signing[name] = (path, lines[0])
    check(signing["first"][1] != signing["second"][1], "two runs, one key")
    check(seen.requests() == [] and seen.new_rows() == [], "keygen reached the bucket or the controller")


signed_small = os.urandom(50_000)
signed_big = os.urandom(24 * MiB)


def signed_put_case(seen):
    key_file, public = signing["first"]
    small_path, big_path = "C:\\Korvan\\Bin\\Assinado.dll", "C:\\Korvan\\Bin\\AssinadoGrande.bin"
    began = time.time()
    for data, path, key in ((signed_small, small_path, "Assinado.dll"), (signed_big, big_path, "AssinadoGrande.bin")):
        one = Seen()
        run = put(make_file(key, data), path, "--sign-key", host_path(key_file), "--json")
        check_published(one, run, data, path, key)
        check([(a.get("status"), a.get("signed_by")) for a in run.json()] == [("published", key_id(public))], run)
        check_signed(key, data, public, since=began)
        first_write = [e for e in one.requests() if e.get("operation") in WRITES][0]
        check(first_write["operation"] == ("PutObject" if data is signed_small else "CreateMultipartUpload"),
              f"the signature goes with the first write: {summary(one.requests())}")
        if data is signed_big:
            # Sent in three parts, then copied onto itself in one piece: the
            # storage keeps the SHA-256 of the whole, which installations check.
            ops = [e["operation"] for e in one.requests() if e.get("operation") in WRITES]
            check(ops.count("UploadPart") == 3 and ops[-1] == "CopyObject", f"three parts, then one copy: {ops}")
    meta = stored_meta("AssinadoGrande.bin")
    check(not meta.get("etag", "").endswith('-3"') and meta.get("checksums", {}).get("sha256")
          == base64.b64encode(hashlib.sha256(signed_big).digest()).decode(),
          f"the signed multipart object is one piece with the whole file's SHA-256: {meta}")
    # The program's own listing, with the key (checked) and without (the key id the metadata names).
    for extra in ((), ("--sign-key", host_path(key_file))):
        run = publish("list", "--json", *extra)
        listed = {a["key"]: a for a in run.json() if a.get("key") in ("Assinado.dll", "AssinadoGrande.bin")}
        check(run.rc == 0 and len(listed) == 2 and all(a["signed_by"] == key_id(public) and not a["problems"]
                                                       and a["published"] for a in listed.values()), run)
    run = publish("list", "--json", "--sign-key", host_path(key_file))
    unsigned = [a for a in run.json() if a.get("key") == "Pequeno.dll"]
    check(unsigned and unsigned[0]["signed_by"] is None
          and re.search(r"not signed", " ".join(unsigned[0]["problems"])), f"an unsigned object flagged: {unsigned}")
    # Again with the same key: nothing to do.
    again = Seen()
    run = put(files + "/Assinado.dll", small_path, "--sign-key", host_path(key_file))
    check(run.rc == 0 and "already published" in run.out, run)
    check_nothing_written(again, run)
    # Another key, from the environment: signed where they are, no upload, no row; a dry run only says so.
    other_file, other_public = signing["second"]
    dry = Seen()
    run = put(os.path.join(files, "Assinado.dll"), small_path, "--json", "--dry-run",
              env={"KORVAN_SIGNING_KEY": host_path(other_file)})
    check(run.rc == 0 and [(a.get("status"), a.get("would_sign"), a.get("would_upload")) for a in run.json()]
          == [("dry run", True, False)], run)
    check_nothing_written(dry, run)
    for data, path, key in ((signed_small, small_path, "Assinado.dll"), (signed_big, big_path, "AssinadoGrande.bin")):
        rows_before, one = rows(), Seen()
        run = put(os.path.join(files, key), path, "--json", env={"KORVAN_SIGNING_KEY": host_path(other_file)})
        check(run.rc == 0 and [(a.get("status"), a.get("signed_by")) for a in run.json()]
              == [("signed", key_id(other_public))], run)
        writes = [e["operation"] for e in one.requests() if e.get("operation") in WRITES]
        check(writes == ["CopyObject"] and rows() == rows_before, f"writes {writes}; rows {one.new_rows()}")
        check_signed(key, data, other_public)
    meta = stored_meta("AssinadoGrande.bin")
    check(meta.get("checksums", {}).get("sha256") == base64.b64encode(hashlib.sha256(signed_big).digest()).decode(),
          f"the copy keeps the whole object's SHA-256: {meta}")
    # One piece now, it is still the file: a later put of it uploads nothing.
    again = Seen()
    run = put(os.path.join(files, "AssinadoGrande.bin"), big_path, "--sign-key", host_path(other_file))
    check(run.rc == 0 and "already published" in run.out, run)
    check_nothing_written(again, run)


def bad_key_case(seen):
    not_a_key = make_file("not-a-key.pem", b"-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n")
    data = os.urandom(3000)
    local = make_file("ChaveRuim.dll", data)
    for key_file in (not_a_key, os.path.join(files, "no-such-key.pem")):
        run = put(local, "C:\\Korvan\\Bin\\ChaveRuim.dll", "--sign-key", host_path(key_file))
        check(run.rc == 1 and os.path.basename(key_file) in run.err, run)
        check_nothing_written(seen, run)
        run = publish("sign", "--key", host_path(key_file), "--expect",
                      host_path(expected_list({"ChaveRuim.dll": data}, "expected-bad-key.txt")))
        check(run.rc == 1 and os.path.basename(key_file) in run.err, run)
        check_nothing_written(seen, run)


def expected_list(table, name="expected.txt"):
    """The list a build's vendor gives to adopt signing: sha256sum's lines."""
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.writelines(f"{sha256(data)}  {key}\n" for key, data in table.items())
    return path


def copy_object(source, key):
    """What anyone who may write the bucket can do: `source`'s bytes and metadata, its signature
    included, under `key`."""
    shutil.copy2(os.path.join(root, source), os.path.join(root, key))
    meta = stored_meta(source)
    meta.update(key=key, mtime_ns=os.stat(os.path.join(root, key)).st_mtime_ns)
    path = os.path.join(root, ".s3-standin", "meta", hashlib.sha256(key.encode()).hexdigest() + ".json")
    with open(path, "w") as f:
        json.dump(meta, f)


def sign_case(seen):
    key_file, public = signing["first"]
    since = rows()[-1][0]
    table = {"SemChave.dll": os.urandom(70_000), "SemChaveGrande.bin": os.urandom(20 * MiB),
             "SemSoma.dll": os.urandom(30_000)}
    for key, data in table.items():
        run = put(make_file(key, data), "C:\\Korvan\\Bin\\" + key)
        check(run.rc == 0, run)
    # An object stored by another tool: no checksum, no metadata, its ETag the MD5.
    with open(os.path.join(root, "SemSoma.dll.new"), "wb") as f:
        f.write(table["SemSoma.dll"])
    os.replace(os.path.join(root, "SemSoma.dll.new"), os.path.join(root, "SemSoma.dll"))
    rows_before = rows()
    # Told neither what it re-signs nor what it adopts, it would sign whatever the bucket holds.
    one = Seen()
    run = publish("sign", "--key", host_path(key_file), "--since", str(since))
    check(run.rc == 2 and "--old-key" in run.err and "--expect" in run.err, run)
    check_nothing_written(one, run)
    expected = host_path(expected_list(table))
    one = Seen()
    run = publish("sign", "--key", host_path(key_file), "--expect", expected, "--since", str(since), "--dry-run",
                  "--json")
    check(run.rc == 0 and sorted((a["key"], a["status"]) for a in run.json())
          == sorted((k, "would sign") for k in table), run)
    check_nothing_written(one, run)
    began, one = time.time(), Seen()
    run = publish("sign", "--key", host_path(key_file), "--expect", expected, "--since", str(since), "--json")
    check(run.rc == 0 and sorted((a["key"], a["status"], a["signed_by"], a["sha256"]) for a in run.json())
          == sorted((k, "signed", key_id(public), sha256(d)) for k, d in table.items()), run)
    check(sorted(e["key"] for e in one.requests() if e.get("operation") in WRITES) == sorted(table)
          and {e["operation"] for e in one.requests() if e.get("operation") in WRITES} == {"CopyObject"},
          f"one copy per object: {summary(one.requests())}")
    copies = [e for e in one.requests() if e.get("operation") == "CopyObject"]
    check(all(e.get("status") == 200 for e in copies), f"copies {copies}")
    for key, data in table.items():
        check_signed(key, data, public, since=began)
    check(rows() == rows_before, f"rows changed: {rows()} against {rows_before}")
    one = Seen()
    run = publish("sign", "--key", host_path(key_file), "--expect", expected, "--since", str(since), "--json")
    check(run.rc == 0 and {a["status"] for a in run.json()} == {"already signed"}, run)
    check_nothing_written(one, run)


def sign_refuses_case(seen):
    key_file, public = signing["first"]
    since = rows()[-1][0]
    table = {"Trocou.dll": os.urandom(40_000), "Virou.dll": os.urandom(40_000),
             "Substituido.dll": os.urandom(40_000), "Alheio.dll": os.urandom(40_000)}
    for key, data in table.items():
        check(put(make_file(key, data), "C:\\Korvan\\Bin\\" + key).rc == 0, f"put {key}")
    rows_before, replacement = rows(), os.urandom(30_000)
    with open(os.path.join(root, "Outro.bin"), "wb") as f:
        f.write(replacement)
    # Substituido.dll holds other bytes than the build made, written by another tool (they read
    # whole and sound); Alheio.dll is not in the list at all.
    swapped = os.urandom(40_000)
    with open(os.path.join(root, "Substituido.dll"), "wb") as f:
        f.write(swapped)
    expected = host_path(expected_list({k: d for k, d in table.items() if k != "Alheio.dll"}))
    # Trocou.dll becomes another object once it was read, before the copy; Virou.dll arrives with a
    # byte inverted.
    cue({"Trocou.dll": {"change_to": "Outro.bin"}, "Virou.dll": {"fault": "flip"}})
    one = Seen()
    try:
        run = publish("sign", "--key", host_path(key_file), "--expect", expected, "--since", str(since), "--json")
    finally:
        cue({})
    answers = {a["key"]: a for a in run.json()}
    check(run.rc == 1 and sorted(answers) == sorted(table) and {a["status"] for a in answers.values()} == {"failed"}
          and all(a["problem"] for a in answers.values()), run)
    check(re.search(r"chang", answers["Trocou.dll"]["problem"]), f"said why: {answers}")
    check(re.search(sha256(table["Substituido.dll"]), answers["Substituido.dll"]["problem"])
          and re.search(r"expected", answers["Alheio.dll"]["problem"]), f"said why: {answers}")
    copies = [(e["key"], e["status"]) for e in one.requests() if e.get("operation") == "CopyObject"]
    check(copies == [("Trocou.dll", 412)], f"only the copy of Trocou.dll was tried, and refused: {copies}")
    for key in table:
        check("x-amz-meta-signature" not in stored_meta(key).get("metadata", {}), f"{key} was signed")
    check(stored("Trocou.dll") == replacement and stored("Virou.dll") == table["Virou.dll"]
          and stored("Substituido.dll") == swapped, "bytes changed")
    check(rows() == rows_before, f"rows changed: {rows()} against {rows_before}")


def resign_case(seen):
    """A new key signs only what the old one signed, for its own key, and keeps its publication time:
    an older publication stays older, and nothing unsigned or signed by another key is vouched for."""
    old_file, old_public = signing["first"]
    new_file, new_public = signing["second"]
    stranger = os.path.join(work, "signing-stranger.pem")
    check(publish("keygen", "--out", host_path(stranger)).rc == 0, "keygen")
    # The old key given as the public line keygen printed: its private half need not be at hand.
    old_line = os.path.join(work, "old-public.txt")
    with open(old_line, "w") as f:
        f.write(old_public + "\n")
    since = rows()[-1][0]
    table = {"Girado.dll": old_file, "Nunca.dll": None, "Estranho.dll": stranger, "Movido.dll": None}
    datas = {key: os.urandom(20_000) for key in table}
    for key, key_file in table.items():
        extra = ("--sign-key", host_path(key_file)) if key_file else ()
        check(put(make_file(key, datas[key]), "C:\\Korvan\\Bin\\" + key, *extra).rc == 0, f"put {key}")
    # Girado.dll, its old signature and all, copied under another row's key.
    copy_object("Girado.dll", "Movido.dll")
    published = check_signed("Girado.dll", datas["Girado.dll"], old_public)
    metas = {key: stored_meta(key).get("metadata", {}) for key in table if key != "Girado.dll"}
    time.sleep(1.1)  # a new stamp would differ from the kept one
    for dry in (True, False):
        one = Seen()
        run = publish("sign", "--key", host_path(new_file), "--old-key", host_path(old_line), "--since", str(since),
                      "--json", *(("--dry-run",) if dry else ()))
        answers = {a["key"]: a for a in run.json()}
        check(run.rc == 1 and {k: a["status"] for k, a in answers.items()}
              == {"Girado.dll": "would sign" if dry else "signed", "Nunca.dll": "failed", "Estranho.dll": "failed",
                  "Movido.dll": "failed"}, run)
        check(all(re.search(key_id(old_public), a["problem"]) for k, a in answers.items() if k != "Girado.dll"),
              f"each refusal names the old key: {answers}")
        copies = [e["key"] for e in one.requests() if e.get("operation") in WRITES]
        check(copies == ([] if dry else ["Girado.dll"]), f"writes {summary(one.requests())}")
    # Both signatures, of one statement: installations that trust either key take it.
    meta = stored_meta("Girado.dll").get("metadata", {})
    check(meta.get("x-amz-meta-signing-key") == key_id(old_public)
          and meta.get("x-amz-meta-signing-key-2") == key_id(new_public), f"slots: {meta}")
    check(check_signed("Girado.dll", datas["Girado.dll"], old_public) == published
          and check_signed("Girado.dll", datas["Girado.dll"], new_public) == published,
          "the new signature keeps the publication time, beside the old one")
    # Rotated again, the newest two keys stay: the one that vouched for it, and the next.
    third = os.path.join(work, "signing-third.pem")
    third_public = publish("keygen", "--out", host_path(third)).out.strip()
    run = publish("sign", "--key", host_path(third), "--old-key", host_path(new_file), "--since", str(since),
                  "--json")
    check([(a["key"], a["status"]) for a in run.json() if a["key"] == "Girado.dll"] == [("Girado.dll", "signed")],
          run)
    meta = stored_meta("Girado.dll").get("metadata", {})
    check(meta.get("x-amz-meta-signing-key") == key_id(new_public)
          and meta.get("x-amz-meta-signing-key-2") == key_id(third_public)
          and check_signed("Girado.dll", datas["Girado.dll"], new_public) == published
          and check_signed("Girado.dll", datas["Girado.dll"], third_public) == published, f"slots: {meta}")
    for key, meta in metas.items():
        check(stored_meta(key).get("metadata", {}) == meta, f"{key}'s metadata changed")


# ---- versions kept and deltas between them ---------------------------------------------

BLOCK = 4096
MODULO_PATH = "C:\\Korvan\\Bin\\Client\\Dll\\Modulo.dll"
versions = {}


def changed_blocks(data, count, seed):
    """`data` with `count` of its 4 KiB blocks (1 % of a MiB's 256, for three) made random."""
    out = bytearray(data)
    for i in __import__("random").Random(seed).sample(range(len(data) // BLOCK), count):
        out[i * BLOCK:(i + 1) * BLOCK] = os.urandom(BLOCK)
    return bytes(out)


def history_key(key, data):
    return f".korvan/history/{key}/{sha256(data)}"


def delta_key(key, data):
    return f".korvan/delta/{key}/{sha256(data)}"


def kept(key, prefix):
    folder = os.path.join(root, ".korvan", prefix, key)
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def patched(base, delta):
    """What Debian's zstd makes of `delta` with `base` as its reference."""
    with tempfile.TemporaryDirectory(dir=work) as tmp:
        names = [os.path.join(tmp, n) for n in ("base", "delta", "out")]
        for name, data in zip(names, (base, delta)):
            with open(name, "wb") as f:
                f.write(data)
        done = subprocess.run(["zstd", "-q", "-d", "--long=31", "--patch-from=" + names[0], names[1], "-o", names[2]],
                              capture_output=True)
        check(done.returncode == 0, f"zstd refused the delta: {done.stderr!r}")
        return open(names[2], "rb").read()


def check_delta(key, old, new):
    """The delta from `old` is small, names `new` as what it rebuilds and rebuilds it; gives its size."""
    delta = stored(delta_key(key, old))
    check(delta is not None, f"no delta from {sha256(old)[:12]}")
    check(len(delta) < len(new) // 16, f"the delta is {len(delta)} bytes of {len(new)}")
    meta = stored_meta(delta_key(key, old)).get("metadata", {})
    check(meta.get("x-amz-meta-target-sha256") == sha256(new) and meta.get("x-amz-meta-target-size") == str(len(new))
          and "x-amz-meta-sha256" not in meta, f"the delta's metadata: {meta}")
    check(patched(old, delta) == new, f"the delta from {sha256(old)[:12]} does not rebuild the new file")
    return len(delta)


def put_version(seen, name, data, *extra):
    run = put(make_file("Modulo.dll", data), MODULO_PATH, "--json", *extra)
    check_published(seen, run, data, MODULO_PATH, "Modulo.dll")
    versions[name] = data
    answers = run.json()
    check(len(answers) == 1, run)
    return run, {d["from"]: d for d in answers[0]["deltas"]}


def first_version_and_delta_case(seen):
    v1 = os.urandom(MiB)
    run, deltas = put_version(seen, "v1", v1)
    check(deltas == {} and kept("Modulo.dll", "history") == [], f"a first version has no history ({run})")
    one = Seen()
    v2 = changed_blocks(v1, 3, 2)
    run, deltas = put_version(one, "v2", v2)
    check(stored(history_key("Modulo.dll", v1)) == v1, "the replaced version is kept whole")
    size = check_delta("Modulo.dll", v1, v2)
    check(deltas == {sha256(v1): {"from": sha256(v1), "bytes": size}}, run)
    # History and delta are written before the object itself.
    writes = [(e["operation"], e["key"]) for e in one.requests() if e.get("operation") in WRITES]
    check(writes[-1] == ("PutObject", "Modulo.dll")
          and ("CopyObject", history_key("Modulo.dll", v1)) in writes
          and ("PutObject", delta_key("Modulo.dll", v1)) in writes, f"writes {writes}")


def deltas_from_each_version_case(seen):
    v3 = changed_blocks(versions["v2"], 3, 3)
    run = put(make_file("Modulo.dll", v3), MODULO_PATH)
    check_published(seen, run, v3, MODULO_PATH, "Modulo.dll")
    versions["v3"] = v3
    check(kept("Modulo.dll", "history") == sorted(sha256(versions[v]) for v in ("v1", "v2")), "history")
    for old in ("v1", "v2"):
        size = check_delta("Modulo.dll", versions[old], v3)
        check(f"delta from sha256 {sha256(versions[old])}: {size} bytes" in run.out, run)


def keep_versions_case(seen):
    v4 = changed_blocks(versions["v3"], 3, 4)
    run, deltas = put_version(seen, "v4", v4, "--keep-versions", "2")
    check(kept("Modulo.dll", "history") == sorted(sha256(versions[v]) for v in ("v2", "v3")),
          f"v1 went, the two newest stayed: {kept('Modulo.dll', 'history')}")
    check(kept("Modulo.dll", "delta") == sorted(sha256(versions[v]) for v in ("v2", "v3")), "v1's delta went")
    for old in ("v2", "v3"):
        check(deltas[sha256(versions[old])]["bytes"] == check_delta("Modulo.dll", versions[old], v4), run)


def unrelated_version_case(seen):
    v5 = os.urandom(MiB)
    local = make_file("Modulo.dll", v5)
    run = put(local, MODULO_PATH, "--keep-versions", "2", "--dry-run")
    check(run.rc == 0, run)
    check_nothing_written(seen, run)
    run, deltas = put_version(seen, "v5", v5, "--keep-versions", "2")
    check(kept("Modulo.dll", "history") == sorted(sha256(versions[v]) for v in ("v3", "v4")), "history")
    check(kept("Modulo.dll", "delta") == [], f"deltas that lead to v4 are gone: {kept('Modulo.dll', 'delta')}")
    check(sorted(deltas) == sorted(sha256(versions[v]) for v in ("v3", "v4"))
          and {d.get("skipped") for d in deltas.values()} == {"not worth storing"}, run)


def signed_delta_case(seen):
    """With a signing key, the delta carries the new object's own signature of what it rebuilds."""
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec, utils
    key_file, public = signing["first"]
    v6 = changed_blocks(versions["v5"], 3, 6)
    run, deltas = put_version(seen, "v6", v6, "--keep-versions", "2", "--sign-key", host_path(key_file))
    published = check_signed("Modulo.dll", v6, public)
    check_delta("Modulo.dll", versions["v5"], v6)
    meta = stored_meta(delta_key("Modulo.dll", versions["v5"])).get("metadata", {})
    check(meta.get("x-amz-meta-published") == published and meta.get("x-amz-meta-signing-key") == key_id(public),
          f"the delta's metadata: {meta}")
    raw = base64.b64decode(meta.get("x-amz-meta-signature", ""))
    check(len(raw) == 64, f"the delta's signature: {meta}")
    serialization.load_der_public_key(base64.b64decode(public)).verify(
        utils.encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big")),
        signed_statement("Modulo.dll", v6, published), ec.ECDSA(hashes.SHA256()))
    check([d.get("skipped") for d in deltas.values()].count(None) == 1, f"one delta, from v5: {run}")

def no_delta_case(seen):
    """An archive and a file under 256 KiB keep their history but never get a delta."""
    for key, size in (("Pacote.zip", MiB), ("Pequena.dll", 100_000)):
        path = "C:\\Korvan\\Bin\\" + key
        first = os.urandom(size)
        check(put(make_file(key, first), path).rc == 0, f"put {key}")
        second = changed_blocks(first, 1, 5)
        run = put(make_file(key, second), path, "--json")
        check(run.rc == 0 and stored(key) == second and [a["deltas"] for a in run.json()] == [[]], run)
        check(stored(history_key(key, first)) == first, f"{key}: the replaced version is kept")
        check(kept(key, "delta") == [], f"{key}: a delta was stored")


database = start_database()
start_storage()
try:
    case("a small file: one row, the object, PUT then HEAD, JSON", small_file_case)
    case("a 40 MiB file: five 8 MiB parts, nothing left open", big_file_case)
    case("the same put again: already published; --force adds a row", same_again_case)
    case("a tree: one row per file, backslash paths", tree_case)
    case("a tree as one ZIP: one row, the ZIP holds the tree", tree_zip_case)
    case("--pass-code: the row is that login's", pass_code_case)
    case("--login: the row is that login's", login_id_case)
    case("--dry-run: reads only, no insert", dry_run_case)
    case("usage errors: exit 2", usage_case)
    bad_input_cases()
    case("a 255-character path is accepted", longest_path_case)
    case("a PUT the storage keeps refusing: exit 1, no row", put_keeps_failing_case)
    case("a multipart upload stopped half-way continues on the next run", resumed_upload_case)
    case("two paths, one key: refused unless --allow-shared-key", shared_key_case)
    case("session token: required by the stand-in, sent and signed",
         restarted_storage("--session-token", SESSION_TOKEN)(session_token_case))
    # With the port written out or left to the scheme: the Host sent and the one signed must agree.
    for url in ("http://127.0.0.1", "http://127.0.0.1:80", "https://localhost", "https://localhost:443"):
        case(f"--endpoint {url}: path-style", endpoint_case, url, url.split(":")[0])
    case("--controller-file with a braced password", controller_file_case)
    case("the controller's certificate checked; TLS keywords that loosen it refused", controller_tls_case)
    case("list: sizes, ETags, a missing object and a shared key flagged", list_case)
    case("list: control characters of a row's text shown escaped", list_control_characters_case)
    # Some of these rewrite objects behind the stand-in's back: after the listing's checks.
    case("keygen: a new key file, its owner's alone, never replaced", keygen_case)
    case("put --sign-key: single and multipart objects carry a signature that verifies", signed_put_case)
    case("a bad signing key: named, nothing sent", bad_key_case)
    case("sign: objects put without a key are signed where they are; bytes and rows unchanged", sign_case)
    case("sign: an object that changed or reads wrong is not signed", sign_refuses_case)
    case("sign --old-key: only what the old key signed, its time kept", resign_case)
    case("a replaced 1 MiB file: its version kept, a small delta from it that zstd applies", first_version_and_delta_case)
    case("a third version: deltas from both kept versions lead to it", deltas_from_each_version_case)
    case("--keep-versions 2: the oldest version and its delta go", keep_versions_case)
    case("an unrelated version: no delta, the old ones go; --dry-run writes nothing", unrelated_version_case)
    case("with --sign-key the delta carries the new object's signature", signed_delta_case)
    case("a ZIP and a 100 KiB file: history but no delta", no_delta_case)
finally:
    stop_storage()
    database.terminate()

print(f"publisher {args.runner}: {passed} passed, {failed} failed", flush=True)
sys.exit(1 if failed else 0)
