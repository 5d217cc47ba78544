#!/usr/bin/python3
"""A slow network link for tests and benchmarks: a TCP proxy that stands
between clients and servers inside an isolated network namespace (where no
qdisc such as netem can be relied on).

    linksim.py --rtt 40ms --rate 50mbit [--up-rate 50mbit] --listen ADDR:PORT --to ADDR:PORT
               [--listen ADDR:PORT --to ADDR:PORT]... [--ready-file FILE] [--log FILE]

Each accepted connection is joined to its --to address; then
  - every byte, either way, arrives half a round trip after it was sent;
  - a connection's first bytes also wait one round trip, its handshake: what
    the client sends at once reaches the server 1.5 round trips after the
    connect, as over TCP;
  - the server-to-client direction of all connections (of every pair) shares
    one bandwidth: one scheduler serialises pieces of at most about 1 ms of
    the link each, round robin over the connections with bytes waiting, so a
    bulk transfer cannot starve a small answer;
  - bytes never overtake each other: each direction of each connection is one
    FIFO queue, and an end of stream or a reset follows the bytes before it.
The client-to-server direction is delayed but not shaped (requests are small),
unless --up-rate gives it a shared bandwidth of its own, scheduled the same
way (for uploads).
Backpressure is kept: a queue past its bound stops reading from its source.

--rate 0 leaves the bandwidth unlimited. Units: RTT in ms, s or us; rate in
bit, kbit, mbit or gbit per second (decimal, as tc reads them).
--log appends one JSON line per connection opened and closed (pair, client,
bytes each way, and how late at most a piece was handed over: the simulator's
own delay), so that a benchmark can count connections and check the tool.
"""

import argparse
import asyncio
import collections
import json
import os
import re
import signal
import socket
import struct
import sys
import time

EOF = object()  # markers in the queues, after the bytes they follow
RESET = object()
MARKERS = (EOF, RESET)
QUEUE_HIGH = 1 << 20  # bytes waiting before the link (per connection) that stop reading
QUEUE_LOW = 256 << 10
LINE_HIGH = 4 << 20  # bytes in a delay line that stop reading the source


def parse_rtt(text):
    m = re.fullmatch(r"\s*([0-9.]+)\s*(us|ms|s)?\s*", text)
    if not m:
        raise argparse.ArgumentTypeError(f"not a duration: {text!r}")
    return float(m.group(1)) * {"us": 1e-6, "ms": 1e-3, "s": 1.0, None: 1e-3}[m.group(2)]


def parse_rate(text):
    """Bytes per second; 0 for no limit."""
    m = re.fullmatch(r"\s*([0-9.]+)\s*(bit|kbit|mbit|gbit)?\s*", text.lower())
    if not m:
        raise argparse.ArgumentTypeError(f"not a rate: {text!r}")
    return float(m.group(1)) * {"bit": 1, "kbit": 1e3, "mbit": 1e6, "gbit": 1e9, None: 1}[m.group(2)] / 8


def parse_address(text):
    host, sep, port = text.rpartition(":")
    if not sep or not port.isdigit():
        raise argparse.ArgumentTypeError(f"not ADDR:PORT: {text!r}")
    return host.strip("[]") or "127.0.0.1", int(port)


