"""Scenarios of signed updates: the publishing tool makes the key pair and
signs what it puts; the launcher runs as a build with trusted keys makes it
(KorvanZentaroSigned, its keys given in KORVAN_TEST_TRUSTED_KEYS since the
key pair is made here). What reaches the bucket by other ways than the tool,
as a writer of the bucket without the private key could do it, goes through
an S3 client of its own (botocore) against the storage stand-in."""
import base64
import hashlib
import re
import shutil
import subprocess
import time

import botocore.session
from botocore.config import Config

from e2e_world import LAUNCHER, MARK, NEW_LAUNCHER, REPLACER, check
from e2e_checks import blob, check_outcome, lines_of
from e2e_publish import DLL, Publisher, compiled_in

NORMAL_HEAD = lines_of("Korvan Zentaro.", "Conectando ao Controller", "Controller Conectado")
REFUSED = " - Assinatura do arquivo inválida."
PUBLICATIONS = "C:\\Korvan\\Temp\\Publicacoes.Txt"
DOWNLOADS = "C:\\Korvan\\Bin\\Client\\Downloads"
TARGET = f"{DLL}\\Assinado.dll"
NO_SIGNATURE = "the object carries no complete signature"
OLD = blob("Assinado.dll as installed before", 5000)


class Signing:
    """The tool, its keys and a bucket writer of one scenario; runs the launcher
    of the build asked for with the keys asked for."""

    def __init__(self, world):
        self.world = world
        self.pub = Publisher(world)
        self.dir = world.work / "signing"
        shutil.rmtree(self.dir, ignore_errors=True)
        self.dir.mkdir()
        self.keys = {}
        self.s3 = botocore.session.get_session().create_client(
            "s3", region_name="sa-east-1", endpoint_url="http://127.0.0.1",
            aws_access_key_id=compiled_in("KORVAN_STORAGE_ACCESS_KEY"),
            aws_secret_access_key=compiled_in("KORVAN_STORAGE_SECRET_KEY"),
            config=Config(s3={"addressing_style": "path"}))

    def keygen(self, name):
        """A new key pair made by the tool: the private key's file; the public key is kept by name."""
        out = self.dir / f"{name}.pem"
        done = self.pub.run("keygen", "--out", self.pub.host_path(out))
        lines = [l.strip() for l in done.splitlines() if l.strip()]
        check(len(lines) == 1 and re.fullmatch(r"[A-Za-z0-9+/]+=*", lines[0]),
              f"keygen printed {done!r}, not one base64 line")
        self.keys[name] = lines[0]
        return out

    def key_id(self, name):
        """How the metadata and the launcher name a key: the SHA-256 of the public key, 16 hex digits."""
        return hashlib.sha256(base64.b64decode(self.keys[name])).hexdigest()[:16]

    def put(self, data, path, key=None, *extra):
        """Publishes `data` at installation `path` with the tool, signed with key `key` (a name) or unsigned."""
        local = self.dir / "files" / path.rsplit("\\", 1)[1]
        local.parent.mkdir(exist_ok=True)
        local.write_bytes(data)
        sign = ("--sign-key", self.pub.host_path(self.dir / f"{key}.pem")) if key else ()
        return self.pub.put(local, path, *sign, *extra)

    def copy(self, source, dest, metadata=None):
        """CopyObject in the bucket: the source's metadata with it, or `metadata` in its place."""
        args = dict(Bucket="zeridizer", Key=dest, CopySource={"Bucket": "zeridizer", "Key": source})
        if metadata is not None:
            args.update(MetadataDirective="REPLACE", Metadata=metadata)
        self.s3.copy_object(**args)

    def metadata(self, key):
        return self.s3.head_object(Bucket="zeridizer", Key=key)["Metadata"]

    def run(self, trusted, program="signed"):
        """One launcher run: the signed-updates build trusting the keys named in
        `trusted` (public keys given as they are), or the plain build."""
        world, target = self.world, self.world.target
        world.drive.install(target.signed_launcher if program == "signed" else target.launcher, LAUNCHER)
        if program == "signed":
            target.env["KORVAN_TEST_TRUSTED_KEYS"] = ",".join(self.keys.get(k, k) for k in trusted)
        try:
            return world.run()
        finally:
            target.env.pop("KORVAN_TEST_TRUSTED_KEYS", None)


