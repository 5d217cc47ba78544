#!/usr/bin/python3
"""Cases of the storage fetch against the S3 stand-in; runs inside
tests/harness/isolated (see ./run). Each case calls the probe once and checks
its JSON answer and what the stand-in logged."""

import argparse
import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import time

p = argparse.ArgumentParser()
p.add_argument("--runner", choices=["native", "wine"], required=True)
p.add_argument("--probe", required=True)
p.add_argument("--send-probe", required=True)
p.add_argument("--work", required=True)
p.add_argument("--top", required=True)
args = p.parse_args()

FIXTURE = os.path.join(args.top, "tests/fixtures/storage/s3_standin.py")
WINE_RUN = os.path.join(args.top, "tests/harness/wine-run")
root = os.path.join(args.work, "objects")
log = os.path.join(args.work, "requests.jsonl")
faults = os.path.join(args.work, "faults.json")
keymap = os.path.join(args.work, "keymap.json")
certs = os.path.join(args.work, "certs")
os.makedirs(root, exist_ok=True)

content = os.urandom(300_000)
big = os.urandom(3_000_000)
objects = {
    "Pacote.zip": content,
    "vazio.txt": b"",
    "a b.txt": b"blank in the name",
    "x#y.dat": b"hash sign",
    "c++.bin": b"plus signs",
    "Relat\u00f3rio \u00e7\u00e3o.txt": b"non-ASCII letters",
    "q?x=1.txt": b"question mark",
    "50%41.txt": b"percent and hex digits",
    "pasta/sub/arquivo.dll": b"folders in the key",
    "lento.bin": big,
    "longo.bin": os.urandom(150_000),  # sent with more bytes than its Content-Length
}
# Objects that the stand-in answers only after a second, so that fetches from
# several threads are surely in flight together.
together = {f"junto-{i:02d}.bin": os.urandom(200_000) for i in range(12)}
objects.update(together)
# Objects whose bodies are checked against what their headers say of them.
integrity = {name: os.urandom(150_000) for name in (
    "soma-crc32.bin", "soma-crc32c.bin", "soma-crc64nvme.bin", "soma-sha1.bin", "soma-sha256.bin",
    "partes-somas.bin", "partes-crc64nvme.bin", "partes.bin", "partes-composta.bin", "kms.bin", "virado.bin",
    "virado-partes.bin", "soma-errada.bin")}
objects.update(integrity)
# Objects fetched again after a cut, for the rest only.
resumed_objects = {name: os.urandom(3_000_000) for name in ("retomar.bin", "retomar-soma.bin", "muda.bin", "ignora.bin")}
resumed_objects["muda-nova.bin"] = os.urandom(2_500_000)
objects.update(resumed_objects)
for key, data in objects.items():
    path = os.path.join(root, key)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
with open(faults, "w") as f:
    json.dump({
        "reset.bin": {"fault": "reset", "after_bytes": 100_000},
        "curto.bin": {"fault": "cut", "after_bytes": 100_000},
        "parado.bin": {"fault": "stall", "after_bytes": 100_000, "seconds": 60},
        "falha.bin": "500",
        "espera.bin": {"fault": "delay", "seconds": 60},
        "fecha.bin": "close",
        **{key: {"fault": "delay", "seconds": 1} for key in together},
        **{f"soma-{alg}.bin": {"checksums": [alg]} for alg in ("crc32", "crc32c", "crc64nvme", "sha1", "sha256")},
        "partes-somas.bin": {"multipart": 3, "checksums": ["crc32", "crc32c", "sha1", "sha256"]},
        "partes-crc64nvme.bin": {"multipart": 3, "checksums": ["crc64nvme"]},
        "partes.bin": {"multipart": 2},
        "partes-composta.bin": {"multipart": 3, "checksums": ["crc32c"], "composite": True},
        "kms.bin": {"kms": True},
        "virado.bin": {"fault": "flip", "at": 1234},
        "virado-partes.bin": {"fault": "flip", "multipart": 2, "checksums": ["sha256"]},
        "soma-errada.bin": {"fault": "badsum", "checksums": ["crc32c"]},
        "longo.bin": {"fault": "long", "extra_bytes": 777, "chunked": True},
        "retomar.bin": {"fault": "reset_every", "bytes": 1_000_000},
        "retomar-soma.bin": {"fault": "reset_every", "bytes": 1_000_000, "checksums": ["sha256"]},
        "muda.bin": {"fault": "reset", "after_bytes": 1_000_000, "times": 1, "change_to": "muda-nova.bin"},
        "ignora.bin": {"fault": "reset", "after_bytes": 1_000_000, "times": 1, "ignore_range": True},
    }, f)