class Link:
    """The shared bottleneck of one direction: pieces of each connection's
    queue `side` ("down" or "up") go to its delay line of that side."""

    def __init__(self, loop, rate, side="down"):
        self.loop = loop
        self.rate = rate
        self.side = side
        # About 1 ms of the link per piece: as fine as the timers can honour.
        self.quantum = int(min(64 << 10, max(1500, rate * 1e-3))) if rate else 0
        self.free_at = 0.0
        self.ready = collections.deque()  # connections with bytes waiting, in turn
        self.timer = None

    def wake(self, conn):
        if conn not in self.ready:
            self.ready.append(conn)
        if self.timer is None:
            self.timer = self.loop.call_at(max(self.free_at, self.loop.time()), self.serve)

    def serve(self):
        self.timer = None
        now = self.loop.time()
        # Every piece whose turn has come; a late wake-up loses no link time,
        # since a piece starts when the link was free, not when we woke.
        while self.ready and self.free_at <= now:
            conn = self.ready.popleft()
            queue = getattr(conn, self.side)
            got = queue.take(self.quantum)
            if got is None:
                continue
            arrived, piece = got
            done = max(self.free_at, arrived)
            if piece not in MARKERS:
                done += len(piece) / self.rate
                self.free_at = done
            getattr(conn, self.side + "_line").put(done + conn.sim.rtt / 2, piece)
            getattr(conn, self.side + "_taken")()
            if queue.size or queue.marks:
                self.ready.append(conn)
        if self.ready:
            self.timer = self.loop.call_at(self.free_at, self.serve)


class Queue:
    """Bytes (and end markers) in arrival order, with their arrival times."""

    def __init__(self):
        self.items = collections.deque()
        self.size = 0
        self.marks = 0

    def put(self, when, piece):
        self.items.append([when, piece, 0])
        if piece in MARKERS:
            self.marks += 1
        else:
            self.size += len(piece)

    def take(self, limit):
        """The next piece of at most `limit` bytes (a marker alone)."""
        if not self.items:
            return None
        head = self.items[0]
        when, data, offset = head
        if data in MARKERS:
            self.items.popleft()
            self.marks -= 1
            return when, data
        piece = data[offset:offset + limit]
        head[2] += len(piece)
        if head[2] >= len(data):
            self.items.popleft()
        self.size -= len(piece)
        return when, piece


class DelayLine:
    """Hands each piece to `deliver` at its time, in order."""

    def __init__(self, loop, deliver):
        self.loop = loop
        self.deliver = deliver
        self.items = collections.deque()
        self.size = 0
        self.timer = None
        self.held = False  # the far side is not there yet
        self.late = 0.0  # the most a piece was handed over after its time: our own overhead

    def put(self, when, piece):
        if self.items and when < self.items[-1][0]:
            when = self.items[-1][0]  # FIFO: never ahead of the piece before
        self.items.append((when, piece))
        if piece not in MARKERS:
            self.size += len(piece)
        self.arm()

    def arm(self):
        if self.timer is None and self.items and not self.held:
            self.timer = self.loop.call_at(self.items[0][0], self.fire)

    def fire(self):
        self.timer = None
        now = self.loop.time()
        while self.items and self.items[0][0] <= now and not self.held:
            when, piece = self.items.popleft()
            self.late = max(self.late, now - when)
            if piece not in MARKERS:
                self.size -= len(piece)
            self.deliver(piece)
        self.arm()