def fetched(world, res, path, *, refused, data, mark, why=None, first=None, then=None):
    """One row fetched, after the rows of `first` and before those of `then`
    (path -> bytes) installed: put in place, or refused (red line, the file in
    place unchanged, no scratch file left beside it, the reason in the log)
    and passed over, so that the rows after it still come; the client starts
    either way."""
    first, then = first or {}, then or {}
    lines = NORMAL_HEAD + [("line", f"Baixando {p}") for p in first] + [("line", f"Baixando {path}")]
    if refused:
        lines.append(("red", f"Baixando {path}{REFUSED}"))
    lines += [("line", f"Baixando {p}") for p in then]
    lines.append(("line", "Download Completo."))
    key = path.rsplit("\\", 1)[1]
    exp = dict(lines=lines, files={**first, path: data, **then}, mark=mark, client=True)
    if refused:
        # The object is named by its key, or by the path it was fetched for.
        exp["log"] = [("note", re.compile(rf"The object (?:.*\\)?{re.escape(key)} is refused: {why}", re.S))]
    check_outcome(world, res, exp)
    folder = path.rsplit("\\", 1)[0] + "\\"
    beside = {p for p in world.drive.files() if p.startswith(folder) and "\\" not in p[len(folder):]}
    want = set(first) | set(then) | ({path} if data is not None else set())
    check(beside == want, f"files in {folder}: {sorted(beside)}, expected {sorted(want)}")


def fresh_world(world, folders=(DLL,)):
    world.start_db(folders=list(folders))
    world.storage.lay({})
    world.drive.put(MARK, b"0\r\n")
    world.drive.put(TARGET, OLD)
    return Signing(world)


def mark(n):
    return f"{n}\r\n".encode()


# --- A signed update installed, then the same path tampered with -------------

def scenario_installed_then_tampered(world):
    """The tool signs a DLL; the signed build installs it and records when it
    was published. Other bytes then reach the same key, unsigned (the tool
    without the key), under a new row: refused, the installed DLL unchanged,
    the row passed over, and the client starts all the same."""
    s = fresh_world(world)
    s.keygen("vendor")
    good = blob("Assinado.dll signed", 40_000)
    s.put(good, TARGET, "vendor")
    check(set(s.metadata("Assinado.dll")) >= {"sha256", "published", "signature", "signing-key"},
          f"the tool stored no signature: {s.metadata('Assinado.dll')}")
    res = s.run(["vendor"])
    fetched(world, res, TARGET, refused=False, data=good, mark=mark(1))
    record = (world.drive.read(PUBLICATIONS) or b"").decode("utf-8", "replace")
    # By path and by the key it came from, so that another spelling of the path does not escape it.
    check(re.fullmatch(rf"\ufeff(\S+) {re.escape(TARGET)}\r\n\1 key:Assinado\.dll\r\n", record, re.I) is not None,
          f"publication times: {record!r}")

    s.put(blob("Assinado.dll tampered", 40_000), TARGET)
    check("signature" not in s.metadata("Assinado.dll"), "an unsigned put left a signature")
    res = s.run(["vendor"])
    fetched(world, res, TARGET, refused=True, data=good, mark=mark(2), why=NO_SIGNATURE)
    check((world.drive.read(PUBLICATIONS) or b"").decode("utf-8", "replace") == record,
          "a refused object changed the publication times")
    # Passed over: the next run has nothing new, and does not fetch it again.
    res = s.run(["vendor"])
    check_outcome(world, res, dict(lines=NORMAL_HEAD + lines_of("Nenhum novo arquivo para Download.",
                                                                "Download Completo."),
                                   files={TARGET: good}, mark=mark(2), client=True))


