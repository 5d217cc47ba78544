#!/usr/bin/python3
"""The build's check of a trusted key (cmake/TrustedKeyCheck.cmake), as a
table: a real P-256 key passes; a key whose point is off the curve, a key of
another curve, a key cut short, text after a sound prefix and the tests' own
key (its private half is in the repository) stop the configure."""
import base64
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
CHECK = ROOT / "cmake" / "TrustedKeyCheck.cmake"
TEST_KEY = ("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEPDsXQdK1kGjmm+HbuBcDZZ+LUH1QZ3D1dzre6Kiipx1DCR4gYfiOQL4Gah"
            "cLX8lDWG2gVux6QT5fkwsN+J1yEg==")


def public_der(folder, curve):
    key = folder / f"{curve}.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", f"ec_paramgen_curve:{curve}", "-out",
                    str(key)], check=True, capture_output=True)
    return subprocess.run(["openssl", "pkey", "-in", str(key), "-pubout", "-outform", "DER"], check=True,
                          capture_output=True).stdout


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        good = public_der(tmp, "P-256")
        off_curve = bytearray(good)
        off_curve[-5] ^= 0x01
        other_curve = public_der(tmp, "secp256k1")
        b64 = lambda data: base64.b64encode(bytes(data)).decode()
        cases = [
            ("a P-256 key made by openssl", b64(good), None),
            ("its point moved off the curve", b64(off_curve), "is not a P-256 public key"),
            ("a key of another curve", b64(other_curve), "must be a P-256 public key"),
            ("a key cut short", b64(good)[:100], "is not a P-256 public key"),
            ("a sound prefix and then text", "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEnotakey", "is not a P-256"),
            ("the tests' own key", TEST_KEY, "the key of the tests"),
        ]
        for what, key, refusal in cases:
            run = subprocess.run(["cmake", f"-DKEY={key}", "-P", str(CHECK)], capture_output=True, text=True, cwd=tmp)
            said = " ".join((run.stdout + run.stderr).split())
            ok = run.returncode == 0 if refusal is None else (run.returncode != 0 and refusal in said)
            print(("ok   " if ok else "FAIL ") + what + ("" if ok else f": rc {run.returncode}, {said[-300:]}"))
            failures += not ok
        left = [p.name for p in tmp.iterdir() if p.name.startswith("trusted-key-check")]
        if left:
            print(f"FAIL the check left {left} behind")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
