#!/usr/bin/python3
"""The release step, run as a vendor runs it, with a throw-away code-signing
certificate: the programs come out stripped, each with its debug symbols
beside it and named by its debug link, carry the build's version, import only
what Windows carries, and have Authenticode signatures that verify against
the certificate's root, and only against it; a program changed after signing
no longer verifies.

Usage: release_check.py --build BUILD_DIR --version 2.0.0.0
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
CHECK_PROGRAMS = ROOT / "tests" / "integration" / "programs" / "check_programs.py"
PROGRAMS = ("KorvanZentaro.exe", "KorvanReplacer.exe", "KorvanPublish.exe")
OBJDUMP = "x86_64-w64-mingw32-objdump"
OBJCOPY = "x86_64-w64-mingw32-objcopy"
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def run(cmd, **kw):
    return subprocess.run([str(c) for c in cmd], capture_output=True, text=True, **kw)


def make_certificates(folder):
    """A root and a code-signing certificate it issued, as a PKCS#12 file
    with a password; and a second root that issued nothing of ours."""
    def ssl(*args):
        r = run(["openssl", *args], cwd=folder)
        if r.returncode:
            raise RuntimeError(f"openssl {args[0]}: {r.stderr}")

    (folder / "leaf.ext").write_text(
        "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    for name in ("ca", "stranger"):
        ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN=Korvan test {name} root",
            "-keyout", f"{name}.key", "-out", f"{name}.pem", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Korvan test code signing", "-keyout", "leaf.key",
        "-out", "leaf.csr")
    ssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
        "-extfile", "leaf.ext", "-out", "leaf.pem")
    ssl("pkcs12", "-export", "-inkey", "leaf.key", "-in", "leaf.pem", "-certfile", "ca.pem", "-out", "sign.pfx",
        "-passout", "pass:throw-away 1")
    return folder / "sign.pfx", "throw-away 1"


def sections(path):
    out = run([OBJDUMP, "-h", path]).stdout
    return {line.split()[1] for line in out.splitlines() if line.strip()[:1].isdigit()}


def debug_link(path, folder):
    """(file name, CRC-32) that the program's .gnu_debuglink names."""
    dump = folder / "link"
    r = run([OBJCOPY, "--dump-section", f".gnu_debuglink={dump}", path, folder / "scratch"])
    if r.returncode:
        return None, None
    data = dump.read_bytes()
    name = data[:data.index(b"\0")].decode()
    return name, int.from_bytes(data[-4:], "little")


def verifies(path, ca):
    r = run(["osslsigncode", "verify", "-CAfile", ca, "-in", path])
    return r.returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="korvan-release-") as tmp:
        tmp = Path(tmp)
        pfx, password = make_certificates(tmp)
        out = tmp / "out"
        env = dict(os.environ, KORVAN_CODESIGN_PASSWORD=password)
        r = run([ROOT / "scripts" / "release", "--build", args.build, "--no-build", "--out", out, "--pfx", pfx, "--ca",
                 tmp / "ca.pem"], env=env)
        print(r.stdout + r.stderr)
        check(r.returncode == 0, "scripts/release with a PKCS#12 certificate ends well")
        if r.returncode:
            return 1
        check(password not in r.stdout + r.stderr, "the certificate's password appears in no output")
        msi = out / f"KorvanZentaro-{args.version}.msi"
        shipped = [out / name for name in PROGRAMS]
        for program in shipped:
            original = args.build / {"KorvanZentaro.exe": "launcher", "KorvanReplacer.exe": "replacer",
                                     "KorvanPublish.exe": "publisher"}[program.name] / program.name
            names = sections(program)
            check(not any(n.startswith(".debug_") for n in names) and ".gnu_debuglink" in names,
                  f"{program.name}: stripped of debug sections, with a debug link")
            symbols = out / (program.name + ".debug")
            link, crc = debug_link(program, tmp)
            check(link == symbols.name and symbols.exists() and crc == zlib.crc32(symbols.read_bytes()),
                  f"{program.name}: its debug link names {symbols.name} beside it, with that file's CRC")
            check(".debug_info" in sections(symbols), f"{symbols.name} holds the debug information")
            check(program.stat().st_size * 5 < original.stat().st_size,
                  f"{program.name}: {program.stat().st_size} bytes against {original.stat().st_size} unstripped")
        signed = shipped + ([msi] if msi.exists() else [])
        check(msi.exists(), f"the installer {msi.name} was made")
        for item in signed:
            check(verifies(item, tmp / "ca.pem"), f"{item.name}: the Authenticode signature verifies")
            check(not verifies(item, tmp / "stranger.pem"), f"{item.name}: and not against another root")
        # A byte changed after signing: the signature no longer covers the file.
        tampered = tmp / "tampered.exe"
        data = bytearray(shipped[0].read_bytes())
        data[len(data) // 2] ^= 0xFF
        tampered.write_bytes(data)
        check(not verifies(tampered, tmp / "ca.pem"), "a signed program changed afterwards does not verify")
        # The shipped programs as a Windows machine meets them: imports, versions, --version.
        r = run(["/usr/bin/python3", CHECK_PROGRAMS, "--version", args.version, "--run-version", *shipped])
        print(r.stdout + r.stderr)
        check(r.returncode == 0, "the stripped, signed programs import only Windows DLLs and say the version")
        sums = (out / "SHA256SUMS").read_text() if (out / "SHA256SUMS").exists() else ""
        check(all(p.name in sums for p in signed), "SHA256SUMS lists every shipped file")
    print(f"{len(failures)} failed" if failures else "all release checks hold")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
