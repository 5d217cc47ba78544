"""Checks of the launcher scenarios: what a run showed and left, compared with
what a scenario expects; the splash window on a screenshot; data makers."""
import io
import random
import re
import zipfile

from e2e_world import MARK, check


def zip_of(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)
    return buf.getvalue()


def blob(tag, size=2000):
    """Bytes that tell one version of one file from every other."""
    rnd = random.Random(tag)
    return (tag.encode() + b":") + bytes(rnd.getrandbits(8) for _ in range(size))


# What the launcher asks the controller at the end of a run, for its note on the link.
LINK_QUESTION = "SELECT encrypt_option FROM sys.dm_exec_connections WHERE session_id = @@SPID"


def login_sql(pass_code):
    """The login lookup as the controller runs it, the pass code bound as a value."""
    return "Select Id from Login where PassCode = N'" + pass_code.replace("'", "''") + "'"


def select_sql(mark, login):
    return (f"Select * from Downloads_Client where Id > {mark} and ((Id_Login = 0) or (Id_Login = {login}))"
            " order by ID ")


def lines_of(*texts):
    """Plain progress lines, in order."""
    return [("line", t) for t in texts]


def baixando(*paths):
    return [f"Baixando {p}" for p in paths]


def match(expected, got):
    if isinstance(expected, re.Pattern):
        return isinstance(got, (str, bytes)) and expected.fullmatch(got) is not None
    return expected == got


def check_lines(res, expected):
    got = res.lines()
    ok = len(got) == len(expected) and all(
        e[0] == g[0] and match(e[1], g[1]) for e, g in zip(expected, got))
    check(ok, "progress log:\n  expected " + "\n           ".join(map(repr, expected)) +
          "\n  got      " + "\n           ".join(map(repr, got)))


def check_outcome(world, res, exp):
    """Checks the fields of `exp` that are given."""
    if "lines" in exp:
        check_lines(res, exp["lines"])
    if world.target.kind == "linux" and "lines" in exp:
        # The terminal echo shows the same lines, a marked one as [vermelho].
        # A line marked before it was first shown is echoed only in red.
        shown = [("[vermelho] " + t if k == "red" else t) for k, t in res.lines() if k in ("line", "red")]
        final = []
        for k, t in res.lines():
            if k == "red" and final and t.startswith(final[-1]):
                final[-1] = "[vermelho] " + t
            elif k in ("line", "red"):
                final.append(t if k == "line" else "[vermelho] " + t)
        got = res.stdout.splitlines()
        it = iter(got)
        check(all(f in it for f in final) and all(g in shown for g in got),
              f"stdout {got!r} does not echo the log {final!r}")
    if "lines" in exp:
        boxes = [t for k, t in res.lines() if k in ("message", "error")]
        if world.target.kind == "linux":
            # Message boxes go to standard error, one line each.
            err = res.stderr.splitlines()
            check(all(b in err for b in boxes), f"stderr {err!r} lacks the boxes {boxes!r}")
        else:
            check(world.boxes == len(boxes), f"{world.boxes} message boxes were closed, the log shows {boxes!r}")
    for kind, pattern in exp.get("log", []):
        # Records the window never shows, such as an error that ended a step quietly.
        check(any(k == kind and match(pattern, t) for k, t in res.log),
              f"no {kind!r} record matching /{pattern.pattern}/ in the diagnostic log {res.log!r}")
    if "files" in exp:
        for path, data in exp["files"].items():
            got = world.drive.read(path)
            check(match(data, got) if isinstance(data, re.Pattern) else got == data,
                  f"{path}: expected {describe(data)}, found {describe(got)}")
    if "mark" in exp:
        got = world.drive.read(MARK)
        check(got == exp["mark"], f"mark: expected {exp['mark']!r}, found {got!r}")
    if "sql" in exp:
        # The run's closing question about the link's TLS is the link
        # scenarios' to check.
        got = [s for s in res.sql if s.lower().startswith("select") and s != LINK_QUESTION]
        check(got == exp["sql"], f"statements: expected {exp['sql']!r}, got {got!r}")
    if "requests" in exp:
        # Rows are fetched several at once, so the stand-in sees them in any
        # order; a row after one that ends the run may have been fetched
        # ahead and dropped (`requests_ahead`: keys that may come too).
        ahead = set(exp.get("requests_ahead", ()))
        got = sorted((k, s) for k, s in res.requests if k not in ahead)
        check(got == sorted(exp["requests"]),
              f"storage requests: expected {exp['requests']!r}, got {res.requests!r}")
    if exp.get("client"):
        world.await_start(res, "client")
    if exp.get("replacer") is not None:
        world.await_start(res, "replacer")
    if "client" in exp:
        want = [{"args": []}] if exp["client"] else []
        got = [{"args": s["args"]} for s in res.client]
        check(got == want, f"client starts: expected {want}, got {got}")
    if "replacer" in exp:
        want = [{"args": exp["replacer"]}] if exp["replacer"] is not None else []
        got = [{"args": s["args"]} for s in res.replacer]
        check(got == want, f"replacer starts: expected {want}, got {got}")
    if "logins" in exp:
        check(len(res.logins) == exp["logins"], f"controller logins: expected {exp['logins']}, got {res.logins}")
    check(res.returncode == 0 or res.killed, f"exit code {res.returncode}; stderr {res.stderr[-2000:]!r}")