# --- The table: what the signed build takes and refuses ------------------------
#
# Each case lays its bucket and rows with the tool (and the bucket writer),
# then says which build runs with which keys, and what the run must show.

def case_signed(s):
    s.keygen("vendor")
    data = blob("signed", 30_000)
    s.put(data, TARGET, "vendor")
    return dict(trusted=["vendor"], refused=False, data=data, mark=mark(1))


def case_unsigned(s):
    s.keygen("vendor")
    s.put(blob("unsigned", 30_000), TARGET)
    return dict(trusted=["vendor"], refused=True, data=OLD, mark=mark(1), why=NO_SIGNATURE)


def case_unknown_key(s):
    s.keygen("vendor")
    s.keygen("stranger")
    s.put(blob("stranger's", 30_000), TARGET, "stranger")
    check(s.metadata("Assinado.dll").get("signing-key") == s.key_id("stranger"),
          f"the metadata names another key than the signer's: {s.metadata('Assinado.dll')}")
    return dict(trusted=["vendor"], refused=True, data=OLD, mark=mark(1),
                why=f"signed by key {s.key_id('stranger')}, which is not trusted")


def case_bytes_changed_after_signing(s):
    # Other bytes of the same size put under the key with the signed metadata
    # kept: size and signature hold, only the digest tells.
    s.keygen("vendor")
    data = blob("changed", 30_000)
    s.put(data, TARGET, "vendor")
    signed = s.metadata("Assinado.dll")
    changed = bytearray(data)
    changed[1234] ^= 0xFF
    s.put(bytes(changed), f"{DLL}\\Outro.dll")
    s.copy("Outro.dll", "Assinado.dll", metadata=signed)
    check(s.metadata("Assinado.dll") == signed, "the copy did not keep the signed metadata")
    # Row 1 is Assinado.dll, refused and passed over; row 2, Outro.dll, a
    # path of its own whose object is unsigned, is refused too.
    return dict(trusted=["vendor"], refused=True, data=OLD, mark=mark(2), then_refused=f"{DLL}\\Outro.dll",
                why=(f"the bytes' SHA-256 is {hashlib.sha256(changed).hexdigest()}, "
                     f"the signed one {hashlib.sha256(data).hexdigest()}"))


def case_copied_under_another_key(s):
    # An object signed for one key, copied with its metadata under another:
    # the bytes and the signature are sound, the key in the statement is not this one.
    s.keygen("vendor")
    data = blob("copied", 30_000)
    s.put(data, f"{DLL}\\Original.dll", "vendor")
    s.put(data, TARGET)  # the row for the other path
    s.copy("Original.dll", "Assinado.dll")
    check(s.metadata("Assinado.dll") == s.metadata("Original.dll"), "the copy did not keep the metadata")
    return dict(trusted=["vendor"], refused=True, data=OLD, mark=mark(2),
                why=f"the signature does not hold for key Assinado.dll, {len(data)} bytes, .*",
                first={f"{DLL}\\Original.dll": data})


def case_second_trusted_key(s):
    s.keygen("old")
    s.keygen("new")
    data = blob("second key", 30_000)
    s.put(data, TARGET, "new")
    return dict(trusted=["old", "new"], refused=False, data=data, mark=mark(1))


def case_plain_build_unsigned(s):
    # No key compiled in: unsigned objects are taken, as before signing existed.
    data = blob("plain", 30_000)
    s.put(data, TARGET)
    return dict(trusted=[], program="plain", refused=False, data=data, mark=mark(1))


def case_plain_build_signed(s):
    s.keygen("vendor")
    data = blob("plain signed", 30_000)
    s.put(data, TARGET, "vendor")
    return dict(trusted=[], program="plain", refused=False, data=data, mark=mark(1))