# A key with dot segments is a literal name in S3: the client must not fold it.
with open(keymap, "w") as f:
    json.dump({"pasta/../ponto.bin": "ponto-ponto.bin"}, f)
with open(os.path.join(root, "ponto-ponto.bin"), "wb") as f:
    f.write(b"dot segments kept")
for name in ("reset.bin", "curto.bin", "parado.bin", "falha.bin", "espera.bin", "fecha.bin"):
    with open(os.path.join(root, name), "wb") as f:
        f.write(big)


def crc32c(data):
    """Big-endian CRC-32C, bit by bit: a third implementation beside ours and the stand-in's table."""
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 & -(crc & 1))
    return (crc ^ 0xFFFFFFFF).to_bytes(4, "big")


server = None


def start_fixture(cert="server"):
    global server
    ready = os.path.join(args.work, "ready.json")
    if os.path.exists(ready):
        os.remove(ready)
    server = subprocess.Popen([
        "/usr/bin/python3", FIXTURE, "--root", root, "--log", log, "--faults", faults,
        "--cert", os.path.join(certs, cert + ".pem"), "--key", os.path.join(certs, cert + ".key"),
        "--keymap", keymap, "--ready-file", ready, "--lifetime", "900"])
    for _ in range(100):
        if os.path.exists(ready):
            return
        if server.poll() is not None:
            sys.exit("storage stand-in did not start")
        time.sleep(0.1)
    sys.exit("storage stand-in did not get ready")


def stop_fixture():
    global server
    if server:
        server.terminate()
        server.wait(10)
        server = None


def run_probe(keys, *extra, env=None):
    """The probe's answers, one per request in request order, and its exit status."""
    cmd = [args.probe]
    for key in keys:
        cmd += ["--key-hex", key.encode("utf-8").hex()]
    cmd += extra
    if args.runner == "wine":
        cmd = [WINE_RUN] + cmd
    done = subprocess.run(cmd, capture_output=True, timeout=240, env={**os.environ, **(env or {})})
    lines = [l for l in done.stdout.decode("utf-8", "replace").splitlines() if l.startswith("{")]
    if not lines:
        raise AssertionError(f"probe printed nothing (rc {done.returncode}): {done.stderr[-2000:]!r}")
    return sorted((json.loads(l) for l in lines), key=lambda a: a["index"]), done.returncode


def probe(key, *extra, env=None):
    started = time.monotonic()
    answers, rc = run_probe([key], *extra, env=env)
    answer = answers[-1]
    answer["rc"] = rc
    answer["seconds"] = time.monotonic() - started
    return answer


def log_lines():
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as f:
        return [json.loads(l) for l in f]


passed, failed = 0, 0


def case(name, fn):
    global passed, failed
    before = len(log_lines())
    try:
        fn(lambda: log_lines()[before:])
        passed += 1
        print(f"PASS {args.runner}: {name}", flush=True)
    except Exception as e:  # noqa: BLE001 - a failed case is reported, the rest still run
        failed += 1
        print(f"FAIL {args.runner}: {name}: {e}", flush=True)


def check(cond, message):
    if not cond:
        raise AssertionError(message)


def expect_object(key, data, verified=("MD5",), not_checkable=""):
    def run(new_log):
        a = probe(key)
        check(a["rc"] == 0 and a["result"] is True, a)
        check(a["status"] == 200 and a["message"] == "OK", a)
        check(a["bytes"] == len(data) and a["sha256"] == hashlib.sha256(data).hexdigest(), a)
        check(f"Content-Length={len(data)}" in a["headers"], a["headers"])
        check(a["verified"] == list(verified), a["verified"])
        check(not_checkable in a["not_checkable"] and bool(a["not_checkable"]) == bool(not_checkable), a)
        entries = new_log()
        check(len(entries) == 1, f"one request expected, log: {entries}")
        e = entries[0]
        check(e["key"] == key and e["status"] == 200 and e["scheme"] == "https", e)
        check(e["host"] == "zeridizer.s3.sa-east-1.amazonaws.com", e)
        # Checksums are asked for, and the header is signed like the others.
        check(e.get("checksum_mode") == "ENABLED" and "x-amz-checksum-mode" in e["signed_headers"], e)
    return run


