#!/usr/bin/python3
"""What a Windows machine needs to start each shipped program, read from the
programs themselves: every DLL they import (directly or delay-loaded) must be
one that Windows carries, and each must say the build's version in its version
resource. Wine is no judge of the first: it ships DLLs that Windows lacks
(zlib1.dll among them), so a program that imports one runs under Wine and
fails to start on Windows.

The allowed DLLs are part of every x64 Windows 10 and 11 and Windows Server
2016 and later (all of them were there already in Windows 7 SP1); the
programs' manifests name the same systems.

Usage: check_programs.py --version 2.0.0.0 [--run-version] PROGRAM.exe...
(--run-version: also start each console program with --version under Wine
and compare what it prints.)
"""
import argparse
import subprocess
import sys
from pathlib import Path

import pefile

SYSTEM_DLLS = {
    name.lower()
    for name in (
        "kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "comdlg32.dll", "shell32.dll",
        "shlwapi.dll", "ole32.dll", "oleaut32.dll", "advapi32.dll", "winhttp.dll", "ws2_32.dll",
        "bcrypt.dll", "crypt32.dll", "odbc32.dll", "msvcrt.dll", "version.dll", "msi.dll",
        "secur32.dll", "iphlpapi.dll", "userenv.dll", "ntdll.dll",
    )
}
HERE = Path(__file__).resolve().parent
WINE_RUN = HERE.parents[1] / "harness" / "wine-run"


def imported_dlls(pe):
    names = []
    for attr in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
        for entry in getattr(pe, attr, []):
            names.append(entry.dll.decode("ascii", "replace"))
    return names


def version_strings(pe):
    """(fixed file version, fixed product version, {string: value})."""
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return None, None, {}
    fixed = pe.VS_FIXEDFILEINFO[0]

    def four(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode()] = value.decode()
    return (four(fixed.FileVersionMS, fixed.FileVersionLS), four(fixed.ProductVersionMS, fixed.ProductVersionLS),
            strings)


def check_program(path, version):
    problems = []
    pe = pefile.PE(str(path), fast_load=False)
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
        problems.append("not an x86-64 program")
    foreign = [dll for dll in imported_dlls(pe) if dll.lower() not in SYSTEM_DLLS]
    if foreign:
        problems.append("imports DLLs that Windows does not carry: " + ", ".join(sorted(set(foreign))))
    file_version, product_version, strings = version_strings(pe)
    if file_version is None:
        problems.append("carries no version resource")
    else:
        seen = {
            "fixed file version": file_version,
            "fixed product version": product_version,
            "FileVersion": strings.get("FileVersion"),
            "ProductVersion": strings.get("ProductVersion"),
        }
        for what, value in seen.items():
            if value != version:
                problems.append(f"{what} is {value!r}, not {version!r}")
        if strings.get("OriginalFilename", "").lower() != path.name.lower():
            problems.append(f"OriginalFilename is {strings.get('OriginalFilename')!r}, not {path.name!r}")
    console = pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]
    pe.close()
    return problems, console


def printed_version(path):
    run = subprocess.run([str(WINE_RUN), str(path), "--version"], capture_output=True, timeout=300)
    return run.returncode, run.stdout.decode("utf-8", "replace").strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--run-version", action="store_true")
    parser.add_argument("programs", nargs="+", type=Path)
    args = parser.parse_args()
    failed = False
    for path in args.programs:
        problems, console = check_program(path, args.version)
        if args.run_version and console:
            rc, out = printed_version(path)
            print(f"     {path.name} --version: rc {rc}, {out!r}")
            if rc != 0 or not out.endswith(" " + args.version):
                problems.append(f"--version does not print a line ending in {args.version!r}")
        print(f"{'FAIL' if problems else 'ok  '} {path}")
        for problem in problems:
            print(f"       {problem}")
        failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
