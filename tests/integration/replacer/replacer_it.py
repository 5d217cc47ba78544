#!/usr/bin/python3
"""The real KorvanReplacer, started as the launcher starts it (one "open"
request whose parameters are the two unquoted paths with two blanks between),
on a scratch installation drive; each scenario checks the files, the starts
and the log left behind.

    replacer_it.py --target linux|windows --replacer EXE --standin EXE
                   --shell-open EXE [-k NAME] [--skip NAME]

Linux runs natively with KORVAN_DRIVE_C pointing at the scenario's drive.
Windows runs under Wine in a prefix of its own (KORVAN_REPLACER_WINEPREFIX,
default ~/.korvan/wineprefix-replacer) whose C:\\Korvan is the scenario's
folder; scenarios take turns on it under a lock.
"""
import argparse
import json
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(ROOT / "tests" / "harness"))
from scenario_drive import Failed, ScenarioDrive, ScenarioTarget, check  # noqa: E402,F401

REPLACER = "C:\\Korvan\\Bin\\Client\\Downloads\\KorvanReplacer.exe"
WAITING = "C:\\Korvan\\Bin\\Client\\Downloads\\KorvanZentaro.exe"
LOG = "C:\\Korvan\\Logs\\KorvanReplacer.log"


class Target(ScenarioTarget):
    def __init__(self, args):
        super().__init__(args.target, "KORVAN_REPLACER_WINEPREFIX", "wineprefix-replacer")
        self.replacer = Path(args.replacer).resolve()
        self.standin = Path(args.standin).resolve()
        self.shell_open = Path(args.shell_open).resolve()