class Connection:
    def __init__(self, sim, pair, client_transport):
        self.sim = sim
        self.loop = sim.loop
        self.pair = pair
        self.client = client_transport
        self.server = None
        now = self.loop.time()
        self.accepted = now
        # The handshake: the client's first bytes reach the server 1.5 round
        # trips after the connect; the server can answer no sooner.
        self.up_open = now + sim.rtt
        self.down_open = now + 1.5 * sim.rtt
        self.up_line = DelayLine(self.loop, self.to_server)
        self.up_line.held = True  # until the server side is connected
        self.up = Queue()
        self.down = Queue()
        self.down_line = DelayLine(self.loop, self.to_client)
        self.client_blocked = False
        self.server_paused = False
        self.client_paused = False
        self.up_bytes = self.down_bytes = 0
        self.up_done = self.down_done = False
        self.closed = False
        peer = client_transport.get_extra_info("peername") or ("?", 0)
        self.peer = f"{peer[0]}:{peer[1]}"
        self.wall = time.time()
        sim.log({"event": "open", "listen": pair[0], "to": pair[1], "client": self.peer, "time": self.wall})

    # client -> server ------------------------------------------------------
    def from_client(self, piece):
        now = self.loop.time()
        if piece not in MARKERS:
            self.up_bytes += len(piece)
        if not self.sim.up_link.rate:
            self.up_line.put(max(now, self.up_open) + self.sim.rtt / 2, piece)
            if self.up_line.size > LINE_HIGH and not self.client_paused:
                self.client_paused = True
                self.client.pause_reading()
            return
        self.up.put(max(now, self.up_open), piece)
        if self.up.size > QUEUE_HIGH and not self.client_paused:
            self.client_paused = True
            self.client.pause_reading()
        if now >= self.up_open:
            self.sim.up_link.wake(self)
        else:
            self.loop.call_at(self.up_open, self.wake_up_link)

    def wake_up_link(self):
        if not self.closed and (self.up.size or self.up.marks):
            self.sim.up_link.wake(self)

    def up_taken(self):
        if self.client_paused and self.up.size < QUEUE_LOW and self.up_line.size < LINE_HIGH // 4 \
                and not self.closed:
            self.client_paused = False
            self.client.resume_reading()

    def server_connected(self, transport):
        self.server = transport
        self.up_line.held = False
        self.up_line.arm()

    def server_failed(self):
        # Nothing listens there: the client's connection is refused, as a
        # reset once the handshake would have come back.
        self.loop.call_at(self.up_open, self.abort_client)

    def to_server(self, piece):
        if self.closed or self.server.is_closing():
            return
        if piece is EOF:
            if self.server.can_write_eof():
                self.server.write_eof()
            self.up_done = True
            self.maybe_close()
        elif piece is RESET:
            reset(self.server)
            self.finish()
        else:
            self.server.write(piece)
        if self.client_paused and self.up_line.size < LINE_HIGH // 4 and self.up.size < QUEUE_LOW \
                and not self.closed:
            self.client_paused = False
            self.client.resume_reading()

    # server -> client ------------------------------------------------------
    def from_server(self, piece):
        now = self.loop.time()
        if piece not in MARKERS:
            self.down_bytes += len(piece)
        if not self.sim.link.rate:
            self.down_line.put(max(now, self.down_open) + self.sim.rtt / 2, piece)
            return
        self.down.put(max(now, self.down_open), piece)
        if self.down.size > QUEUE_HIGH and not self.server_paused:
            self.server_paused = True
            self.server.pause_reading()
        if not self.client_blocked:
            if now >= self.down_open:
                self.sim.link.wake(self)
            else:
                self.loop.call_at(self.down_open, self.wake_link)

    def wake_link(self):
        if not self.client_blocked and not self.closed and (self.down.size or self.down.marks):
            self.sim.link.wake(self)

    def down_taken(self):
        if self.server_paused and self.down.size < QUEUE_LOW and not self.closed:
            self.server_paused = False
            self.server.resume_reading()

    def to_client(self, piece):
        if self.closed or self.client.is_closing():
            return
        if piece is EOF:
            if self.client.can_write_eof():
                self.client.write_eof()
            self.down_done = True
            self.maybe_close()
        elif piece is RESET:
            reset(self.client)
            self.finish()
        else:
            self.client.write(piece)

    def client_writable(self, writable):
        # A client that does not read closes its window: the link serves others.
        self.client_blocked = not writable
        if writable:
            self.wake_link()
        elif self in self.sim.link.ready:
            self.sim.link.ready.remove(self)

    # ends ------------------------------------------------------------------
    def abort_client(self):
        if not self.closed:
            reset(self.client)
            self.finish()

    def maybe_close(self):
        if self.up_done and self.down_done:
            self.client.close()
            if self.server:
                self.server.close()
            self.finish()

    def finish(self):
        if self.closed:
            return
        self.closed = True
        for t in (self.client, self.server):
            if t is not None and not t.is_closing():
                t.close()
        for line in (self.up_line, self.down_line):
            if line.timer:
                line.timer.cancel()
        for link in (self.sim.link, self.sim.up_link):
            if self in link.ready:
                link.ready.remove(self)
        self.sim.log({"event": "close", "listen": self.pair[0], "to": self.pair[1], "client": self.peer,
                      "time": time.time(), "seconds": round(self.loop.time() - self.accepted, 6),
                      "up_bytes": self.up_bytes, "down_bytes": self.down_bytes,
                      "late_ms": round(max(self.up_line.late, self.down_line.late) * 1e3, 3)})