def rotated(trusted):
    """Put with the old key, then signed again by the new one with the tool
    (`sign --old-key`): the old signature stays beside the new, so a launcher
    that trusts either key alone takes the object."""
    def case(s):
        s.keygen("old")
        s.keygen("new")
        data = blob("rotated", 30_000)
        s.put(data, TARGET, "old")
        published = s.metadata("Assinado.dll")["published"]
        s.pub.run("sign", "--key", s.pub.host_path(s.dir / "new.pem"),
                  "--old-key", s.pub.host_path(s.dir / "old.pem"))
        meta = s.metadata("Assinado.dll")
        check((meta.get("signing-key"), meta.get("signing-key-2"), meta.get("published"))
              == (s.key_id("old"), s.key_id("new"), published), f"after the rotation: {meta}")
        return dict(trusted=[trusted], refused=False, data=data, mark=mark(1))
    return case


CASES = {
    "signed_by_the_trusted_key_installed": case_signed,
    "unsigned_refused": case_unsigned,
    "signed_by_an_unknown_key_refused": case_unknown_key,
    "bytes_changed_after_signing_refused": case_bytes_changed_after_signing,
    "signed_object_copied_under_another_key_refused": case_copied_under_another_key,
    "signed_by_the_second_trusted_key_installed": case_second_trusted_key,
    "rotated_taken_by_a_launcher_of_the_old_key_alone": rotated("old"),
    "rotated_taken_by_a_launcher_of_the_new_key_alone": rotated("new"),
    "plain_build_takes_unsigned": case_plain_build_unsigned,
    "plain_build_takes_signed": case_plain_build_signed,
}


def run_case(prepare):
    def run(world):
        s = fresh_world(world)
        c = prepare(s)
        res = s.run(c["trusted"], c.get("program", "signed"))
        if c.get("then_refused"):
            # A second refused row after the first: both passed over.
            other = c["then_refused"]
            check_outcome(world, res, dict(
                lines=NORMAL_HEAD + [("line", f"Baixando {TARGET}"), ("red", f"Baixando {TARGET}{REFUSED}"),
                                     ("line", f"Baixando {other}"), ("red", f"Baixando {other}{REFUSED}"),
                                     ("line", "Download Completo.")],
                files={TARGET: c["data"], other: None}, mark=c["mark"], client=True,
                log=[("note", re.compile(rf"The object (?:.*\\)?Assinado.dll is refused: {c['why']}", re.S))]))
            return
        fetched(world, res, TARGET, refused=c["refused"], data=c["data"], mark=c["mark"], why=c.get("why"),
                first=c.get("first"))
    return run


