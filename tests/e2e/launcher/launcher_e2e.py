#!/usr/bin/python3
"""Whole-program scenarios of the launcher: each runs the real binary on a
fresh installation drive, against the database fixture as the controller and
the storage stand-in as the bucket, and checks what it left behind.

    launcher_e2e.py --target linux|windows --build BUILD_DIR [-k NAME] [--shot FILE]

The script re-executes itself inside tests/harness/isolated (root needed;
otherwise it prints SKIP and exits 77) and starts both fixtures there. Linux
runs the native build with KORVAN_DRIVE_C pointing at the scenario's drive;
Windows runs the .exe under Wine and Xvfb in a prefix of its own whose
C:\\Korvan is the scenario's folder, a core subset of the table only.
"""
import argparse
from datetime import datetime
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_world import (CLIENT, LAUNCHER, LOG, MARK, NEW_LAUNCHER, PASSCODE, REPLACER, ROOT, Failed,  # noqa: E402
                       Storage, Target, World, check, start_xvfb, stop_wineserver)
from e2e_checks import (LINK_QUESTION, SCREEN, baixando, blob, check_outcome, check_splash_window, describe,  # noqa: E402
                        lines_of, login_sql, select_sql, zip_of)
from e2e_trace import check_durable_before, strace_prefix  # noqa: E402

ISOLATED = ROOT / "tests" / "harness" / "isolated"
MAKE_CERTS = ROOT / "tests" / "fixtures" / "storage" / "make-certs"

DLL = "C:\\Korvan\\Bin\\Client\\Dll"
ANY = re.compile(r".+", re.S)


# --- The table ---------------------------------------------------------------
#
# Each scenario: the controller (`logins` (Id, PassCode), `folders`, `rows`
# (Id, Id_Login, NomeArquivo), `extra_sql`, `db_control`; `db: False` for a
# controller that is down), the bucket (`objects` key -> bytes, `faults`),
# the drive before the run (`drive` path -> bytes, None for a folder;
# `passcode`, `mark` as file bytes), the launcher's place (`launcher`), and
# `expect`: progress log, files, mark, statements, objects requested, client
# and replacer starts. `then(world, result)` runs further steps.

PACOTE = zip_of({"a.dll": blob("a.dll new"), "sub/b.txt": blob("b.txt new", 300)})
RELATORIO = blob("Relatorio.dll new")
OUTRA = blob("Outra.dll new")

ROAD = dict(
    logins=[(7, "PC-7"), (8, "PC-8")],
    folders=[DLL, "C:\\Korvan\\Bin\\Client\\Downloads"],
    rows=[(40, 0, "C:\\Korvan\\Bin\\Velho.dll"), (42, 0, f"{DLL}\\Pacote.zip"), (43, 7, f"{DLL}\\Relatorio.dll"),
          (44, 8, "C:\\Korvan\\Bin\\Outra.dll")],
    objects={"Pacote.zip": PACOTE, "Relatorio.dll": RELATORIO, "Outra.dll": OUTRA, "Velho.dll": b"old"},
    passcode=b"PC-7\r\n",
    mark=b"41\r\n",
    drive={f"{DLL}\\a.dll": blob("a.dll old")},
    expect=dict(
        lines=lines_of("Korvan Zentaro.", "Conectando ao Controller", "Controller Conectado",
                       f"Baixando {DLL}\\Pacote.zip", f"Extraindo arquivo {DLL}\\Pacote.zip",
                       f"Baixando {DLL}\\Relatorio.dll", "Download Completo."),
        files={f"{DLL}\\a.dll": blob("a.dll new"), f"{DLL}\\sub\\b.txt": blob("b.txt new", 300),
               f"{DLL}\\Pacote.zip": None, f"{DLL}\\Relatorio.dll": RELATORIO, "C:\\Korvan\\Bin\\Outra.dll": None,
               "C:\\Korvan\\Bin\\Velho.dll": None, "C:\\Korvan\\Bin\\Client\\LogoKorvan.Bmp": re.compile(b"BM.{3932212}", re.S)},
        mark=b"43\r\n",
        sql=[login_sql("PC-7"), "Select * from Diretorios", select_sql(41, 7)],
        requests=[("Pacote.zip", 200), ("Relatorio.dll", 200)],
        client=True, replacer=None),
)


def then_road(world, res):
    # The client is started after the closing pause of 300 ms.
    at = {k: datetime.strptime(s, "%Y-%m-%d %H:%M:%S.%f") for (k, t), s in zip(res.log, res.stamps)
          if (k, t) in (("line", "Download Completo."), ("client", CLIENT))}
    check(len(at) == 2, f"no closing line or client record in {res.log}")
    pause = (at["client"] - at["line"]).total_seconds()
    check(pause >= 0.3, f"the client was started {pause:.3f} s after the last line, not after 300 ms")
    check(world.drive.path("C:\\Korvan\\Bin\\Client\\Downloads").is_dir(), "a listed folder was not created")
    # The next start finds nothing new.
    again = world.run()
    check_outcome(world, again, dict(
        lines=lines_of("Korvan Zentaro.", "Conectando ao Controller", "Controller Conectado",
                       "Nenhum novo arquivo para Download.", "Download Completo."),
        sql=[login_sql("PC-7"), "Select * from Diretorios", select_sql(43, 7)],
        requests=[], mark=b"43\r\n", client=True))


CONNECT_FAIL = re.compile(r".+")

SCENARIOS = {}


def scenario(name, targets=("linux",), **plan):
    SCENARIOS[name] = dict(targets=targets, **plan)


scenario("road_of_one_update", targets=("linux", "windows"), then=then_road, **ROAD)

scenario("controller_down", targets=("linux", "windows"), db=False,
         mark=b"41\r\n", passcode=b"PC-7\r\n",
         expect=dict(lines=[("line", "Korvan Zentaro."), ("line", "Conectando ao Controller"), ("message", ANY),
                            ("red", re.compile(r"Conectando ao Controller - .+")), ("line", "Download Completo.")],
                     mark=b"41\r\n", client=True, requests=[]))


def hold_then_allow(world):
    world.db.set_control({})


scenario("controller_refuses_once_then_folder_query_connects", db_control={"refuse_logins": True},
         hold=hold_then_allow, passcode=b"PC-7\r\n", logins=[(7, "PC-7")],
         rows=[(1, 0, "C:\\Korvan\\Bin\\Todos.dll"), (2, 7, "C:\\Korvan\\Bin\\So7.dll")],
         objects={"Todos.dll": b"all", "So7.dll": b"seven"},
         expect=dict(lines=[("line", "Korvan Zentaro."), ("line", "Conectando ao Controller"), ("message", ANY),
                            ("red", re.compile(r"Conectando ao Controller - .+")),
                            ("line", "Baixando C:\\Korvan\\Bin\\Todos.dll"), ("line", "Download Completo.")],
                     # The lookup never ran: login id 0, rows for all only.
                     sql=["Select * from Diretorios", select_sql(0, 0)], logins=2,
                     files={"C:\\Korvan\\Bin\\Todos.dll": b"all", "C:\\Korvan\\Bin\\So7.dll": None},
                     mark=b"1\r\n", client=True))

scenario("login_lookup_fails", targets=("linux", "windows"), passcode=b"PC-7\r\n", extra_sql=["DROP TABLE Login"],
         rows=[(1, 0, "C:\\Korvan\\Bin\\Todos.dll"), (2, 7, "C:\\Korvan\\Bin\\So7.dll")],
         objects={"Todos.dll": b"all", "So7.dll": b"seven"},
         expect=dict(lines=[("line", "Korvan Zentaro."), ("line", "Conectando ao Controller"),
                            ("line", "Controller Conectado"), ("red", re.compile(r"Controller Conectado - .*Login.*")),
                            ("line", "Baixando C:\\Korvan\\Bin\\Todos.dll"), ("line", "Download Completo.")],
                     sql=[login_sql("PC-7"), "Select * from Diretorios", select_sql(0, 0)],
                     files={"C:\\Korvan\\Bin\\Todos.dll": b"all", "C:\\Korvan\\Bin\\So7.dll": None},
                     mark=b"1\r\n", client=True))

NORMAL_HEAD = lines_of("Korvan Zentaro.", "Conectando ao Controller", "Controller Conectado")

