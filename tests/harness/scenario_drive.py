"""The C: drive of one whole-program scenario. For the Linux build it is a
folder that KORVAN_DRIVE_C maps; for the Windows build the scenario's Korvan
folder is bound into the Wine prefix as C:\\Korvan, and scenarios take turns on
that prefix under a lock."""
import fcntl
import os
import shutil
import subprocess
import tempfile
from pathlib import Path


WINE_RUN = Path(__file__).resolve().parent / "wine-run"


class Failed(Exception):
    """A scenario's expectation that did not hold."""


def stop_wineserver(env):
    """Ends the prefix's Wine processes and waits until its server is gone: a
    program started while the old server is still going down fails to start."""
    subprocess.run(["wineserver", "-k"], env=env, check=False, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, check=False, stderr=subprocess.DEVNULL)


def check(condition, message):
    if not condition:
        raise Failed(message)


class ScenarioTarget:
    """How the programs of one build run: natively, or under Wine in a prefix
    of the scenarios' own (the variable `prefix_variable` may name another)."""

    def __init__(self, kind, prefix_variable, prefix_name):
        self.kind = kind
        self.env = dict(os.environ)
        if kind == "windows":
            self.env["WINEPREFIX"] = os.environ.get(prefix_variable, str(Path.home() / ".korvan" / prefix_name))
            self.env["WINEDEBUG"] = "-all"

    def command(self, program, *args):
        if self.kind == "windows":
            return [str(WINE_RUN), str(program), *args]
        return [str(program), *args]


class ScenarioDrive:
    def __init__(self, target, prefix, lock_suffix):
        """`target` has .kind ("linux" or "windows"), .env and .command(program, *args)."""
        self.target = target
        self.tmp = Path(tempfile.mkdtemp(prefix=prefix))
        self.c = self.tmp / "c"
        (self.c / "Korvan").mkdir(parents=True)
        self.lock = None
        if target.kind == "linux":
            target.env["KORVAN_DRIVE_C"] = str(self.c)
            return
        wine_prefix = Path(target.env["WINEPREFIX"])
        wine_prefix.parent.mkdir(parents=True, exist_ok=True)
        self.lock = open(str(wine_prefix) + lock_suffix, "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        subprocess.run(target.command("cmd", "/c", "exit"), env=target.env, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        link = wine_prefix / "drive_c" / "Korvan"
        if link.is_symlink() or link.is_file():
            link.unlink()
        elif link.exists():
            shutil.rmtree(link)
        link.symlink_to(self.c / "Korvan")

    def path(self, windows_path):
        assert windows_path[:3].upper() == "C:\\", windows_path
        return self.c.joinpath(*windows_path[3:].split("\\"))

    def release(self):
        """Ends the prefix's Wine processes, gives the prefix back and removes the drive."""
        if self.lock:
            stop_wineserver(self.target.env)
            self.lock.close()
        shutil.rmtree(self.tmp, ignore_errors=True)
