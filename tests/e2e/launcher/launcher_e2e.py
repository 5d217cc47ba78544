#!/usr/bin/python3
"""Whole-program scenarios of the launcher: each runs the real binary on a
fresh installation drive and checks what it left behind.

    launcher_e2e.py --target linux|windows --build BUILD_DIR [-k NAME]

Linux runs the native build with KORVAN_DRIVE_C pointing at the scenario's
drive. Windows runs the .exe under Wine in a prefix of its own whose
C:\\Korvan is the scenario's folder (scenarios take turns on it, under a lock).
"""
import argparse
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
WINE_RUN = ROOT / "tests" / "harness" / "wine-run"


class Target:
    def __init__(self, kind, build):
        self.kind = kind
        self.build = Path(build).resolve()
        ext = ".exe" if kind == "windows" else ""
        self.launcher = self.build / "launcher" / f"KorvanZentaro{ext}"
        self.standin = self.build / "tests" / "standins" / f"standin_client{ext}"
        self.env = dict(os.environ)
        if kind == "windows":
            self.env["WINEPREFIX"] = os.environ.get(
                "KORVAN_E2E_WINEPREFIX", str(Path.home() / ".korvan" / "wineprefix-e2e"))
            self.env["WINEDEBUG"] = "-all"

    def command(self, program, *args):
        if self.kind == "windows":
            return [str(WINE_RUN), str(program), *args]
        return [str(program), *args]


class Drive:
    """The C: drive of one scenario; on Windows, bound into the prefix."""

    def __init__(self, target):
        self.target = target
        self.tmp = Path(tempfile.mkdtemp(prefix="korvan-e2e-"))
        self.c = self.tmp / "c"
        (self.c / "Korvan").mkdir(parents=True)
        self.lock = None
        if target.kind == "linux":
            target.env["KORVAN_DRIVE_C"] = str(self.c)
        else:
            prefix = Path(target.env["WINEPREFIX"])
            prefix.parent.mkdir(parents=True, exist_ok=True)
            self.lock = open(str(prefix) + ".e2e.lock", "w")
            fcntl.flock(self.lock, fcntl.LOCK_EX)
            subprocess.run(target.command("cmd", "/c", "exit"), env=target.env, check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            link = prefix / "drive_c" / "Korvan"
            if link.is_symlink() or link.is_file():
                link.unlink()
            elif link.exists():
                shutil.rmtree(link)
            link.symlink_to(self.c / "Korvan")

    def path(self, windows_path):
        assert windows_path[:3].upper() == "C:\\", windows_path
        return self.c.joinpath(*windows_path[3:].split("\\"))

    def install(self, source, windows_path):
        dest = self.path(windows_path)
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, dest)
        return dest

    def close(self):
        if self.lock:
            subprocess.run(["wineserver", "-k"], env=self.target.env, check=False)
            self.lock.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def starts(record, expect, timeout=15):
    """The start records of a stand-in, waiting until `expect` have arrived."""
    deadline = time.time() + timeout
    lines = []
    while time.time() < deadline:
        if record.exists():
            lines = [json.loads(l) for l in record.read_text().splitlines() if l.strip()]
            if len(lines) >= expect:
                break
        time.sleep(0.1)
    time.sleep(0.5)  # a start beyond the expected ones must show up too
    if record.exists():
        lines = [json.loads(l) for l in record.read_text().splitlines() if l.strip()]
    return lines


CLIENT = "C:\\Korvan\\Bin\\Client\\Korvan.exe"


def run_launcher(target, drive, timeout=120):
    p = subprocess.run(target.command(target.launcher), env=target.env, cwd=drive.tmp,
                       capture_output=True, text=True, timeout=timeout)
    return p


def scenario_no_client_running(target, drive):
    client = drive.install(target.standin, CLIENT)
    p = run_launcher(target, drive)
    check(p.returncode == 0, f"exit code {p.returncode}")
    if target.kind == "linux":
        check(p.stdout.splitlines()[:1] == ["Korvan Zentaro."], f"first line: {p.stdout!r}")
    got = starts(Path(str(client) + ".started"), 1)
    check([s["args"] for s in got] == [[]], f"client starts: {got}")


def scenario_client_already_running(target, drive):
    client = drive.install(target.standin, CLIENT)
    # Another program file named Korvan.exe, in another folder, already running.
    other = drive.install(target.standin, "C:\\Korvan\\Other\\Korvan.exe")
    running = subprocess.Popen(target.command(other, "--stay", "60"), env=target.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        check(len(starts(Path(str(other) + ".started"), 1)) == 1, "the running client did not start")
        p = run_launcher(target, drive)
        check(p.returncode == 0, f"exit code {p.returncode}")
        if target.kind == "linux":
            check(p.stdout.splitlines() == ["Korvan Zentaro."], f"progress lines: {p.stdout!r}")
        got = starts(Path(str(client) + ".started"), 1)
        check([s["args"] for s in got] == [[]], f"client starts: {got}")
    finally:
        running.kill()
        running.wait()


SCENARIOS = {
    "no_client_running": scenario_no_client_running,
    "client_already_running": scenario_client_already_running,
}


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target", choices=["linux", "windows"], required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("-k", dest="only")
    args = ap.parse_args()
    target = Target(args.target, args.build)
    failures = 0
    for name, fn in SCENARIOS.items():
        if args.only and args.only not in name:
            continue
        drive = Drive(target)
        try:
            fn(target, drive)
            print(f"PASS {name}")
        except Failed as e:
            failures += 1
            print(f"FAIL {name}: {e}")
        finally:
            drive.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