def reset(transport):
    """Close with a TCP reset (SO_LINGER 0), as the far end did."""
    if transport is None or transport.is_closing():
        return
    sock = transport.get_extra_info("socket")
    if sock is not None:
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
    transport.abort()


class ClientSide(asyncio.Protocol):
    def __init__(self, sim, pair):
        self.sim, self.pair, self.conn = sim, pair, None

    def connection_made(self, transport):
        self.conn = Connection(self.sim, self.pair, transport)
        self.sim.loop.create_task(self.sim.connect(self.conn))

    def data_received(self, data):
        self.conn.from_client(data)

    def eof_received(self):
        self.conn.from_client(EOF)
        return True  # half-closed: the answer may still come

    def connection_lost(self, exc):
        if exc is not None and not self.conn.closed:
            self.conn.from_client(RESET)

    def pause_writing(self):
        self.conn.client_writable(False)

    def resume_writing(self):
        self.conn.client_writable(True)


class ServerSide(asyncio.Protocol):
    def __init__(self, conn):
        self.conn = conn

    def connection_made(self, transport):
        self.conn.server_connected(transport)

    def data_received(self, data):
        self.conn.from_server(data)

    def eof_received(self):
        self.conn.from_server(EOF)
        return True

    def connection_lost(self, exc):
        if exc is not None and not self.conn.closed:
            self.conn.from_server(RESET)


class Simulator:
    def __init__(self, loop, args):
        self.loop = loop
        self.rtt = args.rtt
        self.link = Link(loop, args.rate)
        self.up_link = Link(loop, args.up_rate, "up")
        self.log_file = open(args.log, "a", encoding="utf-8") if args.log else None

    def log(self, entry):
        if self.log_file:
            self.log_file.write(json.dumps(entry) + "\n")
            self.log_file.flush()

    async def connect(self, conn):
        host, port = conn.pair[1]
        try:
            await self.loop.create_connection(lambda: ServerSide(conn), host, port)
        except OSError:
            conn.server_failed()


async def run(args):
    loop = asyncio.get_running_loop()
    sim = Simulator(loop, args)
    servers = []
    for listen, to in zip(args.listen, args.to):
        pair = (listen, to)
        servers.append(await loop.create_server(lambda pair=pair: ClientSide(sim, pair), listen[0], listen[1],
                                                backlog=1024, reuse_address=True))
    if args.ready_file:
        with open(args.ready_file + ".tmp", "w") as f:
            json.dump({"pid": os.getpid()}, f)
        os.replace(args.ready_file + ".tmp", args.ready_file)
    print(f"linksim: rtt {args.rtt * 1e3:g} ms, rate {args.rate * 8 / 1e6:g} Mbit/s, "
          f"up {args.up_rate * 8 / 1e6:g} Mbit/s, "
          + ", ".join(f"{l[0]}:{l[1]} -> {t[0]}:{t[1]}" for l, t in zip(args.listen, args.to)), flush=True)
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    for s in servers:
        s.close()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--rtt", type=parse_rtt, required=True, help="round-trip time, e.g. 40ms")
    p.add_argument("--rate", type=parse_rate, default=0.0, help="server-to-client bandwidth, e.g. 50mbit")
    p.add_argument("--up-rate", type=parse_rate, default=0.0,
                   help="client-to-server bandwidth, e.g. 50mbit (default: not shaped)")
    p.add_argument("--listen", type=parse_address, action="append", required=True)
    p.add_argument("--to", type=parse_address, action="append", required=True)
    p.add_argument("--ready-file")
    p.add_argument("--log")
    args = p.parse_args()
    if len(args.listen) != len(args.to):
        p.error("each --listen needs its --to")
    asyncio.run(run(args))


if __name__ == "__main__":
    sys.exit(main())