class Drive(ScenarioDrive):
    """The C: drive of one scenario."""

    def __init__(self, target):
        super().__init__(target, "korvan-replacer-", ".scenario.lock")
        self.children = []

    def put(self, windows_path, data):
        dest = self.path(windows_path)
        dest.parent.mkdir(parents=True, exist_ok=True)
        dest.write_bytes(data)
        dest.chmod(0o755)
        return dest

    def start(self, windows_path, *args):
        """Starts a program of the drive and keeps it for clean-up."""
        program = windows_path if self.target.kind == "windows" else self.path(windows_path)
        p = subprocess.Popen(self.target.command(program, *args), env=self.target.env, cwd=self.tmp,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.children.append(p)
        return p

    def log(self):
        f = self.path(LOG)
        return f.read_bytes().decode("utf-8") if f.exists() else ""

    def run_replacer(self, parameters, timeout=90):
        """Starts the replacer as the launcher does and waits until its log says it has finished."""
        before = self.log().count(" Finished.\r\n")
        # The replacer inherits the starter's output: a pipe here would stay open until it ends.
        reason = self.tmp / "shell_open.err"
        for attempt in (1, 2):
            with open(reason, "wb") as err:
                p = subprocess.run(self.target.command(self.target.shell_open, REPLACER, parameters),
                                   env=self.target.env, cwd=self.tmp, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=err, timeout=60)
            why = f"{p.returncode} {reason.read_text(errors='replace').strip()}"
            if p.returncode == 0 or attempt == 2:
                break
            # Once seen under Wine on a loaded machine and never reproduced: the
            # start itself is what the launcher's tests cover, so say it and try once more.
            print(f"NOTE the replacer could not be started ({why}); trying once more", flush=True)
            time.sleep(1)
        check(p.returncode == 0, f"the replacer could not be started: {why}")
        began = time.time()
        deadline = began + timeout
        while self.log().count(" Finished.\r\n") == before:
            check(time.time() < deadline, f"the replacer did not finish; log:\n{self.log()}")
            time.sleep(0.1)
        return time.time() - began

    def close(self):
        for p in self.children:
            if p.poll() is None:
                p.kill()
            p.wait()
        self.release()


def starts(record, expect, timeout=20):
    """The start records of a stand-in, waiting until `expect` have arrived."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if record.exists() and len(record.read_text().splitlines()) >= expect:
            break
        time.sleep(0.1)
    time.sleep(0.5)  # a start beyond the expected ones must show up too
    if not record.exists():
        return []
    return [json.loads(l) for l in record.read_text().splitlines() if l.strip()]


class Install:
    """An old launcher, a waiting new one and the replacer, each a stand-in with its own tail."""

    def __init__(self, target, drive, old, new_tail=b"NEW"):
        standin = target.standin.read_bytes()
        self.drive = drive
        self.old = old
        self.old_bytes = standin + b"OLD"
        self.new_bytes = standin + new_tail if new_tail is not None else None
        drive.put(old, self.old_bytes)
        drive.put(WAITING, self.new_bytes if new_tail is not None else b"<Error><Code>NoSuchKey</Code></Error>")
        drive.put(REPLACER, target.replacer.read_bytes())
        self.record = Path(str(drive.path(old)) + ".started")

    def parameters(self):
        # Exactly what the launcher writes.
        return f"{self.old}  {WAITING}"

    def check_left_over(self, old_content, waiting, failed):
        d = self.drive
        check(d.path(self.old).read_bytes() == old_content, "the launcher file is not what it should be")
        check(d.path(REPLACER).exists(), "the replacer is gone")
        check(d.path(WAITING).exists() == waiting, f"waiting launcher present: {d.path(WAITING).exists()}")
        check(d.path(WAITING + ".failed").exists() == failed, "set-aside launcher: wrong")
        temps = list(d.path(self.old).parent.glob("*.~kz"))
        check(not temps, f"temporary copies left: {temps}")


LOCATIONS = {
    "linux": ["C:\\Korvan\\Bin\\KorvanZentaro.exe", "C:\\Korvan\\Program Files\\Korvan\\KorvanZentaro.exe"],
    # Runs of blanks survive only where the parameters are never split (Windows).
    "windows": ["C:\\Korvan\\Bin\\KorvanZentaro.exe", "C:\\Korvan\\Program Files\\Korvan\\KorvanZentaro.exe",
                "C:\\Korvan\\Meus  Programas\\Korvan Zentaro\\KorvanZentaro.exe"],
}


def scenario_swap_not_running(target, drive_factory):
    for old in LOCATIONS[target.kind]:
        drive = drive_factory()
        try:
            inst = Install(target, drive, old)
            drive.run_replacer(inst.parameters())
            log = drive.log()
            inst.check_left_over(inst.new_bytes, waiting=False, failed=False)
            check(f'Replaced "{old}" with the new launcher.' in log, f"{old}: log:\n{log}")
            check("Waiting:" not in log, f"{old}: waited for nothing:\n{log}")
            got = starts(inst.record, 1)
            check([s["args"] for s in got] == [[]], f"{old}: launcher starts: {got}")
        except Failed as e:
            raise Failed(f"{old}: {e}")
        finally:
            drive.close()


def scenario_swap_while_running(target, drive_factory):
    drive = drive_factory()
    try:
        inst = Install(target, drive, "C:\\Korvan\\Program Files\\Korvan\\KorvanZentaro.exe")
        drive.start(inst.old, "--stay", "3")
        check(len(starts(inst.record, 1)) == 1, "the old launcher did not start")
        took = drive.run_replacer(inst.parameters())
        log = drive.log()
        inst.check_left_over(inst.new_bytes, waiting=False, failed=False)
        check("Waiting: the launcher to replace is still running." in log, f"log:\n{log}")
        check("Replaced " in log, f"log:\n{log}")
        check(took >= 1.0, f"finished after {took:.1f} s while the old launcher still ran; log:\n{log}")
        got = starts(inst.record, 2)
        check([s["args"] for s in got] == [["--stay", "3"], []], f"launcher starts: {got}")
        check(got[1]["time"] >= got[0]["time"] + 2, f"new one started before the old one ended: {got}")
    finally:
        drive.close()


def scenario_broken_download(target, drive_factory):
    drive = drive_factory()
    try:
        inst = Install(target, drive, "C:\\Korvan\\Bin\\KorvanZentaro.exe", new_tail=None)
        drive.run_replacer(inst.parameters())
        log = drive.log()
        inst.check_left_over(inst.old_bytes, waiting=False, failed=True)
        check("Replacement failed: the new launcher is not a program (37 bytes). "
              "The old launcher stays in place." in log, f"log:\n{log}")
        # The old launcher goes on with the user's start, and does not hand over again.
        got = starts(inst.record, 1)
        check([s["args"] for s in got] == [[]], f"launcher starts: {got}")
    finally:
        drive.close()


def scenario_malformed_parameters(target, drive_factory):
    drive = drive_factory()
    try:
        inst = Install(target, drive, "C:\\Korvan\\Bin\\KorvanZentaro.exe")
        cases = ["", inst.old, f"{inst.old}  {WAITING}  --now"]
        for parameters in cases:
            drive.run_replacer(parameters)
        log = drive.log()
        check(log.count("Malformed parameters: ") == len(cases), f"log:\n{log}")
        check("Malformed parameters: no parameters. Nothing changed." in log, f"log:\n{log}")
        inst.check_left_over(inst.old_bytes, waiting=True, failed=False)
        check(drive.path(WAITING).read_bytes() == inst.new_bytes, "the waiting launcher changed")
        check(starts(inst.record, 0, timeout=0) == [], "something was started")
    finally:
        drive.close()


def scenario_wait_limit(target, drive_factory):
    drive = drive_factory()
    try:
        inst = Install(target, drive, "C:\\Korvan\\Bin\\KorvanZentaro.exe")
        drive.start(inst.old, "--stay", "40")
        check(len(starts(inst.record, 1)) == 1, "the old launcher did not start")
        took = drive.run_replacer(inst.parameters(), timeout=60)
        log = drive.log()
        check(29 <= took <= 40, f"gave up after {took:.1f} s")
        inst.check_left_over(inst.old_bytes, waiting=False, failed=True)
        check("Replacement failed: the launcher to replace is still running (gave up after 30.0 s). "
              "The old launcher stays in place." in log, f"log:\n{log}")
        check("The old launcher still runs; it is not started again." in log, f"log:\n{log}")
        got = starts(inst.record, 1)
        check([s["args"] for s in got] == [["--stay", "40"]], f"launcher starts: {got}")
    finally:
        drive.close()


SCENARIOS = {
    "swap_not_running": scenario_swap_not_running,
    "swap_while_running": scenario_swap_while_running,
    "broken_download": scenario_broken_download,
    "malformed_parameters": scenario_malformed_parameters,
    "wait_limit": scenario_wait_limit,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target", choices=["linux", "windows"], required=True)
    ap.add_argument("--replacer", required=True)
    ap.add_argument("--standin", required=True)
    ap.add_argument("--shell-open", required=True)
    ap.add_argument("-k", dest="only")
    ap.add_argument("--skip")
    args = ap.parse_args()
    target = Target(args)
    failures = 0
    for name, fn in SCENARIOS.items():
        if (args.only and args.only not in name) or (args.skip and args.skip in name):
            continue
        began = time.time()
        try:
            fn(target, lambda: Drive(target))
            print(f"PASS {name} ({time.time() - began:.1f} s)", flush=True)
        except Failed as e:
            failures += 1
            print(f"FAIL {name}: {e}", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