def b64(data):
    return base64.b64encode(data).decode()


def expect_corrupt(key, algorithm, expected, received):
    def run(new_log):
        a = probe(key)
        check(a["rc"] == 3 and a["raised"] and "corrupt" in a, a)
        check(a["corrupt"] == {"algorithm": algorithm, "expected": expected, "received": received}, a["corrupt"])
        # Raised once the body was whole, and the answer was a 200.
        check(a["status"] == 200 and a["bytes"] == len(integrity[key]), a)
        check(len(new_log()) == 1, "no retry expected")
    return run


def flipped(key, at):
    data = bytearray(integrity[key])
    data[at] ^= 0xFF
    return bytes(data)


def check_off(new_log):
    # With the check off the flipped body goes through: what the benchmark
    # measures against is a fetch that computes no digest.
    a = probe("virado.bin", "--verify", "0")
    check(a["rc"] == 0 and a["result"] is True and a["verified"] == [] and a["not_checkable"] == "", a)
    check(a["sha256"] == hashlib.sha256(flipped("virado.bin", 1234)).hexdigest(), a)


def longer_body(new_log):
    a = probe("longo.bin")
    check(a["rc"] == 3 and a["raised"] and "corrupt" not in a, a)
    check("longer body than its Content-Length" in a["error"] and "150777 received" in a["error"], a)


def expect_status(key, status, message, error, *extra):
    def run(new_log):
        a = probe(key, *extra)
        check(a["rc"] == 0 and a["result"] is False, a)
        check(a["status"] == status and a["message"] == message, a)
        entries = new_log()
        check(len(entries) == 1 and entries[0].get("error") == error, entries)
    return run


def expect_raise(key, max_seconds, *extra):
    def run(new_log):
        a = probe(key, *extra)
        check(a["rc"] == 3 and a["raised"] and a["error"], a)
        print(f"     error text: {a['error']}")
        check(a["seconds"] < max_seconds, f"took {a['seconds']:.1f}s: {a}")
        check(len(new_log()) <= 1, "no retry expected")
    return run


def empty_key(new_log):
    a = probe("")
    check(a["rc"] == 0 and a["result"] is True and a["status"] == 200, a)
    entries = new_log()
    check(len(entries) == 1 and entries[0]["path"] == "/", entries)


def encoded_paths(new_log):
    for key, path in [("a b.txt", "/a%20b.txt"), ("x#y.dat", "/x%23y.dat"), ("c++.bin", "/c%2B%2B.bin"),
                      ("Relat\u00f3rio \u00e7\u00e3o.txt", "/Relat%C3%B3rio%20%C3%A7%C3%A3o.txt"),
                      ("pasta/../ponto.bin", "/pasta/../ponto.bin")]:
        a = probe(key)
        check(a["result"] is True, (key, a))
        got = new_log()[-1]["path"]
        check(got == path, f"{key!r} went out as {got!r}, expected {path!r}")


def empty_bucket(new_log):
    a = probe("Pacote.zip", "--bucket", "-")
    check(a["rc"] == 0 and a["result"] is False and a["status"] == 0, a)
    check(new_log() == [], "no request expected")


def proxy_variable(new_log):
    # A proxy that is not there: the request must go to it, and fail.
    a = probe("Pacote.zip", env={"https_proxy": "http://127.0.0.1:9", "HTTPS_PROXY": "http://127.0.0.1:9"})
    check(a["rc"] == 3 and a["raised"], a)
    check(new_log() == [], "the request went around the proxy")