scenario("pass_code_without_login_row", passcode=b"PC-9\r\n", logins=[(7, "PC-7")],
         rows=[(1, 0, "C:\\Korvan\\Bin\\Todos.dll"), (2, 7, "C:\\Korvan\\Bin\\So7.dll")],
         objects={"Todos.dll": b"all", "So7.dll": b"seven"},
         expect=dict(lines=NORMAL_HEAD + lines_of("Baixando C:\\Korvan\\Bin\\Todos.dll", "Download Completo."),
                     sql=[login_sql("PC-9"), "Select * from Diretorios", select_sql(0, 0)],
                     mark=b"1\r\n", client=True))

scenario("targeting_without_pass_code", logins=[(7, "PC-7")],
         rows=[(1, 7, "C:\\Korvan\\Bin\\So7.dll"), (2, 0, "C:\\Korvan\\Bin\\Todos.dll")],
         objects={"Todos.dll": b"all", "So7.dll": b"seven"},
         expect=dict(lines=NORMAL_HEAD + lines_of("Baixando C:\\Korvan\\Bin\\Todos.dll", "Download Completo."),
                     sql=["Select * from Diretorios", select_sql(0, 0)],
                     files={"C:\\Korvan\\Bin\\Todos.dll": b"all", "C:\\Korvan\\Bin\\So7.dll": None},
                     mark=b"2\r\n", requests=[("Todos.dll", 200)], client=True))

def then_bound(world, res):
    # The pass code travelled apart from the statement's text.
    check(res.rpc == ["Select Id from Login where PassCode = @P1"], f"statements as sent: {res.rpc}")


scenario("pass_code_with_a_quote", targets=("linux", "windows"), then=then_bound, passcode=b"O'Brien 7\r\nsecond line\r\n", logins=[(7, "O'Brien 7"), (8, "O")],
         rows=[(1, 8, "C:\\Korvan\\Bin\\So8.dll"), (2, 7, "C:\\Korvan\\Bin\\So7.dll")],
         objects={"So8.dll": b"eight", "So7.dll": b"seven"},
         expect=dict(lines=NORMAL_HEAD + lines_of("Baixando C:\\Korvan\\Bin\\So7.dll", "Download Completo."),
                     sql=[login_sql("O'Brien 7"), "Select * from Diretorios",
                          select_sql(0, 7)],
                     files={"C:\\Korvan\\Bin\\So7.dll": b"seven", "C:\\Korvan\\Bin\\So8.dll": None},
                     mark=b"2\r\n", client=True))

scenario("empty_folder_row_ends_the_run", folders=["C:\\Korvan\\Extra", ""], mark=b"5\r\n",
         rows=[(6, 0, "C:\\Korvan\\Bin\\Todos.dll")], objects={"Todos.dll": b"all"},
         expect=dict(lines=NORMAL_HEAD + lines_of("Download Completo."),
                     sql=["Select * from Diretorios"], requests=[], mark=b"5\r\n", client=True))

scenario("folder_that_cannot_be_created", folders=["C:\\Korvan\\Bloq\\Sub", "C:\\Korvan\\Ok"],
         drive={"C:\\Korvan\\Bloq": b"a file where a folder should be"},
         rows=[(1, 0, "C:\\Korvan\\Ok\\Um.dll"), (2, 0, "C:\\Korvan\\Bloq\\Sub\\Dois.dll"),
               (3, 0, "C:\\Korvan\\Ok\\Tres.dll")],
         objects={"Um.dll": b"one", "Dois.dll": b"two", "Tres.dll": b"three"},
         expect=dict(lines=NORMAL_HEAD + lines_of("Baixando C:\\Korvan\\Ok\\Um.dll",
                                                  "Baixando C:\\Korvan\\Bloq\\Sub\\Dois.dll", "Download Completo."),
                     files={"C:\\Korvan\\Ok\\Um.dll": b"one", "C:\\Korvan\\Ok\\Tres.dll": None},
                     mark=b"1\r\n", client=True))

scenario("fetch_status_other_than_200", targets=("linux", "windows"), folders=[DLL],
         rows=[(1, 0, f"{DLL}\\Falta.dll"), (2, 0, f"{DLL}\\Erro.dll"), (3, 0, f"{DLL}\\Velho.ZIP"),
               (4, 0, f"{DLL}\\Fim.dll")],
         # Refused for the object itself: passed over like a missing one.
         objects={"Erro.dll": b"x", "Fim.dll": b"end"},
         faults={"Erro.dll": {"fault": "error", "status": 403, "code": "AccessDenied"}},
         # An older archive at the path: it must not be unpacked in place of the one that failed.
         drive={f"{DLL}\\Velho.ZIP": zip_of({"velho.txt": b"stale"}), f"{DLL}\\Falta.dll": b"kept?"},
         expect=dict(lines=NORMAL_HEAD + [
             ("line", f"Baixando {DLL}\\Falta.dll"), ("message", "Not Found"),
             ("line", f"Baixando {DLL}\\Erro.dll"), ("message", "Forbidden"),
             ("line", f"Baixando {DLL}\\Velho.ZIP"), ("message", "Not Found"),
             ("line", f"Extraindo arquivo {DLL}\\Velho.ZIP"),
             ("red", re.compile(re.escape(f"Extraindo arquivo {DLL}\\Velho.ZIP") + r'Cannot open file ".+"\. .+')),
             ("line", f"Baixando {DLL}\\Fim.dll"), ("line", "Download Completo.")],
             # A failed fetch leaves the file that was there.
             files={f"{DLL}\\velho.txt": None, f"{DLL}\\Velho.ZIP": None, f"{DLL}\\Fim.dll": b"end",
                    f"{DLL}\\Falta.dll": b"kept?"},
             requests=[("Falta.dll", 404), ("Erro.dll", 403), ("Velho.ZIP", 404), ("Fim.dll", 200)],
             mark=b"4\r\n", client=True))

# A failing or busy storage says nothing of the object: the run ends there and
# the next one fetches the row again, instead of passing it over for good.
OLD_ZIP = zip_of({"e.txt": b"old"})
for status, code, reason in ((500, "InternalError", "Internal Server Error"),
                             (403, "RequestTimeTooSkewed", "Forbidden")):
    scenario(f"fetch_status_{status}_{code}_left_for_the_next_run", targets=("linux", "windows"), folders=[DLL],
             rows=[(1, 0, f"{DLL}\\Um.dll"), (2, 0, f"{DLL}\\Erro.ZIP"), (3, 0, f"{DLL}\\Tres.dll")],
             objects={"Um.dll": b"one", "Erro.ZIP": zip_of({"e.txt": b"new"}), "Tres.dll": b"three"},
             faults={"Erro.ZIP": {"fault": "error", "status": status, "code": code}},
             drive={f"{DLL}\\Erro.ZIP": OLD_ZIP},
             expect=dict(lines=NORMAL_HEAD + [
                 ("line", f"Baixando {DLL}\\Um.dll"), ("line", f"Baixando {DLL}\\Erro.ZIP"), ("message", reason),
                 ("line", "Download Completo.")],
                 files={f"{DLL}\\Um.dll": b"one", f"{DLL}\\Erro.ZIP": OLD_ZIP,
                        f"{DLL}\\e.txt": None, f"{DLL}\\Tres.dll": None},
                 requests=[("Um.dll", 200), ("Erro.ZIP", status)], requests_ahead=["Tres.dll"],
                 mark=b"1\r\n", client=True))

# Bytes that are not the object's (one byte flipped on the way) are never put
# in place: the line turns red and the row stays for the next run.
scenario("corrupt_download_left_for_the_next_run", targets=("linux", "windows"), folders=[DLL],
         rows=[(1, 0, f"{DLL}\\Um.dll"), (2, 0, f"{DLL}\\Torto.dll"), (3, 0, f"{DLL}\\Tres.dll")],
         objects={"Um.dll": b"one", "Torto.dll": blob("Torto new", 100_000), "Tres.dll": b"three"},
         faults={"Torto.dll": {"fault": "flip", "at": 1234}},
         drive={f"{DLL}\\Torto.dll": b"old"},
         expect=dict(lines=NORMAL_HEAD + [
             ("line", f"Baixando {DLL}\\Um.dll"), ("line", f"Baixando {DLL}\\Torto.dll"),
             ("red", f"Baixando {DLL}\\Torto.dll - O arquivo baixado está corrupto."),
             ("line", "Download Completo.")],
             log=[("caught", re.compile(r"The downloaded body does not match its MD5: expected \w+, received \w+"))],
             files={f"{DLL}\\Um.dll": b"one", f"{DLL}\\Torto.dll": b"old"},
             mark=b"1\r\n", client=True))