def scenario_refused_before_its_body(world):
    """The signature travels in the answer's head, so a refused object is
    refused there: of a 64 MiB object without the vendor's signature, and of
    one signed but older than the file in place, only what the connection had
    already carried leaves the storage, never the whole body."""
    s = fresh_world(world)
    s.keygen("vendor")
    big = 64 << 20
    s.put(blob("unsigned and large", big), TARGET)
    world.storage.sent()
    res = s.run(["vendor"])
    fetched(world, res, TARGET, refused=True, data=OLD, mark=mark(1), why=NO_SIGNATURE)
    sent = [r for r in world.storage.sent() if r.get("key") == "Assinado.dll"]
    check(sent and all(r["sent"] < big // 2 for r in sent), f"the storage sent {sent} of {big} bytes")


def scenario_older_publication_refused(world):
    """v1 signed, then v2 signed and installed; v1 served again under a new
    row, its signature sound: refused as older, v2 stays, the row stays."""
    s = fresh_world(world)
    s.keygen("vendor")
    v1, v2 = blob("v1", 30_000), blob("v2", 30_000)
    s.put(v1, TARGET, "vendor")
    s.copy("Assinado.dll", "guardado/Assinado-v1.dll")  # kept aside with its signature
    s1 = s.metadata("Assinado.dll")["published"]
    time.sleep(1.1)  # publication times are whole seconds
    s.put(v2, TARGET, "vendor")
    s2 = s.metadata("Assinado.dll")["published"]
    check(s1 < s2, f"publication times {s1}, {s2}")
    res = s.run(["vendor"])
    # Rows 1 and 2 both name the path: v2 is what the bucket holds for both.
    check_outcome(world, res, dict(
        lines=NORMAL_HEAD + lines_of(f"Baixando {TARGET}", f"Baixando {TARGET}", "Download Completo."),
        files={TARGET: v2}, mark=mark(2), client=True))

    s.put(v1, TARGET)  # a new row (3); the bytes go up unsigned...
    s.copy("guardado/Assinado-v1.dll", "Assinado.dll")  # ...and v1 with its own signature replaces them
    check(s.metadata("Assinado.dll") == s.metadata("guardado/Assinado-v1.dll"), "v1's metadata was not restored")
    res = s.run(["vendor"])
    fetched(world, res, TARGET, refused=True, data=v2, mark=mark(3),
            why=f"it was published {s1}, before the file in place \\({s2}\\)")


SPELLINGS = [  # other ways to name TARGET, each refused before it is fetched, and why
    (f"{DLL}\\.\\Assinado.dll", 'it holds a "." name'),
    (f"{DLL}\\..\\Dll\\Assinado.dll", 'it holds a ".." name'),
    (f"{DLL}\\\\Assinado.dll", "it holds an empty name"),
    (f"{DLL}/Assinado.dll", "it holds a forward slash"),
    (f"{DLL}\\Assinado.dll.", "a name in it ends in a dot or a space"),
    (f"\\\\?\\{TARGET}", r"it is not a path on a drive \(X:\\\.\.\.\)"),
    (f"\\\\.\\{TARGET}", r"it is not a path on a drive \(X:\\\.\.\.\)"),
]


def scenario_older_publication_under_another_spelling(world):
    """v2 installed; v1, signed earlier and kept aside, put back under its key
    with rows that name the same file other ways: every such row is refused
    before it is fetched and passed over, and v2 stays. A canonical spelling
    in another letter case meets the record of the path, and the key's record
    besides."""
    s = fresh_world(world)
    s.keygen("vendor")
    v1, v2 = blob("v1 spelled", 30_000), blob("v2 spelled", 30_000)
    s.put(v1, TARGET, "vendor")
    s.copy("Assinado.dll", "guardado/Assinado-v1.dll")
    time.sleep(1.1)  # publication times are whole seconds
    s.put(v2, TARGET, "vendor")
    res = s.run(["vendor"])
    check(world.drive.read(TARGET) == v2, "v2 was not installed")
    s.copy("guardado/Assinado-v1.dll", "Assinado.dll")
    # The rows as one who can insert them would add them: the controller
    # again with rows 1 and 2 as the tool left them, and the others after.
    upper = TARGET.upper().replace("ASSINADO.DLL", "Assinado.dll")
    spellings = [sp for sp, _ in SPELLINGS] + [upper]
    world.stop_db()
    world.start_db(folders=[DLL], rows=[(1, 0, TARGET), (2, 0, TARGET)]
                   + [(3 + i, 0, sp) for i, sp in enumerate(spellings)])
    world.storage.records()
    res = s.run(["vendor"])
    lines = NORMAL_HEAD
    for spelling in spellings:
        lines = lines + [("line", f"Baixando {spelling}"), ("red", f"Baixando {spelling}{REFUSED}")]
    check_outcome(world, res, dict(
        lines=lines + lines_of("Download Completo."), files={TARGET: v2}, mark=mark(2 + len(SPELLINGS) + 1),
        client=True,
        log=[("note", re.compile(rf"The row's path {re.escape(sp)} is refused: {why}")) for sp, why in SPELLINGS]))
    got = [k for k, _ in res.requests if "Assinado" in k]
    check(got == ["Assinado.dll"], f"only the canonical spelling is fetched, not {got}")


# --- A new launcher arrives through a row like any file -------------------------

def scenario_unsigned_new_launcher_never_handed_over(world):
    """With a key trusted, a row delivering the new launcher unsigned is
    refused and passed over: nothing reaches the downloads folder, and the
    next start hands nothing over (the replacer is never started). The same
    file signed, in a new row, reaches it, and the start after that hands it
    over."""
    s = fresh_world(world, folders=(DLL, DOWNLOADS))
    world.drive.install(world.target.standin, REPLACER)
    s.keygen("vendor")
    rogue = blob("a launcher nobody signed", 50_000)
    s.put(rogue, NEW_LAUNCHER)
    for seen in (lines_of(f"Baixando {NEW_LAUNCHER}") + [("red", f"Baixando {NEW_LAUNCHER}{REFUSED}")],
                 lines_of("Nenhum novo arquivo para Download.")):
        res = s.run(["vendor"])
        check_outcome(world, res, dict(
            lines=NORMAL_HEAD + seen + lines_of("Download Completo."),
            files={NEW_LAUNCHER: None}, mark=mark(1), client=True, replacer=None))
        waiting = {p for p in world.drive.files() if p.lower().startswith(DOWNLOADS.lower() + "\\")}
        check(waiting == {REPLACER}, f"the downloads folder holds {sorted(waiting)}, not the replacer alone")

    # The control: signed, and trusting the vendor's key, it is put in place,
    # and the next start hands it over.
    signed = blob("the vendor's new launcher", 50_000) + b"KorvanTrustedKeys/1[" + s.keys["vendor"].encode() + b",]"
    s.put(signed, NEW_LAUNCHER, "vendor")
    res = s.run(["vendor"])
    check_outcome(world, res, dict(
        lines=NORMAL_HEAD + lines_of(f"Baixando {NEW_LAUNCHER}", "Download Completo."),
        files={NEW_LAUNCHER: signed}, mark=mark(2), client=True, replacer=None))
    res = s.run(["vendor"])
    check_outcome(world, res, dict(lines=lines_of("Korvan Zentaro.", "Atualizando Korvan Zentaro."), client=False,
                                   replacer=[LAUNCHER, NEW_LAUNCHER]))


def attempt(s, *args):
    """One command of the tool that may fail: its exit status and all it said."""
    if args[0] in ("put", "list", "sign"):
        args = (*args, "--controller-ca", str(s.world.work / "certs" / "ca.pem"))
    done = subprocess.run(s.world.target.command(s.pub.program, *args), env=s.pub.env, capture_output=True,
                          timeout=300)
    return done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace")


def sign_by_hand(s, name, key, data):
    """The metadata of `data` signed for `key` with the key pair `name`, made
    here with Python's cryptography rather than the tool."""
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
    private = serialization.load_pem_private_key((s.dir / f"{name}.pem").read_bytes(), password=None)
    sha = hashlib.sha256(data).hexdigest()
    published = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    statement = f"korvan-signed-object 1\nkey={key}\nsize={len(data)}\nsha256={sha}\npublished={published}\n"
    r, s_ = decode_dss_signature(private.sign(statement.encode(), ec.ECDSA(hashes.SHA256())))
    signature = base64.b64encode(r.to_bytes(32, "big") + s_.to_bytes(32, "big")).decode()
    return {"sha256": sha, "published": published, "signature": signature, "signing-key": s.key_id(name)}


def scenario_launcher_without_keys_never_handed_over(world):
    """The vendor's own keyless launcher build: the tool refuses to sign it
    (put --sign-key and sign --expect alike). Signed all the same, as adopting
    signing once did to what the bucket held, and put back with a row: the
    launcher with keys takes the file (its signature holds), but at the next
    start reads the keys out of it, finds none of its own, deletes it and goes
    on with its start; the replacer never runs. A waiting launcher that trusts
    the installation's key is handed over."""
    s = fresh_world(world, folders=(DLL, DOWNLOADS))
    world.drive.install(world.target.standin, REPLACER)
    s.keygen("vendor")
    keyless = world.target.launcher.read_bytes()
    check(b"KorvanTrustedKeys/1[,]" in keyless, "the plain build carries no block naming no key")
    local = s.dir / "files" / "KorvanZentaro.exe"
    local.parent.mkdir(exist_ok=True)
    local.write_bytes(keyless)
    rc, said = attempt(s, "put", s.pub.host_path(local), "--as", NEW_LAUNCHER, "--sign-key",
                       s.pub.host_path(s.dir / "vendor.pem"))
    check(rc == 1 and "is a launcher built without a trusted key" in said, f"put --sign-key: exit {rc}: {said}")
    s.put(keyless, NEW_LAUNCHER)  # unsigned: the row and the object
    expect = s.dir / "expected.txt"
    expect.write_text(f"{hashlib.sha256(keyless).hexdigest()}  KorvanZentaro.exe\n")
    rc, said = attempt(s, "sign", "--key", s.pub.host_path(s.dir / "vendor.pem"), "--expect",
                       s.pub.host_path(expect))
    check(rc == 1 and "is a launcher built without a trusted key" in said, f"sign --expect: exit {rc}: {said}")
    check("signature" not in s.metadata("KorvanZentaro.exe"), "sign signed the launcher without keys")
    # Signed as the vendor's key would have signed it before the tool refused to.
    s.copy("KorvanZentaro.exe", "KorvanZentaro.exe", metadata=sign_by_hand(s, "vendor", "KorvanZentaro.exe", keyless))
    res = s.run(["vendor"])
    check_outcome(world, res, dict(
        lines=NORMAL_HEAD + lines_of(f"Baixando {NEW_LAUNCHER}", "Download Completo."),
        files={NEW_LAUNCHER: keyless}, mark=mark(1), client=True, replacer=None))

    res = s.run(["vendor"])
    handoff = "Atualizando Korvan Zentaro."
    check_outcome(world, res, dict(
        lines=lines_of("Korvan Zentaro.", handoff)
        + [("red", f"{handoff} - Novo Korvan Zentaro recusado: não confia nas chaves desta instalação.")]
        + NORMAL_HEAD[1:] + lines_of("Nenhum novo arquivo para Download.", "Download Completo."),
        log=[("refused", re.compile(r"The waiting launcher .* is not handed over: it trusts no key, .*"))],
        files={NEW_LAUNCHER: None}, mark=mark(1), client=True, replacer=None))

    # The control: a waiting launcher that trusts the vendor's key is handed over.
    trusting = b"MZ a launcher of the vendor's " + b"KorvanTrustedKeys/1[" + s.keys["vendor"].encode() + b",]"
    s.put(trusting, NEW_LAUNCHER, "vendor")
    res = s.run(["vendor"])
    check_outcome(world, res, dict(files={NEW_LAUNCHER: trusting}, mark=mark(2), client=True, replacer=None))
    res = s.run(["vendor"])
    check_outcome(world, res, dict(lines=lines_of("Korvan Zentaro.", handoff), client=False,
                                   replacer=[LAUNCHER, NEW_LAUNCHER]))


def register(scenario):
    both = ("linux", "windows")
    scenario("signed_update_installed_then_tampered", targets=both, run=scenario_installed_then_tampered)
    for name, prepare in CASES.items():
        scenario(f"signing_{name}", targets=both, run=run_case(prepare))
    scenario("signing_older_publication_refused", targets=both, run=scenario_older_publication_refused)
    scenario("signing_refused_before_its_body", targets=both, run=scenario_refused_before_its_body)
    scenario("signing_older_publication_under_another_spelling_refused", targets=both,
             run=scenario_older_publication_under_another_spelling)
    scenario("signing_unsigned_new_launcher_never_handed_over", targets=both,
             run=scenario_unsigned_new_launcher_never_handed_over)
    scenario("signing_launcher_without_keys_never_handed_over", targets=both,
             run=scenario_launcher_without_keys_never_handed_over)