def kept_alive(new_log):
    # The stand-in itself, with curl as the client: three requests on one
    # connection, the middle one badly signed, then a fresh connection.
    values = dict(re.findall(r'set\((KORVAN_STORAGE_\w+_KEY)\s+"([^"]*)"',
                             open(os.path.join(args.top, "cmake/CompiledIn.cmake")).read()))
    access, secret = values["KORVAN_STORAGE_ACCESS_KEY"], values["KORVAN_STORAGE_SECRET_KEY"]
    url = "https://zeridizer.s3.sa-east-1.amazonaws.com/Pacote.zip"

    def request(user):
        return ["--aws-sigv4", "aws:amz:sa-east-1:s3", "--user", user,
                "-H", "x-amz-content-sha256: " + hashlib.sha256(b"").hexdigest(),
                "-o", "/dev/null", "-w", "%{http_code} %{num_connects}\\n", url]

    good = request(f"{access}:{secret}")
    out = subprocess.run(["curl", "-sS", *good, "--next", *request(f"{access}:{'x' * 40}"), "--next", *good],
                         capture_output=True, text=True, timeout=60)
    check(out.stdout.split("\n")[:3] == ["200 1", "403 0", "200 0"], (out.stdout, out.stderr))
    entries = new_log()
    check([e.get("error") for e in entries] == [None, "SignatureDoesNotMatch", None], entries)
    check(len({e["connection"] for e in entries}) == 1, entries)
    check([e["request_on_connection"] for e in entries] == [1, 2, 3], entries)
    subprocess.run(["curl", "-sSf", *good], capture_output=True, timeout=60, check=True)
    check(new_log()[-1]["connection"] != entries[0]["connection"], new_log())


def plain_http(new_log):
    a = probe("Pacote.zip", "--protocol", "http")
    check(a["result"] is True and a["sha256"] == hashlib.sha256(content).hexdigest(), a)
    check(new_log()[-1]["scheme"] == "http", new_log())


def check_body(a, data, what):
    check(not a["raised"] and a["status"] == 200 and a["result"] is True, (what, a))
    check(a["bytes"] == len(data) and a["sha256"] == hashlib.sha256(data).hexdigest(), (what, a))


def connections_of(entries):
    return sorted({e["connection"] for e in entries})


def session_in_turn(new_log):
    # Twice over a mix of answers on one session: every request on the first
    # connection, a badly signed one (403) and a missing key (404) included.
    keys = ["Pacote.zip", "a b.txt", "Pacote.zip", "naoexiste.bin", "vazio.txt", "Relat\u00f3rio \u00e7\u00e3o.txt",
            "pasta/sub/arquivo.dll"]
    answers, rc = run_probe(keys, "--session", "1", "--repeat", "2", "--wrong-secret-at", "2,9")
    check(rc == 0 and len(answers) == 2 * len(keys), answers)
    for a in answers:
        key = keys[a["index"] % len(keys)]
        if a["index"] % len(keys) == 2:
            check(a["status"] == 403 and a["result"] is False, a)
        elif key == "naoexiste.bin":
            check(a["status"] == 404 and a["result"] is False, a)
        else:
            check_body(a, objects[key], key)
    entries = new_log()
    check(len(entries) == len(answers), entries)
    check(len(connections_of(entries)) == 1, f"connections {connections_of(entries)}")
    check([e["request_on_connection"] for e in entries] == list(range(1, len(answers) + 1)), entries)
    check([e.get("error") for e in entries].count("SignatureDoesNotMatch") == 2, entries)


def session_threads(new_log):
    # Each answer takes a second, so the first four requests are in flight at
    # once: four threads need four connections, and keep to them.
    keys = sorted(together)
    answers, rc = run_probe(keys, "--session", "1", "--threads", "4")
    check(rc == 0 and len(answers) == len(keys), answers)
    for a in answers:
        check_body(a, together[keys[a["index"]]], keys[a["index"]])
    entries = new_log()
    check(sorted(e["key"] for e in entries) == keys, entries)
    check(len(connections_of(entries)) == 4, f"connections {connections_of(entries)}")


def session_server_closed(new_log):
    # The stand-in closes the connection after the first answer, as on an idle
    # time-out: the next request goes out on a new connection, and stays there.
    keys = ["fecha.bin", "Pacote.zip", "a b.txt"]
    answers, rc = run_probe(keys, "--session", "1", "--pause-ms", "500")
    check(rc == 0, answers)
    check_body(answers[0], big, "fecha.bin")
    check_body(answers[1], content, "Pacote.zip")
    check_body(answers[2], objects["a b.txt"], "a b.txt")
    entries = new_log()
    check(len(entries) == 3, entries)
    c = [e["connection"] for e in entries]
    check(c[0] != c[1] and c[1] == c[2], entries)