def then_noted_once(world, res):
    notes = [t for k, t in res.log if k == "note"]
    check(len(notes) == 1, f"the unchecked download was noted {len(notes)} times: {notes}")


# A multipart ETag with no checksum says nothing of the bytes: the file is put
# in place as before, and the log says once that it could not be checked.
scenario("multipart_etag_taken_and_noted_once", targets=("linux", "windows"), folders=[DLL],
         rows=[(1, 0, f"{DLL}\\Partes.dll")], objects={"Partes.dll": blob("Partes", 300_000)},
         faults={"Partes.dll": {"multipart": 3}},
         expect=dict(lines=NORMAL_HEAD + lines_of(f"Baixando {DLL}\\Partes.dll", "Download Completo."),
                     log=[("note", re.compile(r".*Partes\.dll cannot be checked: multipart ETag \"[0-9a-f]{32}-3\""
                                              r" and no checksum"))],
                     files={f"{DLL}\\Partes.dll": blob("Partes", 300_000)}, mark=b"1\r\n", client=True),
         then=then_noted_once)


# --- Large downloads cut short ----------------------------------------------------

BIG = 32 << 20
# What a kill can cost twice: bytes received but not yet on record (the engine
# records every 4 MiB) and what the two ends' socket buffers held (under 4 MiB).
BLOCK = 8 << 20


def big_blob(tag, size):
    return tag.encode() + b":" + random.Random(tag).randbytes(size)


