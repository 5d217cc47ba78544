"""A launcher run seen through strace: which files reached stable storage
before which step. Works for the native build and for Wine, whose file writes
and flushes (FlushFileBuffers is an fsync there) run in the traced process."""
import os
import re

from e2e_world import check

# What changes a file or a folder entry, and what makes it durable.
SYSCALLS = ("open,openat,creat,write,pwrite64,writev,pwritev,pwritev2,fsync,fdatasync,syncfs,sync,"
            "rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat")


def strace_prefix(log):
    """The command prefix that records a run's file calls (with the path behind each descriptor) in `log`."""
    return ["strace", "-f", "-qq", "-y", "-s", "0", "-e", "signal=none", "-e", f"trace={SYSCALLS}",
            "-o", str(log)]


_LINE = re.compile(r"^(\d+)\s+(?:<\.\.\. (\w+) resumed>|(\w+)\()(.*)$")
_FD = re.compile(r"(?:^|, |\()(-?\d+|AT_FDCWD)<([^>]*)>")
_STR = re.compile(r'"((?:[^"\\]|\\.)*)"')


class Event:
    def __init__(self, index, name, args, fds, strings, ok):
        self.index, self.name, self.args, self.fds, self.strings, self.ok = index, name, args, fds, strings, ok

    def paths(self):
        return self.fds + self.strings


def read_trace(log):
    """Events in the order they completed; a call split by another thread's is
    joined at its completion line, where its effect is certain."""
    events, pending = [], {}
    for raw in open(log, encoding="utf-8", errors="replace"):
        m = _LINE.match(raw.rstrip("\n"))
        if not m:
            continue
        pid, resumed, name, rest = m.group(1), m.group(2), m.group(3), m.group(4)
        if name and rest.endswith("<unfinished ...>"):
            pending[pid] = (name, rest)
            continue
        if resumed:
            name, head = pending.pop(pid, (resumed, ""))
            rest = head.replace("<unfinished ...>", "") + rest
        args, _, result = rest.rpartition(" = ")
        fds = [os.path.realpath(p) for _, p in _FD.findall(args)]
        dirfd = _FD.match(args)
        strings = []
        for s in _STR.findall(args):
            if not s:
                continue
            if not s.startswith("/") and dirfd:
                s = os.path.join(dirfd.group(2), s)
            strings.append(os.path.realpath(s))
        events.append(Event(len(events), name, args, fds, strings, not result.startswith("-1")))
    return events


def check_durable_before(log, folder, archive, marks, names_too):
    """Every file that the run wrote under `folder` (except the archive and its
    download scratch) had its data, and with `names_too` its folder entry, made
    durable before the first call after those writes that touched the archive
    or one of the paths `marks`: an fsync or fdatasync of that file (of its
    folder, for the entry), a syncfs of its file system, or a sync.
    Gives (files, entries) checked."""
    folder, archive = os.path.realpath(folder), os.path.realpath(archive)
    marks = [os.path.realpath(m) for m in marks] + [archive]
    dev = os.stat(folder).st_dev
    inside = lambda p: p.startswith(folder + os.sep) and not p.startswith(archive)  # noqa: E731
    events = [e for e in read_trace(log) if e.ok]
    writes = [e for e in events if e.name.startswith(("write", "pwrite")) and e.fds and inside(e.fds[0])]
    check(writes, f"no writes under {folder} in the trace")
    stop = next((e.index for e in events if e.index > writes[0].index and set(marks) & set(e.paths())), None)
    check(stop is not None, f"nothing touched {marks} after the files were written")
    flushes = [e for e in events if e.index < stop and e.name in ("fsync", "fdatasync", "syncfs", "sync")]

    def covers_all(f):
        if f.name == "sync":
            return True
        try:
            return f.name == "syncfs" and os.stat(f.fds[0]).st_dev == dev
        except OSError:
            return False

    def durable(after, path):
        return any(f.index > after and (covers_all(f) or (f.name in ("fsync", "fdatasync") and f.fds[0] == path))
                   for f in flushes)

    # A file's data counts under the name it was written by and the one it was renamed to.
    renamed = {e.strings[0]: e.strings[1] for e in events if e.name.startswith("rename") and len(e.strings) == 2}
    last_write = {w.fds[0]: w.index for w in writes if w.index < stop}
    lost = [p for p, at in last_write.items() if not (durable(at, p) or durable(at, renamed.get(p)))]
    check(not lost, f"{len(lost)} of {len(last_write)} written files not flushed before the archive's "
                    f"deletion or the mark: {sorted(lost)[:5]}")
    entries = {}
    if names_too:
        for e in events:
            if e.index >= stop:
                break
            if e.name.startswith("rename") and len(e.strings) == 2 and inside(e.strings[1]):
                entries[e.strings[1]] = e.index
            elif e.strings and inside(e.strings[0]) and (
                    e.name in ("creat", "mkdir", "mkdirat") or (e.name.startswith("open") and "O_CREAT" in e.args)):
                entries[e.strings[0]] = e.index
        lost = [p for p, at in entries.items() if not durable(at, os.path.dirname(p))]
        check(not lost, f"{len(lost)} of {len(entries)} folder entries not flushed before the archive's "
                        f"deletion or the mark: {sorted(lost)[:5]}")
    return len(last_write), len(entries)