def session_stall(new_log):
    # The idle time applies on a reused connection too; the session then goes
    # on with a new one.
    answers, rc = run_probe(["Pacote.zip", "parado.bin", "Pacote.zip"], "--session", "1", "--idle-ms", "3000")
    check(rc == 3 and len(answers) == 3, answers)
    check_body(answers[0], content, "Pacote.zip")
    check(answers[1]["raised"] and answers[1]["seconds"] < 40, answers[1])
    check_body(answers[2], content, "Pacote.zip")
    c = [e["connection"] for e in new_log()]
    check(len(c) == 3 and c[0] == c[1] != c[2], c)


def session_cancel(new_log):
    # A call stopped from another thread ends at once, not after the server's
    # stall or the idle time, with the cancel's own text; before that, the
    # body's announced length was known. The session goes on without it.
    answers, rc = run_probe(["Pacote.zip", "parado.bin", "espera.bin", "Pacote.zip"], "--session", "1",
                            "--cancel-after-ms", "1500")
    check(rc == 3 and len(answers) == 4, answers)
    check_body(answers[0], content, "Pacote.zip")
    check(answers[0]["announced"] == len(content), answers[0])
    for a in answers[1:3]:
        check(a["raised"] and a["error"] == "The request was cancelled" and a["seconds"] < 20, a)
    check(answers[1]["announced"] == len(big) and 0 < answers[1]["bytes"] <= 100_000, answers[1])
    check(answers[2]["announced"] == -1 and answers[2]["bytes"] == 0, answers[2])
    check_body(answers[3], content, "Pacote.zip")


# What the publisher uploads: a file whose parts are sent, never read whole.
upload_file = os.path.join(args.work, "envio.bin")
upload_data = os.urandom(6 * 1024 * 1024)
with open(upload_file, "wb") as f:
    f.write(upload_data)


def run_send(*ops, extra=()):
    """The send probe's answers, one per request in order, and its exit status."""
    cmd = [args.send_probe, *extra]
    for op in ops:
        if op[0] == "put":
            _, key, offset, length, md5 = op
            path = "Z:" + upload_file.replace("/", "\\") if args.runner == "wine" else upload_file
            cmd += ["--put", key.encode().hex(), path, str(offset), str(length), md5]
        elif op[0] == "multipart":
            _, key, offset, length = op
            path = "Z:" + upload_file.replace("/", "\\") if args.runner == "wine" else upload_file
            cmd += ["--multipart", key.encode().hex(), path, str(offset), str(length)]
        else:
            cmd += ["--" + op[0], op[1].encode().hex()]
    if args.runner == "wine":
        cmd = [WINE_RUN] + cmd
    done = subprocess.run(cmd, capture_output=True, timeout=240)
    answers = [json.loads(l) for l in done.stdout.decode("utf-8", "replace").splitlines() if l.startswith("{")]
    if len(answers) != sum(3 if op[0] == "multipart" else 1 for op in ops):
        raise AssertionError(f"send probe gave {len(answers)} of {len(ops)} answers (rc {done.returncode}): "
                             f"{answers} {done.stderr[-2000:]!r}")
    return answers, done.returncode


def part_md5(offset, length):
    return b64(hashlib.md5(upload_data[offset:offset + length]).digest())


def put_op(key, offset, length, md5=None):
    return ("put", key, offset, length, md5 or part_md5(offset, length))


def put_read_back(new_log):
    # A part of a file from an odd offset, then read back on the same
    # connection: the stand-in checked its MD5, the GET brings the same bytes.
    offset, length = 1_000_003, 4 * 1024 * 1024 + 17
    part = upload_data[offset:offset + length]
    answers, rc = run_send(put_op("envio/parte.bin", offset, length), ("get", "envio/parte.bin"))
    check(rc == 0, answers)
    put, get = answers
    check(put["status"] == 200 and put["headers"].get("ETag") == '"%s"' % hashlib.md5(part).hexdigest(), put)
    check(put["pulled"] == length, put)
    check(get["status"] == 200 and get["bytes"] == length and get["sha256"] == hashlib.sha256(part).hexdigest(),
          get)
    entries = new_log()
    check([(e["method"], e.get("status")) for e in entries] == [("PUT", 200), ("GET", 200)], entries)
    check(entries[0].get("bytes") == length, entries[0])
    check(len(connections_of(entries)) == 1, entries)


