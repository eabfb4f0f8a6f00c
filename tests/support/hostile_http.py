#!/usr/bin/env python3
"""Hostile HTTP clients for the web viewer's limits test, on loopback only.

flood PORT KIND: one client sending up to 64 MiB of one kind of oversized request; it stops
  when the server stops reading (a send blocked for 2 s) or closes. Prints the status of the
  server's answer ("none" when it could not be read) and the bytes sent.
    url      an unterminated request line
    line     an unterminated header line
    headers  20,000 header lines of 1 KiB
    chunked  a POST with a chunked body
    getbody  a GET with a chunked body
siege PORT READY [--idle-wait S]: 300 idle keep-alive clients from 127.0.0.3 (each sends one
  whole request and then nothing) and 16 slow clients from 127.0.0.2 (a header byte every
  2 s); touches READY once all are connected, runs until every slow client is closed (and, with
  --idle-wait, the idle ones or S seconds), at most 60 s. Prints a JSON summary: for each
  group the seconds after its connect at which the server closed every client it had
  accepted, the count it closed at once (within 1 s, without answering), the count answered
  and the count still open at the end.
crowd PORT N: N clients from 127.0.0.4, each sending one whole request; waits up to 5 s for
  every one to be answered or closed. Prints the same summary for them.
"""
import json
import selectors
import socket
import sys
import threading
import time

MIB = 1024 * 1024
HEAD = b"Host: 127.0.0.1\r\n"


def blocks(kind):
    filler = b"a" * 65536
    if kind == "url":
        yield b"GET /"
        for _ in range(64 * MIB // len(filler)):
            yield filler
    elif kind == "line":
        yield b"GET /api/sites HTTP/1.1\r\n" + HEAD + b"X-Filler: "
        for _ in range(64 * MIB // len(filler)):
            yield filler
    elif kind == "headers":
        yield b"GET /api/sites HTTP/1.1\r\n" + HEAD
        line = b"a" * 1000
        for i in range(20000):
            yield b"X-Filler-%05d: %s\r\n" % (i, line)
        yield b"\r\n"
    elif kind in ("chunked", "getbody"):
        method = b"POST" if kind == "chunked" else b"GET"
        yield method + b" /api/sites HTTP/1.1\r\n" + HEAD + b"Transfer-Encoding: chunked\r\n\r\n"
        for _ in range(64 * MIB // len(filler)):
            yield b"%x\r\n%s\r\n" % (len(filler), filler)
        yield b"0\r\n\r\n"
    else:
        raise SystemExit("unknown kind " + kind)


def flood(port, kind):
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    answer = bytearray()

    def read():  # the answer may come while the request is still being sent
        try:
            while len(answer) < 64:
                got = sock.recv(4096)
                if not got:
                    return
                answer.extend(got)
        except OSError:
            pass

    reader = threading.Thread(target=read)
    reader.start()
    sock.settimeout(2)
    sent = 0
    try:
        for block in blocks(kind):
            sock.sendall(block)
            sent += len(block)
    except OSError:  # blocked (the server reads no more) or closed
        pass
    reader.join(10)
    sock.close()
    status = answer.split(b" ", 2)[1].decode() if answer.startswith(b"HTTP/1.") else "none"
    print(f"status={status} sent={sent}")


class Client:
    def __init__(self, source, port, first):
        self.sock = socket.socket()
        self.sock.bind((source, 0))
        self.sock.settimeout(2)
        self.start = time.monotonic()
        self.answered = False
        self.closed_after = None
        try:
            self.sock.connect(("127.0.0.1", port))  # times out when the server's queue is full
            self.sock.sendall(first)
            self.sock.setblocking(False)
        except OSError:
            self.close()

    def close(self):
        if self.closed_after is None:
            self.closed_after = time.monotonic() - self.start
        self.sock.close()


def summary(clients):
    accepted = [c for c in clients if c.answered or c.closed_after is None or c.closed_after >= 1]
    return {
        "answered": sum(1 for c in clients if c.answered),
        "closed_at_once": len(clients) - len(accepted),
        "closed_after": sorted(round(c.closed_after, 1) for c in accepted
                               if c.closed_after is not None),
        "open": sum(1 for c in clients if c.closed_after is None),
    }


def clients(source, port, first, count):
    made = []
    for _ in range(count):
        made.append(Client(source, port, first))
        if made[-1].closed_after is not None and made[-1].closed_after >= 1:
            break  # the connect timed out: the server takes no more
    return made


def run(everyone, finished, trickle=(), limit=60):
    """Reads every client until finished(seconds) or the limit: bytes mark a client answered,
    the end of its connection closes it; every 2 s each client of trickle sends one byte."""
    selector = selectors.DefaultSelector()
    for c in everyone:
        if c.closed_after is None:
            selector.register(c.sock, selectors.EVENT_READ, c)
    start = time.monotonic()
    next_byte = start + 2
    while time.monotonic() - start < limit and not finished(time.monotonic() - start):
        for key, _ in selector.select(timeout=0.2):
            c = key.data
            try:
                got = c.sock.recv(65536)
            except OSError:
                got = b""
            if got:
                c.answered = True
            else:
                selector.unregister(c.sock)
                c.close()
        if time.monotonic() >= next_byte:
            next_byte += 2
            for c in trickle:
                if c.closed_after is None:
                    try:
                        c.sock.send(b"a")
                    except OSError:
                        selector.unregister(c.sock)
                        c.close()


def closed(group):
    return all(c.closed_after is not None for c in group)


def siege(port, ready, idle_wait):
    idle = clients("127.0.0.3", port, b"GET /app.css HTTP/1.1\r\n" + HEAD + b"\r\n", 300)
    slow = clients("127.0.0.2", port, b"GET /api/sites HTTP/1.1\r\n" + HEAD + b"X-Slow: ", 16)
    open(ready, "w").close()
    run(idle + slow, lambda seconds: closed(slow) and (seconds > idle_wait or closed(idle)),
        trickle=slow)
    print(json.dumps({"slow": summary(slow), "idle": summary(idle)}))


def crowd(port, count):
    made = clients("127.0.0.4", port, b"GET /app.css HTTP/1.1\r\n" + HEAD + b"\r\n", count)
    run(made, lambda _: all(c.answered or c.closed_after is not None for c in made), limit=5)
    print(json.dumps(summary(made)))


def main():
    if sys.argv[1] == "flood":
        flood(int(sys.argv[2]), sys.argv[3])
    elif sys.argv[1] == "siege":
        wait = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[4] == "--idle-wait" else 0
        siege(int(sys.argv[2]), sys.argv[3], wait)
    elif sys.argv[1] == "crowd":
        crowd(int(sys.argv[2]), int(sys.argv[3]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
