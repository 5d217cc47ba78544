#!/usr/bin/python3
"""Behaviour of the link simulator (tests/harness/linksim.py) where the
benchmarks use it: started by tests/harness/isolated --link in front of the
production addresses, with servers of this script at the far end.

Only lower bounds on time are checked (a slow machine can only make things
later), each with a margin, plus the bytes themselves: in order, intact, ends
and resets passed on. Exit 77 when not root (no namespaces).
"""
import os
import random
import socket
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
RTT = 0.100
RATE = 20e6 / 8  # bytes per second
BULK = 2_500_000  # a second of the link
BUCKET = "zeridizer.s3.sa-east-1.amazonaws.com"
SLACK = 0.98  # timer rounding; the simulator itself only ever adds time


def serve(port, handler):
    """A threaded server at the far end of the link."""
    far = os.environ["KORVAN_LINK_FAR"]
    sock = socket.create_server((far, port), backlog=64)

    def accept():
        while True:
            conn, _ = sock.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=handler, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()


arrivals = {}  # first bytes' arrival times at the server, by the client's first byte


def echo(conn):
    """Echoes everything; notes when the first byte came; ends when the client does."""
    with conn:
        first = True
        while True:
            data = conn.recv(65536)
            if not data:
                conn.shutdown(socket.SHUT_WR)
                return
            if first:
                arrivals[data[:8]] = time.monotonic()
                first = False
            conn.sendall(data)


def bulk(conn):
    """Reads 'N SEED\\n', answers N seeded random bytes; 'reset N SEED' resets after them;
    'sink N SEED' reads N bytes and answers whether they were the seeded ones."""
    with conn:
        line = b""
        while not line.endswith(b"\n"):
            piece = conn.recv(1)
            if not piece:
                return
            line += piece
        words = line.split()
        if words[0] == b"sink":
            n, seed = int(words[1]), int(words[2])
            got = read_all(conn, n)[0]
            conn.sendall(b"intact\n" if got == random.Random(seed).randbytes(n) else b"damaged\n")
            return
        reset = words[0] == b"reset"
        n, seed = int(words[-2]), int(words[-1])
        conn.sendall(random.Random(seed).randbytes(n))
        if reset:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def connect(host, port):
    s = socket.create_connection((host, port), timeout=60)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_all(sock, n=None):
    """Up to n bytes, or to the end; (data, time of the first byte, of the last)."""
    parts, got, first, last = [], 0, None, None
    while n is None or got < n:
        piece = sock.recv(1 << 20)
        if not piece:
            break
        last = time.monotonic()
        first = first or last
        parts.append(piece)
        got += len(piece)
    return b"".join(parts), first, last


failures = []