def put_bad_digest(new_log):
    # A wrong Content-MD5 is the server's 400, an answer and not an error, and
    # nothing is stored.
    answers, rc = run_send(put_op("envio/errado.bin", 0, 300_000, md5=part_md5(1, 300_000)),
                           ("head", "envio/errado.bin"))
    check(rc == 0, answers)
    check(answers[0]["status"] == 400 and not answers[0]["raised"] and answers[0]["bytes"] > 0, answers[0])
    check(answers[1]["status"] == 404, answers[1])
    check(new_log()[0].get("error") == "BadDigest", new_log())


def head_and_delete(new_log):
    # HEAD brings the headers alone, its Content-Length notwithstanding; DELETE
    # answers 204, and the object is gone.
    length = 2_000_000
    answers, rc = run_send(put_op("envio/apagar.bin", 0, length), ("head", "envio/apagar.bin"),
                           ("delete", "envio/apagar.bin"), ("head", "envio/apagar.bin"))
    check(rc == 0, answers)
    put, head, delete, gone = answers
    check(put["status"] == 200, put)
    check(head["status"] == 200 and head["bytes"] == 0 and not head["raised"], head)
    check(head["headers"].get("Content-Length") == str(length), head)
    check(head["headers"].get("ETag") == put["headers"].get("ETag"), (head, put))
    check(delete["status"] == 204 and delete["bytes"] == 0, delete)
    check(gone["status"] == 404 and gone["bytes"] == 0, gone)
    check(len(connections_of(new_log())) == 1, new_log())


def put_cancelled(new_log):
    # A slow body cancelled from another thread: the call ends at once with
    # the cancel's text, part of the body unsent, and nothing is stored.
    length = 6 * 1024 * 1024
    answers, rc = run_send(put_op("envio/cancelado.bin", 0, length), ("head", "envio/cancelado.bin"),
                           extra=("--cancel-after-ms", "1500", "--slow-source-ms", "50"))
    check(rc == 3, answers)
    put, head = answers
    check(put["raised"] and put["error"] == "The request was cancelled", put)
    check(1.0 < put["seconds"] < 5, put)
    check(0 < put["pulled"] < length, put)
    check(head["status"] == 404, head)


def puts_in_turn(new_log):
    # Several uploads one after another keep to one connection.
    parts = [(i * 700_000, 500_000 + i) for i in range(4)]
    answers, rc = run_send(*[put_op(f"envio/serie-{i}.bin", o, n) for i, (o, n) in enumerate(parts)],
                           ("get", "envio/serie-3.bin"))
    check(rc == 0 and all(a["status"] == 200 for a in answers), answers)
    o, n = parts[3]
    check(answers[-1]["sha256"] == hashlib.sha256(upload_data[o:o + n]).hexdigest(), answers[-1])
    entries = new_log()
    check(len(entries) == 5 and len(connections_of(entries)) == 1, entries)
    check([e["request_on_connection"] for e in entries] == [1, 2, 3, 4, 5], entries)


def multipart_upload(new_log):
    # POSTs on the same connection as the PUT between them: one with no body
    # (Content-Length 0), one with the XML that completes the upload.
    offset, length = 12_345, 1_000_000
    part = upload_data[offset:offset + length]
    answers, rc = run_send(("multipart", "envio/partes.bin", offset, length), ("get", "envio/partes.bin"))
    check(rc == 0, answers)
    start, put, complete, get = answers
    check(start["status"] == 200 and start["bytes"] > 0, start)
    check(put["status"] == 200 and put["pulled"] == length, put)
    check(complete["status"] == 200, complete)
    check(get["bytes"] == length and get["sha256"] == hashlib.sha256(part).hexdigest(), get)
    entries = new_log()
    check([e.get("operation") for e in entries] ==
          ["CreateMultipartUpload", "UploadPart", "CompleteMultipartUpload", "GetObject"], entries)
    check(len(connections_of(entries)) == 1, entries)