def describe(data):
    if data is None:
        return "no file"
    if isinstance(data, re.Pattern):
        return f"/{data.pattern}/"
    return f"{len(data)} bytes {data[:24]!r}"



SCREEN = (1280, 1024)


def check_splash_window(world):
    """The splash window as the screenshot under the first message box shows
    it: 626 x 482, no border, centred on the screen, the first progress line
    13 pixels below the top and the next one a line height further."""
    shot, geo = world.shot, getattr(world, "geometry", None)
    check(shot.exists(), f"no screenshot at {shot}")
    check(geo is not None, "the main window FormMain was not found")
    want = {"WIDTH": 626, "HEIGHT": 482, "X": (SCREEN[0] - 626) // 2, "Y": (SCREEN[1] - 482) // 2}
    check(geo == want, f"window geometry {geo}, expected {want}")
    from PIL import Image
    px = Image.open(shot).convert("RGB").load()
    x0, y0, x1, y1 = want["X"], want["Y"], want["X"] + 625, want["Y"] + 481
    # The picture reaches each edge of the window and the bare screen lies just outside.
    for inside, outside in (((x0, 400), (x0 - 1, 400)), ((x1, 400), (x1 + 1, 400)),
                            ((600, y0), (600, y0 - 1)), ((600, y1), (600, y1 + 1))):
        check(px[outside] == (0, 0, 0) and px[inside] != (0, 0, 0),
              f"window edge at {inside}: {px[inside]}, outside {px[outside]}")
    # Rows holding ink of the progress text (darker than the picture behind it).
    ink = []
    for y in range(y0, y0 + 45):
        row = [sum(px[x, y]) for x in range(x0 + 10, x0 + 130)]
        median = sorted(row)[len(row) // 2]
        ink.append(sum(1 for v in row if v < median - 25) >= 3)
    first = ink.index(True)
    second = next(y for y in range(first, len(ink)) if not ink[y])
    second = ink.index(True, second)
    # An 8-point line's glyphs start a few rows below the label's top.
    check(13 <= first <= 17, f"first progress line's ink starts {first} rows below the top, not at 13")
    check(second - first == 13, f"second line {second - first} rows below the first, not 13")
    print(f"   window {geo['WIDTH']}x{geo['HEIGHT']} at ({geo['X']},{geo['Y']}); first line ink at row {first}; "
          f"screenshot {shot}")
