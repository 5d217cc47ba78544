#!/usr/bin/python3
"""The setup package of installer/build-msi under Wine, in a prefix of the
test's own, deployed as a vendor deploys it (msiexec /qn, PASSCODE=...):

  - installs that must fail, each leaving nothing behind: no SQL Server ODBC
    driver registered; a PASSCODE that the launcher would read back as
    something else;
  - the install: the programs in their places, the pass code file, the
    Start-menu and desktop shortcuts; then the launcher, started from the
    shortcut's target, runs its first update against the controller and
    storage fixtures with the installed pass code;
  - a newer package without PASSCODE replaces it and keeps the data, and an
    older one is refused;
  - uninstalling removes the programs and shortcuts and keeps the data.

    installer_it.py --build BUILD_DIR --launcher EXE --replacer EXE --actions DLL

The script re-executes itself inside tests/harness/isolated (root needed;
otherwise it prints SKIP and exits 77). The prefix ($HOME/.korvan/
wineprefix-installer, or $KORVAN_INSTALLER_WINEPREFIX) is made on the first
run; inside, the run sees a copy-on-write view of it, so that every run starts
from the same registry.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e" / "launcher"))
from e2e_checks import blob, check_outcome, lines_of, select_sql  # noqa: E402
from e2e_world import (LAUNCHER, LOG, MARK, NEW_LAUNCHER, PASSCODE, REPLACER, Failed, Storage, Target,  # noqa: E402
                       World, check, start_xvfb, stop_wineserver)
from scenario_drive import WINE_RUN  # noqa: E402  (e2e_world puts tests/harness on the path)

ISOLATED = ROOT / "tests" / "harness" / "isolated"
MAKE_CERTS = ROOT / "tests" / "fixtures" / "storage" / "make-certs"
BUILD_MSI = ROOT / "installer" / "build-msi"
sys.path.insert(0, str(ROOT / "tests" / "integration" / "release"))
from release_check import make_certificates  # noqa: E402

PREFIX = Path(os.environ.get("KORVAN_INSTALLER_WINEPREFIX", Path.home() / ".korvan" / "wineprefix-installer"))
ODBC_DRIVERS = "HKLM\\Software\\ODBC\\ODBCINST.INI\\ODBC Drivers"
UNINSTALL = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
NO_DRIVER = ("Korvan Zentaro needs a SQL Server ODBC driver: install Microsoft ODBC Driver 18 for SQL Server (x64)"
             " and run this setup again.")
# What wine returns is Windows' exit code cut to 8 bits: 1603 comes out as 67.
INSTALL_FAILED = 1603 & 0xFF

OLD, NEW = "2.0.0", "2.0.1"
PASS = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A"
DLL = "C:\\Korvan\\Bin\\Client\\Dll"
PRIMEIRO = blob("Primeiro.dll", 5000)


def winpath(path):
    return "Z:" + str(path).replace("/", "\\")


def host_path(windows_path):
    """A path of the prefix's C: drive outside C:\\Korvan (which is the scenario's drive)."""
    return PREFIX / "drive_c" / Path(*windows_path[3:].rstrip("\\").split("\\"))


def lnk_target(path):
    """(LocalBasePath of the LinkInfo, working folder) of a Shell Link (.lnk) file."""
    data = path.read_bytes()
    check(data[:4] == b"\x4c\0\0\0", f"{path} is not a shell link")
    flags, = struct.unpack_from("<I", data, 0x14)
    at = 0x4C
    if flags & 0x01:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & 0x02:  # HasLinkInfo
        size, _, info_flags, _, base = struct.unpack_from("<5I", data, at)
        if info_flags & 0x01:  # VolumeIDAndLocalBasePath
            target = data[at + base:data.index(b"\0", at + base)].decode("cp1252")
        at += size
    unicode = flags & 0x80
    workdir = None
    for bit in (0x04, 0x08, 0x10):  # name, relative path, working folder, in this order
        if flags & bit:
            count, = struct.unpack_from("<H", data, at)
            width = count * 2 if unicode else count
            text = data[at + 2:at + 2 + width].decode("utf-16-le" if unicode else "cp1252")
            at += 2 + width
            if bit == 0x10:
                workdir = text.rstrip("\0")  # Wine counts the terminating NUL too
    return target, workdir


class BoxCloser:
    """Closes each window titled `title` with Return, counting them."""

    def __init__(self, env, title):
        self.env, self.title, self.closed = env, title, set()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stop.is_set():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{self.title}$"],
                                   env=self.env, capture_output=True, text=True).stdout.split()
            for wid in found:
                subprocess.run(["xdotool", "key", "--window", wid, "Return"], env=self.env, capture_output=True)
                self.closed.add(wid)
            self.stop.wait(0.3)

    def close(self):
        self.stop.set()
        self.thread.join()
        return len(self.closed)


class Setup:
    """msiexec, the registry and the packages of one run."""

    def __init__(self, world, work, packages):
        self.world, self.work, self.packages = world, work, packages
        self.env = world.target.env
        self.runs = 0

    def wine(self, *args, env=None, timeout=300):
        return subprocess.run(self.world.target.command(*args), env=env or self.env, capture_output=True,
                              timeout=timeout)

    def msiexec(self, *args, ui="/qn", env=None):
        """(exit code, the verbose log, standard error) of one msiexec run."""
        self.runs += 1
        log = self.work / f"msiexec-{self.runs}.log"
        p = self.wine("msiexec", *args, ui, "/l*v", winpath(log), env=env)
        text = log.read_bytes().decode("cp1252", "replace").replace("\r\n", "\n") if log.exists() else ""
        return p.returncode, text, p.stderr.decode("utf-8", "replace")

    def install(self, version, *properties, ui="/qn", env=None):
        return self.msiexec("/i", winpath(self.packages[version]), *properties, ui=ui, env=env)

    def reg(self, *args):
        p = self.wine("reg", *args, "/reg:64")
        return p.returncode, p.stdout.decode("utf-8", "replace")

    def register_drivers(self, *names):
        """The ODBC driver list of the 64-bit registry, made exactly `names`."""
        self.reg("delete", ODBC_DRIVERS, "/f")
        for name in names:
            rc, out = self.reg("add", ODBC_DRIVERS, "/v", name, "/d", "Installed", "/f")
            check(rc == 0, f"reg add {name}: {out}")

    def registered(self):
        """The product codes that Windows Installer registered as installed."""
        return set(re.findall(r"\{[0-9A-F-]{36}\}", self.reg("query", UNINSTALL)[1].upper()))


def product_code(msi):
    out = subprocess.run(["msiinfo", "export", str(msi), "Property"], capture_output=True, text=True,
                         check=True).stdout
    return re.search(r"^ProductCode\t(\{[0-9A-F-]{36}\})", out, re.M).group(1)


def nothing_installed(setup, what):
    drive = setup.world.drive
    check(drive.read(LAUNCHER) is None and drive.read(REPLACER) is None, f"{what}: programs were left in place")
    check(not setup.registered() & set(setup.codes.values()), f"{what}: the product was registered")


# --- Installs that fail ----------------------------------------------------------

def case_without_a_driver(setup):
    """Only Windows' own "SQL Server" driver, which encrypts the login alone: the
    install stops at its launch condition and says which driver to install.
    Wine's msi shows a launch condition's message in a box and never logs it
    (Windows logs it under /qn too), so this runs with the basic interface and
    reads the box's text from Wine's message-box trace."""
    setup.register_drivers("SQL Server")
    env = dict(setup.env, WINEDEBUG="-all,+msgbox")
    closer = BoxCloser(env, "Install Failed")
    try:
        rc, log, err = setup.install(OLD, "PASSCODE=" + PASS, ui="/qb", env=env)
    finally:
        boxes = closer.close()
    check(rc == INSTALL_FAILED, f"exit code {rc}, expected 1603 (as 8 bits: {INSTALL_FAILED})")
    shown = re.findall(r'MSGBOX_OnInit L"(.*)"', err)
    check(shown == [NO_DRIVER] and boxes == 1, f"boxes closed {boxes}, texts shown {shown}")
    # 1 is success; Wine writes 0 for a failure where Windows writes 3.
    check(re.search(r"Action ended .*: LaunchConditions\. Return value [^1]", log), "LaunchConditions did not fail")
    nothing_installed(setup, "no driver")


REFUSED = [
    ("a line feed", PASS + "\nX", "contains a line break"),
    ("a carriage return", "PC\r" + PASS, "contains a line break"),
    ("a character the ANSI code page lacks", PASS + "\u4e2d", "cannot hold"),
    ("a start the launcher takes for a byte-order mark", "\u00ff\u00fe" + PASS, "byte-order mark"),
]


def case_refused_pass_codes(setup):
    """Each refused with its reason in the log; the install is rolled back and
    the pass code file that was there is kept as it was."""
    setup.register_drivers("FreeTDS")
    before = b"PC-BEFORE\r\n"
    setup.world.drive.put(PASSCODE, before)
    for name, value, reason in REFUSED:
        rc, log, _ = setup.install(OLD, "PASSCODE=" + value)
        check(rc == INSTALL_FAILED, f"{name}: exit code {rc}")
        said = [line for line in log.splitlines() if line.startswith("Korvan Zentaro setup: PASSCODE refused")]
        check(len(said) == 1 and reason in said[0], f"{name}: the log says {said}")
        check(setup.world.drive.read(PASSCODE) == before, f"{name}: the pass code file changed")
        nothing_installed(setup, name)
    setup.world.drive.path(PASSCODE).unlink()


# --- Install, first update, upgrade, uninstall -------------------------------------

def case_install_update_upgrade_uninstall(setup, launcher_exe, replacer_exe):
    world, drive = setup.world, setup.world.drive
    setup.register_drivers("FreeTDS")
    rc, log, _ = setup.install(OLD, "PASSCODE=" + PASS)
    check(rc == 0, f"install: exit code {rc}\n{log[-3000:]}")
    check(drive.read(LAUNCHER) == launcher_exe.read_bytes(), f"{LAUNCHER} is not the build's launcher")
    check(drive.read(REPLACER) == replacer_exe.read_bytes(), f"{REPLACER} is not the build's replacer")
    # With a new launcher waiting beside the replacer the launcher hands over at every start.
    check(drive.read(NEW_LAUNCHER) is None, f"{NEW_LAUNCHER} was installed")
    check(drive.read(PASSCODE) == PASS.encode() + b"\r\n", f"pass code file {drive.read(PASSCODE)!r}")
    check(setup.codes[OLD] in setup.registered(), "the product is not registered")

    # Where this Windows Installer put the shortcuts: a per-machine install on
    # Windows resolves these to the all-users folders; Wine's to the user's.
    folders = dict(re.findall(r"Property\(S\): (ProgramMenuFolder|DesktopFolder) = (.+)", log))
    check(set(folders) == {"ProgramMenuFolder", "DesktopFolder"}, f"folders in the log: {folders}")
    links = [host_path(folder) / "Korvan Zentaro.lnk" for folder in folders.values()]
    for link in links:
        check(link.is_file(), f"no shortcut {link}")
        target, workdir = lnk_target(link)
        check(target == LAUNCHER and (workdir or "").rstrip("\\") == "C:\\Korvan\\Bin",
              f"{link.name} in {link.parent} starts {target!r} in {workdir!r}")
    print(f"   shortcuts in {', '.join(folders.values())} start {target} in {workdir}")

    # The launcher from the shortcut's target: its first update, with the login
    # that the installed pass code finds. The driver list is emptied first, to
    # see whether Wine's odbc32 fills it from unixODBC's when the launcher loads it.
    setup.reg("delete", ODBC_DRIVERS, "/f")
    world.start_db(logins=[(7, PASS), (8, "PC-8")], folders=[DLL], rows=[(5, 7, f"{DLL}\\Primeiro.dll")])
    world.storage.lay({"Primeiro.dll": PRIMEIRO})
    world.launcher = target
    res = world.run()
    check_outcome(world, res, dict(
        lines=lines_of("Korvan Zentaro.", "Conectando ao Controller", "Controller Conectado",
                       f"Baixando {DLL}\\Primeiro.dll", "Download Completo."),
        sql=[f"Select Id from Login where PassCode = N'{PASS}'", "Select * from Diretorios", select_sql(0, 7)],
        files={f"{DLL}\\Primeiro.dll": PRIMEIRO}, mark=b"5\r\n", client=True))
    listed = "FreeTDS" in setup.reg("query", ODBC_DRIVERS)[1]
    print(f"   first update done; Wine's odbc32 listed FreeTDS in the registry on loading: {'yes' if listed else 'no'}")
    world.stop_db()

    # A newer package without PASSCODE: the old product goes, the data stays.
    setup.register_drivers("ODBC Driver 18 for SQL Server")
    rc, log, _ = setup.install(NEW)
    check(rc == 0, f"upgrade: exit code {rc}\n{log[-3000:]}")
    products = setup.registered()
    check(setup.codes[NEW] in products and setup.codes[OLD] not in products, f"registered after the upgrade: {products}")
    check(drive.read(LAUNCHER) == launcher_exe.read_bytes(), "the launcher is gone after the upgrade")
    kept = {PASSCODE: PASS.encode() + b"\r\n", MARK: b"5\r\n", f"{DLL}\\Primeiro.dll": PRIMEIRO}
    for path, data in kept.items():
        check(drive.read(path) == data, f"upgrade: {path} holds {drive.read(path)!r:.60}")
    rc, _, _ = setup.install(OLD, "PASSCODE=PC-OLDER")
    check(rc == INSTALL_FAILED and setup.codes[NEW] in setup.registered(), f"an older package: exit code {rc}")
    check(drive.read(PASSCODE) == PASS.encode() + b"\r\n", "the refused older package wrote its pass code")

    # Uninstalling: programs and shortcuts go, data stays.
    rc, log, _ = setup.msiexec("/x", setup.codes[NEW])
    check(rc == 0, f"uninstall: exit code {rc}\n{log[-3000:]}")
    for path in (LAUNCHER, REPLACER):
        check(drive.read(path) is None, f"uninstall left {path}")
    for link in links:
        check(not link.exists(), f"uninstall left {link}")
    check(setup.codes[NEW] not in setup.registered(), "the product is still registered")
    for path, data in kept.items():
        check(drive.read(path) == data, f"uninstall: {path} holds {drive.read(path)!r:.60}")
    check(drive.read(LOG), "uninstall removed the launcher's log")


# --- Running ---------------------------------------------------------------------

def run_inside(args):
    target = Target("windows", args.build)
    target.env["WINEPREFIX"] = str(PREFIX)
    target.env["WINEDLLOVERRIDES"] = "mscoree,mshtml,winemenubuilder.exe="
    work = Path(args.work)
    packages = {v: work / f"KorvanZentaro-{v}.msi" for v in (OLD, NEW)}
    storage = Storage(work)
    xvfb = start_xvfb(target)
    world = World(target, storage, work)
    setup = Setup(world, work, packages)
    setup.codes = {v: product_code(p) for v, p in packages.items()}
    cases = [("refused without an SQL Server ODBC driver", lambda: case_without_a_driver(setup)),
             ("pass codes refused", lambda: case_refused_pass_codes(setup)),
             ("install, first update, upgrade, uninstall",
              lambda: case_install_update_upgrade_uninstall(setup, Path(args.launcher), Path(args.replacer)))]
    passed = failed = 0
    try:
        for name, case in cases:
            started = time.time()
            try:
                case()
                passed += 1
                print(f"PASS {name} ({time.time() - started:.1f} s)", flush=True)
            except (Failed, subprocess.TimeoutExpired) as e:
                failed += 1
                print(f"FAIL {name}: {e}", flush=True)
    finally:
        world.close()
        storage.close()
        xvfb.terminate()
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


def prepare_prefix(env):
    """Makes the test's prefix once. Wine links the user's Desktop and other
    shell folders to $HOME: a shortcut made there would land outside the
    prefix, so they become folders of the prefix's own."""
    subprocess.run([str(WINE_RUN), "cmd", "/c", "exit"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    stop_wineserver(env)
    for folder in (PREFIX / "drive_c" / "users").glob("*/*"):
        if folder.is_symlink():
            folder.unlink()
            folder.mkdir()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--replacer", required=True)
    ap.add_argument("--actions", required=True)
    ap.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--work", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.inside:
        return run_inside(args)

    if os.geteuid() != 0:
        print("SKIP: the installer test needs root for an isolated network")
        return 77
    env = dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
    with tempfile.TemporaryDirectory(prefix="korvan-installer-") as work:
        # The programs as they ship: stripped and signed by the release step,
        # with a throw-away certificate.
        bin_dir = Path(work) / "bin"
        pfx, password = make_certificates(Path(work))
        p = subprocess.run([str(ROOT / "scripts" / "release"), "--build", args.build, "--no-build", "--no-msi",
                            "--out", str(bin_dir), "--pfx", str(pfx), "--ca", f"{work}/ca.pem"],
                           capture_output=True, text=True, env=dict(os.environ, KORVAN_CODESIGN_PASSWORD=password))
        if p.returncode != 0:
            print(f"FAIL scripts/release:\n{p.stdout}{p.stderr}")
            return 1
        print(p.stdout.strip())
        args.launcher, args.replacer = str(bin_dir / "KorvanZentaro.exe"), str(bin_dir / "KorvanReplacer.exe")
        for version in (OLD, NEW):
            p = subprocess.run([str(BUILD_MSI), "--bin", str(bin_dir), "--version", version, "--actions",
                                args.actions, "--out", f"{work}/KorvanZentaro-{version}.msi"],
                               capture_output=True, text=True)
            if p.returncode != 0:
                print(f"FAIL build-msi --version {version}:\n{p.stderr}")
                return 1
        subprocess.run([str(MAKE_CERTS), f"{work}/certs"], check=True, stdout=subprocess.DEVNULL)
        prepare_prefix(env)
        cmd = [str(ISOLATED), "--ca", f"{work}/certs/ca.pem", "--", "/usr/bin/python3", str(Path(__file__).resolve()),
               "--inside", "--work", work, "--build", args.build, "--launcher", args.launcher, "--replacer",
               args.replacer, "--actions", args.actions]
        return subprocess.run(cmd, env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