def scenario_large_download_resumes(world):
    """A 32 MiB object cut at 60 %: fetched again within the run from where it
    stopped; when every attempt is cut, the next run asks for the rest only,
    or takes the whole object when it changed or the range was ignored."""
    path = f"{DLL}\\Grande.bin"
    scratch, record = world.drive.path(path + ".1.~kz"), world.drive.path(path + ".1.~kr")
    cut_always = {"fault": "reset", "after_bytes": BIG * 6 // 10}
    cases = [("cut once, resumed within the run", dict(cut_always, times=1), None),
             ("cut every time, the next run asks for the rest", cut_always, "rest"),
             ("cut every time, the object changed before the next run", cut_always, "changed"),
             ("cut every time, the next answer ignores the range", cut_always, "ignored"),
             ("cut every time, the object emptied before the next run", cut_always, "emptied")]
    world.start_db(folders=[DLL], rows=[(1, 0, path)])
    old, new = big_blob("Grande v1", BIG), big_blob("Grande v2", BIG - 12345)
    size = len(old)
    for name, cue, then in cases:
        world.storage.lay({"Grande.bin": old, "Grande2.bin": new}, {"Grande.bin": cue})
        for p in (world.drive.path(path), scratch, record, world.drive.path(MARK)):
            if p.exists():
                p.unlink()
        res = world.run()
        sent = world.storage.sent()
        ranges = [r.get("range") for r in sent]
        check(ranges[0] is None and all(r and r.startswith("bytes=") for r in ranges[1:]),
              f"{name}: ranges asked {ranges}")
        check(all(r["status"] == 206 for r in sent[1:]), f"{name}: answers {sent}")
        starts = [0] + [int(r[6:-1]) for r in ranges[1:]]
        check(all(a < b <= a + r["sent"] for a, b, r in zip(starts, starts[1:], sent)),
              f"{name}: a range does not start where the bytes received before it end: {starts}, {sent}")
        if then is None:
            check(len(sent) == 2, f"{name}: {len(sent)} requests")
            check(world.drive.read(path) == old, f"{name}: the file is not whole")
            check(world.drive.read(MARK) == b"1\r\n", f"{name}: mark {world.drive.read(MARK)!r}")
            check(sum(r["sent"] for r in sent) <= size + BLOCK, f"{name}: sent {sent}")
            check(not scratch.exists() and not record.exists(), f"{name}: scratch or record left")
            continue
        check(len(sent) == 3, f"{name}: {len(sent)} requests in the first run")
        check(world.drive.read(path) is None and world.drive.read(MARK) != b"1\r\n", f"{name}: row done after cuts")
        kept = scratch.stat().st_size if scratch.exists() else 0
        check(record.exists() and size * 6 // 10 <= kept < size, f"{name}: kept {kept} bytes, record {record.exists()}")
        if then == "changed":
            (world.storage.root / "Grande.bin").write_bytes(new)
        if then == "emptied":
            (world.storage.root / "Grande.bin").write_bytes(b"")
        world.storage.set_faults({"Grande.bin": {"ignore_range": True}} if then == "ignored" else {})
        res = world.run()
        again = world.storage.sent()
        expected = {"changed": new, "emptied": b""}.get(then, old)
        check(world.drive.read(path) == expected, f"{name}: the file is not the object")
        check(world.drive.read(MARK) == b"1\r\n", f"{name}: mark {world.drive.read(MARK)!r}")
        check(not scratch.exists() and not record.exists(), f"{name}: scratch or record left")
        if then == "rest":
            check([(r["range"], r["status"], r["sent"]) for r in again] == [(f"bytes={kept}-", 206, size - kept)],
                  f"{name}: second run {again}")
        elif then in ("changed", "emptied"):
            check(res.requests == [("Grande.bin", 412), ("Grande.bin", 200)], f"{name}: {res.requests}")
            check([(r["range"], r["status"]) for r in again] == [(None, 200)], f"{name}: second run {again}")
        else:
            check([(r["range"], r["status"], r["sent"]) for r in again] == [(f"bytes={kept}-", 200, size)],
                  f"{name}: second run {again}")
        print(f"   {name}: kept {kept} of {size}; second run {[(r['range'], r['status'], r['sent']) for r in again]}")


scenario("large_download_cut_short_resumes", targets=("linux", "windows"), run=scenario_large_download_resumes)


# Nothing is stored for a status other than 200, so a missing folder does not stop the run there.
scenario("fetch_status_into_a_missing_folder", folders=[DLL],
         rows=[(1, 0, "C:\\Korvan\\NaoExiste\\Falta.dll"), (2, 0, f"{DLL}\\Dois.dll")],
         objects={"Dois.dll": b"two"},
         expect=dict(lines=NORMAL_HEAD + [
             ("line", "Baixando C:\\Korvan\\NaoExiste\\Falta.dll"), ("message", "Not Found"),
             ("line", f"Baixando {DLL}\\Dois.dll"), ("line", "Download Completo.")],
             files={"C:\\Korvan\\NaoExiste": None, f"{DLL}\\Dois.dll": b"two"},
             mark=b"2\r\n", client=True))

scenario("fetch_raises_keeps_old_file", targets=("linux", "windows"), folders=[DLL],
         rows=[(1, 0, f"{DLL}\\Um.dll"), (2, 0, f"{DLL}\\Corte.dll"), (3, 0, f"{DLL}\\Tres.dll")],
         objects={"Um.dll": b"one", "Corte.dll": blob("Corte new", 200_000), "Tres.dll": b"three"},
         faults={"Corte.dll": {"fault": "reset", "after_bytes": 50_000}},
         drive={f"{DLL}\\Corte.dll": blob("Corte old", 100_000)},
         expect=dict(lines=NORMAL_HEAD + lines_of(f"Baixando {DLL}\\Um.dll", f"Baixando {DLL}\\Corte.dll",
                                                  "Download Completo."),
                     files={f"{DLL}\\Um.dll": b"one", f"{DLL}\\Corte.dll": blob("Corte old", 100_000),
                            f"{DLL}\\Tres.dll": None},
                     mark=b"1\r\n", client=True))

scenario("writing_the_file_fails", targets=("linux", "windows"), folders=[DLL],
         rows=[(1, 0, f"{DLL}\\Um.dll"), (2, 0, "C:\\Korvan\\NaoExiste\\Dois.dll"), (3, 0, f"{DLL}\\Tres.dll")],
         objects={"Um.dll": b"one", "Dois.dll": b"two", "Tres.dll": b"three"},
         expect=dict(lines=NORMAL_HEAD + lines_of(f"Baixando {DLL}\\Um.dll", "Baixando C:\\Korvan\\NaoExiste\\Dois.dll",
                                                  "Download Completo."),
                     files={f"{DLL}\\Um.dll": b"one", f"{DLL}\\Tres.dll": None},
                     # The window shows nothing of why the run ended; the log says it.
                     log=[("caught", re.compile(re.escape('Cannot create file "C:\\Korvan\\NaoExiste\\') + ".+"))],
                     mark=b"1\r\n", client=True))

scenario("extraction_fails_run_goes_on", folders=[DLL],
         rows=[(1, 0, f"{DLL}\\Quebrado.zip"), (2, 0, f"{DLL}\\Dois.dll")],
         objects={"Quebrado.zip": b"PK\x03\x04 not an archive at all", "Dois.dll": b"two"},
         expect=dict(lines=NORMAL_HEAD + [
             ("line", f"Baixando {DLL}\\Quebrado.zip"), ("line", f"Extraindo arquivo {DLL}\\Quebrado.zip"),
             ("red", f"Extraindo arquivo {DLL}\\Quebrado.zipError reading zip file"),
             ("line", f"Baixando {DLL}\\Dois.dll"), ("line", "Download Completo.")],
             files={f"{DLL}\\Dois.dll": b"two"}, mark=b"2\r\n", client=True))

# A row whose folder the archive of the row before it makes: fetched ahead,
# its file could not be made yet; in its turn it is stored, as one row at a time would.
scenario("folder_made_by_an_earlier_archive", targets=("linux", "windows"), folders=[DLL],
         rows=[(10, 0, f"{DLL}\\Mapas.zip"), (11, 0, f"{DLL}\\Maps\\new.map")],
         objects={"Mapas.zip": zip_of({"Maps/old.map": b"old map"}), "new.map": b"new map"},
         expect=dict(lines=NORMAL_HEAD + lines_of(f"Baixando {DLL}\\Mapas.zip", f"Extraindo arquivo {DLL}\\Mapas.zip",
                                                  f"Baixando {DLL}\\Maps\\new.map", "Download Completo."),
                     files={f"{DLL}\\Maps\\old.map": b"old map", f"{DLL}\\Maps\\new.map": b"new map"},
                     mark=b"11\r\n", client=True))

scenario("state_file_cannot_be_written", drive={MARK: None}, rows=[(1, 0, "C:\\Korvan\\Bin\\Um.dll")],
         objects={"Um.dll": b"one"},
         expect=dict(lines=lines_of("Korvan Zentaro.", "Download Completo."), sql=[], logins=0, requests=[],
                     files={"C:\\Korvan\\Bin\\Um.dll": None, MARK: None}, client=True))

scenario("zip_in_capitals_and_paths_with_blanks", targets=("linux", "windows"), folders=[f"{DLL}\\Caps"],
         rows=[(1, 0, f" \t{DLL}\\Caps\\PACOTE.ZIP  "), (2, 0, "   C:\\Korvan\\Bin\\Espaco.dll\t ")],
         objects={"PACOTE.ZIP": zip_of({"Dentro.dll": b"inside"}), "Espaco.dll": b"blanks"},
         drive={"C:\\Korvan\\Bin\\Espaco.dll": b"old"},
         expect=dict(lines=NORMAL_HEAD + lines_of(f"Baixando {DLL}\\Caps\\PACOTE.ZIP",
                                                  f"Extraindo arquivo {DLL}\\Caps\\PACOTE.ZIP",
                                                  "Baixando C:\\Korvan\\Bin\\Espaco.dll", "Download Completo."),
                     files={f"{DLL}\\Caps\\Dentro.dll": b"inside", f"{DLL}\\Caps\\PACOTE.ZIP": None,
                            "C:\\Korvan\\Bin\\Espaco.dll": b"blanks"},
                     requests=[("PACOTE.ZIP", 200), ("Espaco.dll", 200)], mark=b"2\r\n", client=True))

scenario("same_key_in_two_folders", folders=[DLL, "C:\\Korvan\\Bin\\Outro"],
         rows=[(1, 0, f"{DLL}\\Comum.dll"), (2, 0, "C:\\Korvan\\Bin\\Outro\\Comum.dll")],
         objects={"Comum.dll": b"shared object"},
         expect=dict(files={f"{DLL}\\Comum.dll": b"shared object", "C:\\Korvan\\Bin\\Outro\\Comum.dll": b"shared object"},
                     requests=[("Comum.dll", 200), ("Comum.dll", 200)], mark=b"2\r\n", client=True))

FIVE = [(10 + i, 0, f"{DLL}\\Parte{i}.dll") for i in range(1, 6)]
FIVE_OBJECTS = {f"Parte{i}.dll": blob(f"Parte{i}", 120_000) for i in range(1, 6)}


def then_network_back(world, res):
    world.storage.set_faults({})
    again = world.run()
    check_outcome(world, again, dict(
        lines=NORMAL_HEAD + lines_of(*baixando(*(f"{DLL}\\Parte{i}.dll" for i in (3, 4, 5))), "Download Completo."),
        sql=["Select * from Diretorios", select_sql(12, 0)],
        requests=[(f"Parte{i}.dll", 200) for i in (3, 4, 5)],
        files={f"{DLL}\\Parte{i}.dll": FIVE_OBJECTS[f"Parte{i}.dll"] for i in range(1, 6)},
        mark=b"15\r\n", client=True))


scenario("network_drops_during_third_of_five", targets=("linux", "windows"), folders=[DLL], rows=FIVE, objects=FIVE_OBJECTS,
         faults={"Parte3.dll": {"fault": "reset", "after_bytes": 40_000}},
         then=then_network_back,
         expect=dict(lines=NORMAL_HEAD + lines_of(*baixando(*(f"{DLL}\\Parte{i}.dll" for i in (1, 2, 3))),
                                                  "Download Completo."),
                     files={f"{DLL}\\Parte1.dll": FIVE_OBJECTS["Parte1.dll"],
                            f"{DLL}\\Parte2.dll": FIVE_OBJECTS["Parte2.dll"], f"{DLL}\\Parte3.dll": None},
                     mark=b"12\r\n", client=True))

for label, stored in (("at_largest", b"15\r\n"), ("above_largest", b"900\r\n")):
    scenario(f"mark_{label}_id", folders=[DLL], rows=FIVE, objects=FIVE_OBJECTS, mark=stored,
             expect=dict(lines=NORMAL_HEAD + lines_of("Nenhum novo arquivo para Download.", "Download Completo."),
                         requests=[], mark=stored, client=True))

for label, stored in (("trailing_blank", b"12 \r\n"), ("too_large", b"2147483648\r\n"), ("empty", b""),
                      ("words", b"doze\r\n")):
    scenario(f"invalid_mark_{label}", folders=[DLL], rows=FIVE[:2], objects=FIVE_OBJECTS, mark=stored,
             expect=dict(lines=NORMAL_HEAD + lines_of(*baixando(f"{DLL}\\Parte1.dll", f"{DLL}\\Parte2.dll"),
                                                      "Download Completo."),
                         sql=["Select * from Diretorios", select_sql(0, 0)], mark=b"12\r\n", client=True))

scenario("valid_mark_with_blanks_and_second_line", folders=[DLL], rows=FIVE[:3], objects=FIVE_OBJECTS,
         mark=b"  11\r\n7\r\n",
         expect=dict(sql=["Select * from Diretorios", select_sql(11, 0)],
                     requests=[("Parte2.dll", 200), ("Parte3.dll", 200)], mark=b"13\r\n", client=True))

# A mark saved with a byte-order mark is read, and written back with it at the
# start of the run; the first handled row leaves a plain one-line file.
scenario("mark_with_utf8_bom_nothing_new", folders=[DLL], rows=FIVE[:2], objects=FIVE_OBJECTS,
         mark=b"\xef\xbb\xbf12\r\n",
         expect=dict(sql=["Select * from Diretorios", select_sql(12, 0)], requests=[],
                     mark=b"\xef\xbb\xbf12\r\n", client=True))
scenario("mark_with_utf8_bom_one_new_row", folders=[DLL], rows=FIVE[:2], objects=FIVE_OBJECTS,
         mark=b"\xef\xbb\xbf11\r\n",
         expect=dict(sql=["Select * from Diretorios", select_sql(11, 0)], requests=[("Parte2.dll", 200)],
                     mark=b"12\r\n", client=True))

# --- The handoff ---------------------------------------------------------------

HANDOFF_LINES = lines_of("Korvan Zentaro.", "Atualizando Korvan Zentaro.")

scenario("handoff_with_both_files", targets=("linux", "windows"), replacer_standin=True,
         drive={NEW_LAUNCHER: b"the new launcher"}, rows=[(1, 0, "C:\\Korvan\\Bin\\Um.dll")], objects={"Um.dll": b"1"},
         expect=dict(lines=HANDOFF_LINES, logins=0, requests=[], client=False,
                     replacer=["C:\\Korvan\\Bin\\KorvanZentaro.exe", NEW_LAUNCHER],
                     files={NEW_LAUNCHER: b"the new launcher", MARK: None}))

scenario("handoff_from_a_folder_with_blanks", targets=("linux", "windows"), replacer_standin=True, launcher="C:\\Korvan\\Meus Programas\\Zentaro 2.exe",
         drive={NEW_LAUNCHER: b"the new launcher"},
         # No quotes: the blank splits the first path in two arguments.
         expect=dict(lines=HANDOFF_LINES, logins=0, client=False,
                     replacer=["C:\\Korvan\\Meus", "Programas\\KorvanZentaro.exe", NEW_LAUNCHER]))

# A replacer that cannot be started must not keep every later start from the client.
scenario("handoff_replacer_cannot_start", targets=("linux", "windows"),
         drive={REPLACER: b"not a program", NEW_LAUNCHER: b"the new launcher"},
         rows=[(1, 0, "C:\\Korvan\\Bin\\Um.dll")], objects={"Um.dll": b"1"},
         expect=dict(lines=[("line", "Korvan Zentaro."), ("line", "Atualizando Korvan Zentaro."),
                            ("red", "Atualizando Korvan Zentaro. - O atualizador não pôde ser iniciado.")]
                     + NORMAL_HEAD[1:] + lines_of("Baixando C:\\Korvan\\Bin\\Um.dll", "Download Completo."),
                     files={NEW_LAUNCHER: b"the new launcher"}, mark=b"1\r\n", client=True))

scenario("only_the_replacer_waits", replacer_standin=True, rows=[(1, 0, "C:\\Korvan\\Bin\\Um.dll")],
         objects={"Um.dll": b"1"},
         expect=dict(lines=NORMAL_HEAD + lines_of("Baixando C:\\Korvan\\Bin\\Um.dll", "Download Completo."),
                     client=True, replacer=None, mark=b"1\r\n"))

scenario("only_the_new_launcher_waits", drive={NEW_LAUNCHER: b"the new launcher",
                                               "C:\\Korvan\\Bin\\Client\\Downloads\\KorvanReplacer.exe\\x": b""},
         expect=dict(lines=NORMAL_HEAD + lines_of("Nenhum novo arquivo para Download.", "Download Completo."),
                     client=True))


def scenario_real_replacer_swaps(world):
    """The real replacer: the old launcher hands over and is still alive for a
    moment (on Linux it is held at its last echo); the replacer waits for it,
    swaps the new launcher in, removes the waiting file and starts it. The new
    launcher here is the stand-in program, which records that it was started."""
    target = world.target
    check(target.replacer.exists(), f"no replacer built at {target.replacer}")
    world.start_db()
    world.drive.install(target.replacer, REPLACER)
    world.drive.install(target.standin, NEW_LAUNCHER)
    new_bytes = target.standin.read_bytes()
    old_bytes = target.launcher.read_bytes()
    seen_while_alive = {}

    def while_alive():
        # Until the replacer says it waits for the old launcher (or gives up looking).
        deadline = time.time() + 15
        log = ""
        while "still running" not in log and time.time() < deadline:
            time.sleep(0.2)
            log = (world.drive.read("C:\\Korvan\\Logs\\KorvanReplacer.log") or b"").decode("utf-8", "replace")
        time.sleep(0.6)  # a few more of its polls: the file must stay the old one
        seen_while_alive["old"] = world.drive.read(LAUNCHER) == old_bytes
        seen_while_alive["log"] = log

    if target.kind == "linux":
        # "Korvan Zentaro." (16 bytes) still fits; the echo of the handoff line,
        # after the replacer has been started, blocks.
        res = world.run(hold_box=while_alive, hold_stream="stdout", hold_room=20)
    else:
        res = world.run()
    check_outcome(world, res, dict(lines=HANDOFF_LINES, logins=0, requests=[], client=False))
    if target.kind == "linux":
        check(seen_while_alive["old"], "the launcher was replaced while it still ran")
        check("still running" in seen_while_alive["log"],
              f"the replacer did not wait for the running launcher: {seen_while_alive['log']!r}")
    record = world.record(LAUNCHER)
    deadline = time.time() + 30
    while not record.exists() and time.time() < deadline:
        time.sleep(0.2)
    log = (world.drive.read("C:\\Korvan\\Logs\\KorvanReplacer.log") or b"").decode("utf-8", "replace")
    check(world.drive.read(LAUNCHER) == new_bytes, f"the launcher was not swapped; replacer log:\n{log}")
    check(world.drive.read(NEW_LAUNCHER) is None, "the waiting new launcher is still there")
    starts = [json.loads(l) for l in record.read_text().splitlines()] if record.exists() else []
    check([s_["args"] for s_ in starts] == [[]], f"new launcher starts: {starts}")
    check(not world.record(CLIENT).exists(), "the client was started")
    stray = [p for p in world.drive.files() if p.lower().startswith("c:\\korvan\\bin\\") and "~" in p]
    check(not stray, f"temporary files left: {stray}")


scenario("real_replacer_swaps_while_old_launcher_alive", targets=("linux", "windows"),
         run=scenario_real_replacer_swaps)


def scenario_client_already_running(world):
    world.start_db(rows=[(1, 0, "C:\\Korvan\\Bin\\Um.dll")])  # there, and not to be asked
    world.storage.lay({"Um.dll": b"1"})
    other = world.drive.install(world.target.standin, "C:\\Korvan\\Other\\Korvan.exe")
    running = subprocess.Popen(world.target.command(other, "--stay", "60"), env=world.target.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        record = Path(str(other) + ".started")
        deadline = time.time() + 30
        while not record.exists() and time.time() < deadline:
            time.sleep(0.1)
        check(record.exists(), "the running client did not start")
        res = world.run()
        check_outcome(world, res, dict(lines=lines_of("Korvan Zentaro."), logins=0, requests=[], client=True,
                                       files={MARK: None, "C:\\Korvan\\Bin\\Um.dll": None}))
    finally:
        running.kill()
        running.wait()


def scenario_no_client_running(world):
    world.start_db()
    res = world.run()
    check_outcome(world, res, dict(
        lines=NORMAL_HEAD + lines_of("Nenhum novo arquivo para Download.", "Download Completo."),
        mark=b"0\r\n", client=True))
    for folder in ("C:\\Korvan\\Bin\\Client\\Dll", "C:\\Korvan\\Temp"):
        check(world.drive.path(folder).is_dir(), f"{folder} was not created")


scenario("no_client_running", targets=("linux", "windows"), run=scenario_no_client_running)
scenario("client_already_running", targets=("linux", "windows"), run=scenario_client_already_running)


# --- Killed at random points ---------------------------------------------------

def kill_world_rows():
    """Rows of the kill scenario: plain files with and without an old
    version, two archives, a slow object so that kills land mid-fetch."""
    rows, objects, old, new = [], {}, {}, {}
    for i in range(1, 7):
        name = f"Mod{i}.dll"
        path = f"{DLL}\\{name}"
        rows.append((100 + i, 0, path))
        objects[name] = blob(f"{name} new", 400_000 + 150_000 * i)
        new[path] = objects[name]
        if i % 2:
            old[path] = blob(f"{name} old", 300_000)
    for j, i in enumerate((7, 8)):
        name = f"Pacote{i}.zip"
        entries = {f"p{i}/e{k}.bin": blob(f"{name} e{k} new", 300_000) for k in range(6)}
        objects[name] = zip_of(entries)
        rows.append((100 + i, 0, f"{DLL}\\{name}"))
        for e, data in entries.items():
            path = f"{DLL}\\" + e.replace("/", "\\")
            new[path] = data
            if j == 0:
                old[path] = blob(f"{name} {e} old", 200_000)
    # A large object, sent slowly: kills land mid-body, and the next run resumes it.
    rows.append((109, 0, f"{DLL}\\Grande.bin"))
    objects["Grande.bin"] = big_blob("Grande kill", BIG)
    new[f"{DLL}\\Grande.bin"] = objects["Grande.bin"]
    rows.sort()
    return rows, objects, old, new


def row_targets(row, new):
    """The installation files one row puts in place."""
    path = row[2]
    if path.lower().endswith(".zip"):
        stem = path.rsplit("\\", 1)[0] + "\\p" + re.search(r"Pacote(\d+)", path).group(1) + "\\"
        return [p for p in new if p.startswith(stem)]
    return [path]


def check_whole(world, rows, old, new, after):
    """Old or new bytes, never partial; the mark never ahead of the files."""
    raw = world.drive.read(MARK)
    check(raw is None or re.fullmatch(rb"-?\d+\r\n", raw), f"{after}: mark file not whole: {raw!r}")
    mark = int(raw) if raw else 0
    for path, data in new.items():
        got = world.drive.read(path)
        check(got in (data, old.get(path)) or (got is None and path not in old),
              f"{after}: {path} holds {describe(got)}, neither old nor new")
    for row in rows:
        if row[0] <= mark:
            for path in row_targets(row, new):
                check(world.drive.read(path) == new[path], f"{after}: mark {mark} is ahead of {path}")
            if row[2].lower().endswith(".zip"):
                check(world.drive.read(row[2]) is None, f"{after}: archive {row[2]} left after its mark")
        elif row[2].lower().endswith(".zip"):
            got = world.drive.read(row[2])
            check(got in (None, new and world.archives[row[2]]), f"{after}: archive {row[2]} partial")
    return mark


def scenario_killed_at_random_points(world, seeds=(11, 23, 37, 41)):
    rows, objects, old, new = kill_world_rows()
    world.archives = {r[2]: objects[r[2].rsplit("\\", 1)[1]] for r in rows if r[2].endswith(".zip")}
    # Each object waits at the server, the later rows longer, so that a run
    # lasts about two seconds while rows are fetched several at once.
    faults = {r[2].rsplit("\\", 1)[1]: {"fault": "delay", "seconds": 0.25 * (n + 1)} for n, r in enumerate(rows)}
    faults["Grande.bin"] = {"rate": 16 << 20}  # two seconds for its 32 MiB
    world.start_db(folders=[DLL], rows=rows)
    world.storage.lay(objects, faults)
    report = []
    most_scratch = 0
    for n, seed in enumerate(seeds):
        # Half of the seeds stall one body half-way, widening the moment a kill
        # finds a file half-fetched; the stall ends in a lost connection.
        stall = {"Mod5.dll": {"fault": "stall", "after_bytes": 400_000, "seconds": 1.5}} if n % 2 == 0 else {}
        world.storage.set_faults({**faults, **stall})
        # A fresh installation for each seed: the old files, no mark.
        for p in list(world.drive.path("C:\\Korvan").iterdir()):
            if p.name in ("Temp", "Bin"):
                shutil.rmtree(p)
        world.drive.install(world.target.standin, CLIENT)
        for path, data in old.items():
            world.drive.put(path, data)
        rng = random.Random(seed)
        marks = []
        world.storage.sent()
        kills = 0
        for attempt in range(3):
            res = world.run(kill_after_ms=rng.randint(100, 2200))
            kills += res.killed
            # Scratch files of rows being fetched at the moment of the kill.
            most_scratch = max(most_scratch, len([p for p in world.drive.files() if p.endswith(".~kz")]))
            marks.append(check_whole(world, rows, old, new, f"seed {seed}, kill {attempt + 1}")
                         if res.killed else f"ended ({check_whole(world, rows, old, new, 'end')})")
        world.storage.set_faults(faults)
        res = world.run()
        check(not res.killed, "the last run did not finish")
        done = check_whole(world, rows, old, new, f"seed {seed}, final run")
        check(done == rows[-1][0], f"seed {seed}: final mark {done}")
        for path, data in new.items():
            check(world.drive.read(path) == data, f"seed {seed}: {path} not new after the final run")
        # The large object cost at most one block more per kill than its size.
        big = sum(r["sent"] for r in world.storage.sent() if r["key"] == "Grande.bin")
        check(big <= BIG + len("Grande kill:") + kills * BLOCK,
              f"seed {seed}: {big} bytes sent for the large object after {kills} kills")
        # What a stopped run left half-done, the finished run has cleared.
        leftovers = [p for p in world.drive.files() if (p.startswith(DLL) and p not in new) or p.endswith(".~kz")]
        check(not leftovers, f"seed {seed}: files left over after the final run: {leftovers}")
        report.append(f"seed {seed}: marks after kills {marks}; large object {big} bytes sent for {BIG} "
                      f"after {kills} kills")
    # Some kill found several rows under way at once.
    check(most_scratch >= 2, f"no kill landed while rows were fetched together (at most {most_scratch} scratch files)")
    report.append(f"at most {most_scratch} scratch files at a kill")
    print("   " + "\n   ".join(report))


scenario("killed_at_random_points_then_run_again", run=scenario_killed_at_random_points)


def scenario_killed_inside_a_large_replacing_entry(world):
    """A kill while an entry that replaces a file is written leaves that entry's
    scratch copy beside it. The next run unpacks the archive again (its mark has
    not moved) and clears it: nothing of ours is left anywhere."""
    size = 128 << 20
    big_new = (b"Grande.dat new " + bytes(range(256))) * (size // 271) + b"end"
    big_old = blob("Grande.dat old", 1 << 20) * 40
    archive = zip_of({"Grande.dat": big_new, "novo.txt": b"new file"})
    world.start_db(folders=[DLL], rows=[(1, 0, f"{DLL}\\Pacote.zip")])
    world.storage.lay({"Pacote.zip": archive})
    world.drive.put(f"{DLL}\\Grande.dat", big_old)
    folder = world.drive.path(DLL)

    def scratch():
        """Ours beside the files: a name ending in .~kz, other than the download's."""
        return [p for p in folder.iterdir() if p.name.endswith(".~kz") and not p.name.startswith("Pacote.zip")]

    def writing_the_big_entry():
        return any(p.stat().st_size >= 16 << 20 for p in scratch() if p.exists())

    res = world.run(kill_when=writing_the_big_entry)
    check(res.killed, "the launcher ended before the big entry was written")
    left = scratch()
    check(left and all(p.stat().st_size < len(big_new) for p in left),
          f"the kill did not land inside the big entry: {[(p.name, p.stat().st_size) for p in left]}")
    check(world.drive.read(f"{DLL}\\Grande.dat") == big_old, "the file being replaced changed before its entry ended")
    check(world.drive.read(MARK) in (None, b"0\r\n"), f"mark after the kill: {world.drive.read(MARK)!r}")
    print(f"   killed with {[(p.name, p.stat().st_size) for p in left]} written")
    again = world.run()
    check_outcome(world, again, dict(
        files={f"{DLL}\\Grande.dat": big_new, f"{DLL}\\novo.txt": b"new file", f"{DLL}\\Pacote.zip": None},
        mark=b"1\r\n", client=True))
    stray = [p for p in world.drive.files() if p.endswith(".~kz")]
    check(not stray, f"scratch files left after the next run: {stray}")


scenario("killed_inside_a_large_replacing_entry_then_run_again", targets=("linux", "windows"),
         run=scenario_killed_inside_a_large_replacing_entry)


# --- Connections reused -------------------------------------------------------

AHEAD = 8  # rows fetched at once, at most


def scenario_connections_reused(world):
    """Twenty rows on one storage session: at most as many connections as rows
    fetched at once, each kept for several requests."""
    rows = [(i, 0, f"{DLL}\\Peca{i:02d}.dll") for i in range(1, 21)]
    objects = {f"Peca{i:02d}.dll": blob(f"Peca{i:02d}", 50_000) for i in range(1, 21)}
    world.start_db(folders=[DLL], rows=rows)
    # A short wait at the server keeps several requests in flight together.
    world.storage.lay(objects, {k: {"fault": "delay", "seconds": 0.1} for k in objects})
    res = world.run()
    check_outcome(world, res, dict(
        files={f"{DLL}\\{k}": v for k, v in objects.items()}, mark=b"20\r\n", client=True,
        requests=[(k, 200) for k in objects],
        lines=NORMAL_HEAD + lines_of(*baixando(*(r[2] for r in rows)), "Download Completo.")))
    connections = {r["connection"] for r in res.records}
    check(1 <= len(connections) <= AHEAD, f"{len(connections)} connections for 20 rows: {sorted(connections)}")
    print(f"   20 requests on {len(connections)} connections")


scenario("connections_reused", targets=("linux", "windows"), run=scenario_connections_reused)


# --- Durable before the mark -----------------------------------------------------

def scenario_unpacked_files_durable_before_the_mark(world):
    """What an archive puts in place reaches stable storage before the archive
    is deleted and the mark moves past it: a power cut in between must not leave
    the mark past files that are lost, as the row is never fetched again.
    Under Wine only the files' data is followed: Windows has no call that
    flushes a folder entry, and Wine renames in its server, out of the trace."""
    entries = {"a.dll": blob("a.dll new"), "sub/b.txt": blob("b.txt new", 300), "c.dll": blob("c.dll new", 70_000)}
    world.start_db(folders=[DLL], rows=[(1, 0, f"{DLL}\\Pacote.zip")])
    world.storage.lay({"Pacote.zip": zip_of(entries)})
    world.drive.put(f"{DLL}\\a.dll", blob("a.dll old"))
    trace = world.work / "durable.trace"
    res = world.run(prefix=strace_prefix(trace))
    check_outcome(world, res, dict(
        files={f"{DLL}\\" + n.replace("/", "\\"): data for n, data in entries.items()} | {f"{DLL}\\Pacote.zip": None},
        mark=b"1\r\n", client=True))
    files, names = check_durable_before(trace, world.drive.path(DLL), world.drive.path(f"{DLL}\\Pacote.zip"),
                                        [world.drive.path(MARK), world.drive.path(MARK + ".~kz")],
                                        names_too=world.target.kind == "linux")
    check(files >= len(entries), f"only {files} written files seen in the trace")
    print(f"   {files} files and {names} folder entries durable before the archive's deletion and the mark")


scenario("unpacked_files_durable_before_the_mark", targets=("linux", "windows"),
         run=scenario_unpacked_files_durable_before_the_mark)


# --- The controller link and TLS -------------------------------------------------

LINK_ENCRYPTED = "Controller link encrypted"
LINK_IN_CLEAR = "Controller link not encrypted: the server offers no TLS"


def one_row_update(world, **db):
    world.start_db(logins=[(7, "PC-7")], folders=[DLL], rows=[(1, 7, f"{DLL}\\Um.dll")], **db)
    world.storage.lay({"Um.dll": b"um"})
    world.drive.put(PASSCODE, b"PC-7\r\n")
    return world.run()


def check_updated(world, res):
    check_outcome(world, res, dict(
        lines=NORMAL_HEAD + lines_of(f"Baixando {DLL}\\Um.dll", "Download Completo."),
        sql=[login_sql("PC-7"), "Select * from Diretorios", select_sql(0, 7)],
        files={f"{DLL}\\Um.dll": b"um"}, mark=b"1\r\n", client=True))


def check_wire(world, encrypted):
    """What the fixture received: the pass code (a bound value, in the code
    page) and the statements (UTF-16) never in clear on an encrypted link,
    and, so that the capture is seen to work, both in clear on a plain one."""
    wire = world.db.captured()
    check(wire, "the fixture recorded no bytes")
    if encrypted:
        for secret in ("Select", "PC-7"):
            for form in (secret.encode("utf-16-le"), secret.encode()):
                check(form not in wire, f"{form!r} crossed the wire in clear")
    else:
        check("Select".encode("utf-16-le") in wire, "the plain session's statements are not in the capture")
        check(b"PC-7" in wire, "the plain session's bound pass code is not in the capture")


def link_scenario(tls, encrypted):
    def run(world):
        res = one_row_update(world, tls=tls)
        check_updated(world, res)
        want = "full" if encrypted else "none"
        check(res.encryption and all(e == want for e in res.encryption),
              f"sessions ran {res.encryption} inside TLS, expected {want}")
        links = [t for k, t in res.log if k == "link"]
        check(links == [LINK_ENCRYPTED if encrypted else LINK_IN_CLEAR], f"link records {links}")
        # What the note says is the server's answer, asked once.
        check(res.sql.count(LINK_QUESTION) == 1, f"statements {res.sql}")
        check_wire(world, encrypted)
    return run


scenario("controller_offers_tls_link_encrypted", targets=("linux", "windows"), run=link_scenario("offered", True))
scenario("controller_requires_tls_link_encrypted", targets=("linux", "windows"), run=link_scenario("required", True))
scenario("controller_without_tls_link_in_clear", targets=("linux", "windows"), run=link_scenario("off", False))


def strict_scenario(cert, connects):
    """The launcher as a strict build makes it. FreeTDS checks a certificate
    only against the CA file of a section of its configuration, which the
    strict build names; the section here trusts the test CA."""
    def run(world):
        conf = world.work / "freetds-strict.conf"
        conf.write_text("[KorvanController]\n\thost = 127.0.0.1\n\tport = 1433\n\ttds version = 7.4\n"
                        f"\tca file = {world.work / 'certs' / 'ca.pem'}\n")
        world.drive.install(world.target.strict_launcher, LAUNCHER)
        world.target.env["FREETDSCONF"] = str(conf)
        try:
            if connects:
                res = one_row_update(world, cert=cert)
                check_updated(world, res)
                check(res.encryption == ["full"], f"sessions ran {res.encryption} inside TLS")
                check([t for k, t in res.log if k == "link"] == [LINK_ENCRYPTED], f"diagnostic log {res.log}")
                return
            world.drive.put(MARK, b"41\r\n")
            res = one_row_update(world, cert=cert)
        finally:
            del world.target.env["FREETDSCONF"]
        # Refused by the driver, in its own words; the client starts all the same.
        check_outcome(world, res, dict(
            lines=[("line", "Korvan Zentaro."), ("line", "Conectando ao Controller"), ("message", ANY),
                   ("red", re.compile(r"Conectando ao Controller - \[FreeTDS\]\[SQL Server\].+")),
                   ("line", "Download Completo.")],
            mark=b"41\r\n", client=True, requests=[], logins=0, sql=[]))
        refused = [e for e in world.db.last_events if e.get("event") == "tls"]
        check(refused and not any(e.get("success") for e in refused), f"fixture events {world.db.last_events}")
        check(not [t for k, t in res.log if k == "link"], "a link record without a link")
    return run


scenario("strict_build_refuses_unknown_ca", targets=("linux", "windows"),
         run=strict_scenario("rogue-server", connects=False))
scenario("strict_build_accepts_trusted_ca", targets=("linux", "windows"),
         run=strict_scenario("server", connects=True))


# --- Running the table ---------------------------------------------------------

# Two rows, the first paced so that a run takes a couple of seconds: long
# enough for the status line to be redrawn several times.
PACED_ROWS = [(1, 0, f"{DLL}\\Lento.dll"), (2, 0, f"{DLL}\\Rapido.dll")]
PACED_OBJECTS = {"Lento.dll": blob("Lento", 300_000), "Rapido.dll": blob("Rapido", 5000)}
PACED_FAULTS = {"Lento.dll": {"fault": "paced", "rate": 150_000}}
PACED_LINES = ["Korvan Zentaro.", "Conectando ao Controller", "Controller Conectado",
               *baixando(f"{DLL}\\Lento.dll", f"{DLL}\\Rapido.dll"), "Download Completo."]
# "\r<text>\x1b[K" draws the live line over itself; with no text it erases it.
LIVE = re.compile(r"\r([^\r\n\x1b]*)\x1b\[K")


def scenario_progress_on_a_terminal(world):
    world.start_db(folders=[DLL], rows=PACED_ROWS)
    world.storage.lay(PACED_OBJECTS, PACED_FAULTS)
    world.drive.put(MARK, b"0\r\n")
    # Through a pipe: the progress lines and nothing else, byte for byte.
    res = world.run()
    check(res.stdout == "".join(t + "\n" for t in PACED_LINES),
          f"stdout through a pipe is not exactly the progress lines: {res.stdout!r}")
    # In the order the fetches ended: the small file fetched ahead comes first.
    fetched = sorted(t for k, t in res.log if k == "fetched")
    check(len(fetched) == 2 and re.fullmatch(r".+\\Lento\.dll 300\.006 bytes em [0-9.]+ ms, [0-9.,]+ KB/s", fetched[0])
          and re.fullmatch(r".+\\Rapido\.dll 5\.007 bytes em [0-9.]+ ms, [0-9.,]+ (KB|MB)/s", fetched[1]),
          f"one record per fetched file with its size, time and speed: {fetched}")

    # On a terminal: the same lines, and one live line that gives way to each.
    world.drive.put(MARK, b"0\r\n")
    script = ["bash", "-c", 'exec script -q -e -c "$(printf "%q " "$@")" /dev/null', "bash"]
    res = world.run(prefix=script)
    out = res.stdout.replace("\r\n", "\n")  # the terminal's own line ends
    live = [t for t in LIVE.findall(out) if t]
    check(any(re.fullmatch(r"Arquivo 1 de 2 · [0-9.,]+ (B|KB) de 293,0 KB · [0-9.,]+ (B|KB|MB)/s( · .+ restantes?)?", t)
              for t in live), f"no live line with the counts, bytes and speed of the paced file: {live}")
    # A live line with text is always followed by a redraw or its erasure, never
    # by a progress line written over it, and at the end it is gone.
    check(re.search(r"\r[^\r\n\x1b]+\x1b\[K(?!\r)", out) is None, f"a live line not erased before what follows: {out!r}")
    check(LIVE.sub("", out) == "".join(t + "\n" for t in PACED_LINES),
          f"the progress lines on the terminal differ once the live line is taken out: {out!r}")


scenario("progress_on_a_terminal_and_through_a_pipe", run=scenario_progress_on_a_terminal)


def screenshot(world, path):
    subprocess.run(["import", "-window", "root", str(path)], env=world.target.env, check=True)


def shoot_when_logged(world, line, shots):
    """A kill condition: once `line` is in the diagnostic log, takes each
    screenshot of `shots` ((seconds to wait first, path), ...), then kills."""
    def condition():
        data = world.drive.read(LOG) or b""
        if f" line {line}\r\n".encode() not in data:
            return False
        for wait, path in shots:
            time.sleep(wait)
            screenshot(world, path)
        return True
    return condition


def scenario_progress_bar_on_the_window(world):
    from PIL import Image, ImageChops
    W, H = 626, 482
    x0, y0 = (SCREEN[0] - W) // 2, (SCREEN[1] - H) // 2
    window = (x0, y0, x0 + W, y0 + H)
    bar_row, bar_left, bar_right = y0 + 473, x0 + 416, x0 + 616  # the bar's middle row, bottom right
    lines_box = (x0, y0, x0 + W, y0 + 39)  # the first two progress lines, rows 13 to 38
    bare, first, second = (world.work / f"progress-{n}.png" for n in ("bare", "first", "second"))

    # A run without the bar: the folder query never answers, so the window
    # holds its first lines with no row under way.
    world.start_db(folders=[DLL], rows=PACED_ROWS, control={"stall_at": "Diretorios"})
    world.storage.lay(PACED_OBJECTS, {})
    world.drive.put(MARK, b"0\r\n")
    world.run(kill_when=shoot_when_logged(world, "Controller Conectado", [(2.0, bare)]), timeout=120)
    world.stop_db()

    # The same start with a paced fetch: two moments of one file.
    world.start_db(folders=[DLL], rows=PACED_ROWS)
    world.storage.lay({**PACED_OBJECTS, "Lento.dll": blob("Lento", 600_000)}, {"Lento.dll": {"fault": "paced", "rate": 100_000}})
    line = f"Baixando {DLL}\\Lento.dll"
    res = world.run(kill_when=shoot_when_logged(world, line, [(1.5, first), (2.5, second)]), timeout=120)

    images = [Image.open(p).convert("RGB") for p in (bare, first, second)]
    diff = ImageChops.difference(images[0].crop(lines_box), images[1].crop(lines_box)).getbbox()
    check(diff is None, f"the progress lines' pixels differ from a run without the bar, in {diff} of {lines_box}")

    def filled(img):
        """Pixels of the bar's middle row in the colour of its start: the filled part."""
        px = img.load()
        start = px[bar_left + 2, bar_row]
        return sum(1 for x in range(bar_left + 2, bar_right - 2) if px[x, bar_row] == start)

    before, after = filled(images[1]), filled(images[2])
    bare_px = images[0].load()
    check(images[1].load()[bar_left + 2, bar_row] != bare_px[bar_left + 2, bar_row],
          "no bar where the run without it shows the picture")
    check(0 < before < after, f"the bar's filled part did not grow: {before} then {after} pixels")
    text_box = (x0 + W // 2, y0 + 450, x0 + 616, y0 + 465)
    check(ImageChops.difference(images[0].crop(text_box), images[1].crop(text_box)).getbbox() is not None,
          "no status text above the bar")
    taskbar = [t for k, t in res.log if k == "taskbar"]
    check(taskbar in (["set"], ["none"]), f"the taskbar call left {taskbar}, not one record")
    images[2].crop(window).save(world.target.build / "e2e-progress.png")
    print(f"   bar {before} then {after} pixels; taskbar {taskbar[0]}; window at {world.target.build / 'e2e-progress.png'}")


scenario("progress_bar_on_the_window", targets=("windows",), run=scenario_progress_bar_on_the_window)


# The publishing tool puts the update in place, the launcher fetches it.
from e2e_publish import scenario_published_then_fetched  # noqa: E402

scenario("published_by_the_tool_then_fetched", targets=("linux", "windows"), run=scenario_published_then_fetched)

# Signed updates: the tool signs, the signed build takes only what a trusted key signed.
from e2e_signing import register as register_signing  # noqa: E402

register_signing(scenario)

# Delta updates: a delta for the installed bytes, or the object whole.
from e2e_delta import register as register_delta  # noqa: E402

register_delta(scenario)


def run_table_scenario(world, plan):
    if plan.get("db", True):
        world.start_db(logins=plan.get("logins", ()), folders=plan.get("folders", ()), rows=plan.get("rows", ()),
                       extra_sql=plan.get("extra_sql", ()), control=plan.get("db_control"))
    world.storage.lay(plan.get("objects", {}), plan.get("faults"))
    if plan.get("launcher"):
        world.launcher = plan["launcher"]
    if plan.get("replacer_standin"):
        world.drive.install(world.target.standin, REPLACER)
    for path, data in plan.get("drive", {}).items():
        world.drive.put(path, data)
    if "passcode" in plan:
        world.drive.put(PASSCODE, plan["passcode"])
    if "mark" in plan:
        world.drive.put(MARK, plan["mark"])
    hold = plan.get("hold")
    res = world.run(hold_box=(lambda: hold(world)) if hold else None)
    check_outcome(world, res, plan["expect"])
    if plan.get("then"):
        plan["then"](world, res)


def run_inside(args):
    target = Target(args.target, args.build)
    work = Path(args.work)
    storage = Storage(work)
    xvfb = None
    if target.kind == "windows":
        xvfb = start_xvfb(target)
    failures = passed = 0
    try:
        for name, plan in SCENARIOS.items():
            if target.kind not in plan["targets"] or (args.only and args.only not in name):
                continue
            shot = Path(args.shot) if (args.shot and name == "fetch_status_other_than_200") else None
            world = World(target, storage, work, shot=shot)
            started = time.time()
            try:
                if plan.get("run"):
                    plan["run"](world)
                else:
                    run_table_scenario(world, plan)
                if shot:
                    check_splash_window(world)
                passed += 1
                print(f"PASS {name} ({time.time() - started:.1f} s)", flush=True)
            except (Failed, subprocess.TimeoutExpired) as e:
                failures += 1
                print(f"FAIL {name}: {e}", flush=True)
            finally:
                world.close()
    finally:
        storage.close()
        if xvfb:
            xvfb.terminate()
    print(f"{passed} passed, {failures} failed")
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target", choices=["linux", "windows"], required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("-k", dest="only")
    ap.add_argument("--shot", help="screenshot file (Windows); default BUILD/e2e-screenshot.png")
    ap.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--work", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.inside:
        return run_inside(args)

    if os.geteuid() != 0:
        print("SKIP: launcher scenarios need root for an isolated network")
        return 77
    if args.target == "windows" and not args.shot:
        args.shot = str(Path(args.build).resolve() / "e2e-screenshot.png")
    target = Target(args.target, args.build)
    with tempfile.TemporaryDirectory(prefix="korvan-e2e-run-") as work:
        subprocess.run([str(MAKE_CERTS), f"{work}/certs"], check=True, stdout=subprocess.DEVNULL)
        env = dict(target.env)
        if args.target == "windows":
            # The prefix is made outside, once; inside, the run sees a private copy-on-write view.
            subprocess.run(target.command("cmd", "/c", "exit"), env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            stop_wineserver(env)
        cmd = [str(ISOLATED), "--ca", f"{work}/certs/ca.pem", "--", "/usr/bin/python3", str(Path(__file__).resolve()),
               "--inside", "--work", work, "--target", args.target, "--build", args.build]
        if args.only:
            cmd += ["-k", args.only]
        if args.shot:
            cmd += ["--shot", args.shot]
        return subprocess.run(cmd, env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