def check(cond, what):
    print(("PASS " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def handshake_and_round_trips():
    # A new connection: the first byte reaches the server after its handshake
    # and half a round trip; the echo is back after two round trips.
    for host in (BUCKET, "127.0.0.1"):
        tag = os.urandom(8)
        t0 = time.monotonic()
        s = connect(host, 1433)
        s.sendall(tag)
        back = read_all(s, len(tag))[0]
        t1 = time.monotonic()
        arrived = arrivals[tag] - t0
        check(back == tag and arrived >= 1.5 * RTT * SLACK,
              f"{host}: first byte at the server after {arrived * 1e3:.0f} ms (>= 1.5 RTT)")
        check(t1 - t0 >= 2 * RTT * SLACK, f"{host}: first echo after {(t1 - t0) * 1e3:.0f} ms (>= 2 RTT)")
        # On the open connection each request and answer costs a round trip.
        times = []
        for i in range(5):
            t2 = time.monotonic()
            s.sendall(bytes([i]))
            got = read_all(s, 1)[0]
            times.append(time.monotonic() - t2)
            check(got == bytes([i]), f"ping {i} came back")
        check(min(times) >= RTT * SLACK, f"round trips on an open connection: min {min(times) * 1e3:.0f} ms (>= RTT)")
        s.close()


def check_rate(what, size, seconds):
    # From the connect, the last byte can come no sooner than the handshake,
    # the request's and the answer's halves of a round trip, and the bytes
    # at the rate: a late machine only lowers the figure.
    rate = size / (seconds - 2 * RTT)
    check(rate <= RATE / SLACK, f"{what}: {rate * 8 / 1e6:.2f} Mbit/s (<= 20 Mbit/s), "
          f"connect to last byte {seconds:.3f}s")


def bulk_alone():
    t0 = time.monotonic()
    s = connect(BUCKET, 443)
    s.sendall(b"%d 1\n" % BULK)
    data, first, last = read_all(s)
    s.close()
    check(data == random.Random(1).randbytes(BULK), f"{len(data)} bytes arrived in order and intact")
    check_rate("one transfer", BULK, last - t0)


def bulk_shared():
    # Two connections through two different pairs share the one bandwidth.
    results = {}

    def fetch(port, seed):
        s = connect(BUCKET, port)
        s.sendall(b"%d %d\n" % (BULK // 2, seed))
        results[port] = read_all(s)
        s.close()

    t0 = time.monotonic()
    threads = [threading.Thread(target=fetch, args=(port, seed)) for port, seed in ((443, 2), (80, 3))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    last = max(r[2] for r in results.values())
    check(results[443][0] == random.Random(2).randbytes(BULK // 2)
          and results[80][0] == random.Random(3).randbytes(BULK // 2), "both transfers intact")
    check_rate("two transfers together", BULK, last - t0)


def uploads():
    # The client-to-server way has a bandwidth of its own (--link's third
    # field), shared by the connections of every pair, as uploads need.
    for ports in ((443,), (443, 80)):
        results = {}

        def send(port, seed):
            s = connect(BUCKET, port)
            s.sendall(b"sink %d %d\n" % (BULK // len(ports), seed))
            s.sendall(random.Random(seed).randbytes(BULK // len(ports)))
            results[port] = read_all(s)[0]
            s.close()

        t0 = time.monotonic()
        threads = [threading.Thread(target=send, args=(port, 10 + port)) for port in ports]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        seconds = time.monotonic() - t0
        check(all(r == b"intact\n" for r in results.values()), f"{len(ports)} upload(s) intact: {results}")
        check_rate(f"{len(ports)} upload(s) together", BULK, seconds)


def order_both_ways():
    # Many writes of random sizes while the echo streams back; then a
    # half-close, whose end must come back after every byte.
    rnd = random.Random(4)
    sent = rnd.randbytes(3_000_000)
    s = connect("127.0.0.1", 1433)
    received = {}
    reader = threading.Thread(target=lambda: received.update(data=read_all(s)[0]))
    reader.start()
    i = 0
    while i < len(sent):
        n = rnd.choice((1, 7, 100, 1500, 40_000, 300_000))
        s.sendall(sent[i:i + n])
        i += n
    s.shutdown(socket.SHUT_WR)
    reader.join(120)
    s.close()
    check(received.get("data") == sent, f"{len(sent)} bytes both ways in order and intact, end passed on")


def ends():
    # A reset by the server reaches the client after the bytes before it.
    s = connect(BUCKET, 443)
    s.sendall(b"reset 100000 5\n")
    data, error = b"", None
    try:
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            data += piece
    except ConnectionResetError as e:
        error = e
    s.close()
    check(error is not None and data == random.Random(5).randbytes(100_000),
          f"a reset after {len(data)} bytes arrives as a reset ({error!r})")


def refused():
    # Nothing listens behind the pair yet: the client's connection ends,
    # after the handshake's round trip, without data.
    t0 = time.monotonic()
    try:
        with connect("127.0.0.1", 80) as s:
            got = s.recv(100)
        outcome, ok = f"end of stream ({got!r})", got == b""
    except ConnectionResetError:
        outcome, ok = "reset", True
    seconds = time.monotonic() - t0
    check(ok and seconds >= RTT * SLACK, f"nothing at the far end: {outcome} after {seconds * 1e3:.0f} ms")


def inside():
    refused()
    serve(1433, echo)
    serve(443, bulk)
    serve(80, bulk)
    for case in (handshake_and_round_trips, bulk_alone, bulk_shared, uploads, order_both_ways, ends):
        case()
    print(f"linksim: {len(failures)} failed", flush=True)
    return 1 if failures else 0


def main():
    if os.environ.get("KORVAN_LINK"):
        return inside()
    # The default pairs: the production addresses, as the benchmarks use them.
    cmd = [str(ROOT / "tests" / "harness" / "isolated"), "--link", f"{RTT * 1e3:g}ms,20mbit,20mbit"]
    return subprocess.run(cmd + ["--", sys.executable, __file__]).returncode


if __name__ == "__main__":
    sys.exit(main())