def put_after_close(new_log):
    # The server closes the connection after a GET: the PUT that follows goes
    # on a new connection with its whole body (the stand-in checks its MD5).
    length = 1_500_000
    answers, rc = run_send(("get", "fecha.bin"), put_op("envio/depois.bin", 0, length))
    check(rc == 0 and answers[0]["bytes"] == len(big), answers)
    check(answers[1]["status"] == 200 and answers[1]["pulled"] == length, answers[1])
    entries = new_log()
    check(entries[-1]["method"] == "PUT" and entries[-1].get("bytes") == length, entries)
    check(entries[0]["connection"] != entries[-1]["connection"], entries)


def resumed(key, data, statuses, verified):
    """The probe asks again after each cut, as the update run does; `statuses`
    is a pattern of the answers' statuses in order."""
    def run(new_log):
        out = os.path.join(args.work, key + ".out")
        answers, rc = run_probe([key], "--resume-loop", "1",
                                "--out", "Z:" + out.replace("/", "\\") if args.runner == "wine" else out)
        a = answers[-1]
        check(rc == 0 and a["whole"] and a["verified"] == list(verified), a)
        with open(out, "rb") as f:
            check(f.read() == data, f"{key}: the file is not the object")
        entries = new_log()
        got = " ".join(str(e["status"]) for e in entries)
        check(re.fullmatch(statuses, got), f"{key}: statuses {got}")
        first_etag = None
        for e in entries:
            if "range" not in e:
                continue
            # Both asked for, both signed; If-Match names the bytes already kept.
            check("range" in e["signed_headers"] and "if-match" in e["signed_headers"], e)
            check(re.fullmatch(r"bytes=[1-9]\d*-", e["range"]) and re.fullmatch(r'"[0-9a-f]{32}"', e["if_match"]), e)
            first_etag = first_etag or e["if_match"]
            check(e["if_match"] == first_etag, e)
    return run


start_fixture()
try:
    for key, data in objects.items():
        if (key not in ("lento.bin", "longo.bin") and key not in together and key not in integrity
                and key not in resumed_objects):
            case(f"200 with the object {key!r}", expect_object(key, data))
    for alg in ("crc32", "crc32c", "crc64nvme", "sha1", "sha256"):
        case(f"a whole body with its {alg} checksum and MD5 ETag",
             expect_object(f"soma-{alg}.bin", integrity[f"soma-{alg}.bin"], (alg.upper(), "MD5")))
    case("a multipart object with every checksum",
         expect_object("partes-somas.bin", integrity["partes-somas.bin"], ("CRC32", "CRC32C", "SHA1", "SHA256")))
    # What S3 gives a new multipart object by default: the CRC-64/NVME of the whole.
    case("a multipart object with its full-object crc64nvme is checked",
         expect_object("partes-crc64nvme.bin", integrity["partes-crc64nvme.bin"], ("CRC64NVME",)))
    case("a multipart ETag alone is accepted and flagged",
         expect_object("partes.bin", integrity["partes.bin"], (), "multipart ETag"))
    case("a composite checksum is accepted and flagged",
         expect_object("partes-composta.bin", integrity["partes-composta.bin"], (), "composite"))
    case("an SSE-KMS ETag is no MD5: accepted and flagged",
         expect_object("kms.bin", integrity["kms.bin"], (), "aws:kms"))
    case("a flipped byte is corrupt by the MD5 ETag",
         expect_corrupt("virado.bin", "MD5", hashlib.md5(integrity["virado.bin"]).hexdigest(),
                        hashlib.md5(flipped("virado.bin", 1234)).hexdigest()))
    case("a flipped byte in a multipart object is corrupt by its checksum",
         expect_corrupt("virado-partes.bin", "SHA256", b64(hashlib.sha256(integrity["virado-partes.bin"]).digest()),
                        b64(hashlib.sha256(flipped("virado-partes.bin", 75_000)).digest())))
    case("a checksum header that differs is corrupt", expect_corrupt(
        "soma-errada.bin", "CRC32C",
        b64(bytes([crc32c(integrity["soma-errada.bin"])[0] ^ 1]) + crc32c(integrity["soma-errada.bin"])[1:]),
        b64(crc32c(integrity["soma-errada.bin"]))))
    case("with the check off a flipped byte goes through", check_off)
    case("a body longer than its Content-Length raises", longer_body)
    # A cut that brought no byte of the body (Wine may drop all that was unread)
    # leaves nothing to go on from: the whole object is asked for again.
    case("reset every 1 MB: the rest asked for each time, the MD5 over the whole",
         resumed("retomar.bin", resumed_objects["retomar.bin"], r"200( 200)*( 206){2,}", ("MD5",)))
    case("reset every 1 MB: a checksum of the whole object checked over the whole file",
         resumed("retomar-soma.bin", resumed_objects["retomar-soma.bin"], r"200( 200)*( 206){2,}",
                 ("SHA256", "MD5")))
    case("changed after the cut: 412, then the new object whole",
         resumed("muda.bin", resumed_objects["muda-nova.bin"], r"200 412 200", ("MD5",)))
    case("a range ignored: the 200 is taken whole",
         resumed("ignora.bin", resumed_objects["ignora.bin"], r"200 200", ("MD5",)))
    case("paths on the wire for awkward keys", encoded_paths)
    case("an empty key asks for the bucket's root", empty_key)
    case("an empty bucket sends nothing", empty_bucket)
    case("plain HTTP on port 80", plain_http)
    if args.runner == "native":  # a check of the stand-in alone: once is enough
        case("requests share a kept-alive connection, a bad signature too", kept_alive)
    if args.runner == "native":  # Wine's WinHTTP reads the Windows settings instead
        case("the proxy variables are honoured", proxy_variable)
    case("404 NoSuchKey", expect_status("naoexiste.bin", 404, "Not Found", "NoSuchKey"))
    case("403 with a wrong secret", expect_status("Pacote.zip", 403, "Forbidden", "SignatureDoesNotMatch",
                                                  "--secret", "x" * 40))
    case("403 with the clock an hour off", expect_status("Pacote.zip", 403, "Forbidden", "RequestTimeTooSkewed",
                                                         "--skew-seconds", "3600"))
    case("500 is a status, not an error", expect_status("falha.bin", 500, "Internal Server Error",
                                                        "InternalError"))
    case("reset mid-body raises", expect_raise("reset.bin", 60))
    case("body cut short raises", expect_raise("curto.bin", 60))
    case("a stalled body raises after the idle time", expect_raise("parado.bin", 40, "--idle-ms", "3000"))
    case("no status line within the idle time raises", expect_raise("espera.bin", 40, "--idle-ms", "3000"))
    case("one session, requests in turn: one connection, a 403 and a 404 on it too", session_in_turn)
    case("one session, four threads: four connections, every body whole", session_threads)
    case("one session: a connection the server closed is replaced", session_server_closed)
    case("one session: a stall on a reused connection raises after the idle time", session_stall)
    if args.runner == "native":
        # Wine 8 lets a read blocked on the socket go on after its request
        # handle is closed, until data or the time-out: a blocked call there
        # ends only with its stall, so the update run does not wait for it.
        case("one session: calls cancelled from another thread end at once", session_cancel)
    case("PUT of a file part with Content-MD5, read back byte for byte", put_read_back)
    case("PUT with a wrong Content-MD5: 400 BadDigest answered, nothing stored", put_bad_digest)
    case("HEAD: headers without a body; DELETE: 204", head_and_delete)
    case("PUT cancelled from another thread mid-body", put_cancelled)
    case("PUTs in a row on one session share one connection", puts_in_turn)
    case("PUT after the server closed the connection goes on a new one", put_after_close)
    case("multipart upload: POSTs with and without a body around a part's PUT", multipart_upload)
finally:
    stop_fixture()

case("refused connection raises", expect_raise("Pacote.zip", 60))
start_fixture("rogue-server")
try:
    case("a certificate from an unknown CA raises", expect_raise("Pacote.zip", 60))
finally:
    stop_fixture()

print(f"storage {args.runner}: {passed} passed, {failed} failed", flush=True)
sys.exit(1 if failed else 0)
