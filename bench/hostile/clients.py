#!/usr/bin/env python3
"""Careless and hostile clients against one HTTP server on loopback, each run bounded.

  clients.py readers PORT PATH SECONDS   64 clients ask for PATH and never read; meanwhile
                                         normal requests (5 s each at most) are counted
  clients.py senders PORT SECONDS        200 clients send a byte every 2 s and come back
                                         when cut off; normal requests are counted
  clients.py burst PORT PATH N           N parallel GETs of PATH, read whole; prints the count
                                         answered 200
  clients.py delays ADDR PORT PATH SLOW IDLE SECONDS [FROM]
                                         SLOW clients trickle a head a byte every 2 s and IDLE
                                         ones connect and send nothing (each comes back when
                                         cut off); meanwhile normal requests to ADDR, one after
                                         another (12 s each at most), are timed; sent from the
                                         local address FROM when given, as another device
Prints "served A of B" for the first two; delays prints how many normal requests were
answered within 1 s, and their median and slowest times."""
import socket
import sys
import threading
import time


def normal(port, path="/media/music/a.mp3", limit=5.0, addr="127.0.0.1", source=None):
    try:
        s = socket.create_connection((addr, port), timeout=limit, source_address=(source, 0) if source else None)
        s.settimeout(limit)
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: {addr}\r\nConnection: close\r\n\r\n".encode())
        got = b""
        end = time.time() + limit
        while time.time() < end:
            b = s.recv(65536)
            if not b:
                break
            got += b
        s.close()
        return got.startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def count_normal(port, seconds):
    served = tried = 0
    end = time.time() + seconds
    while time.time() < end:
        tried += 1
        served += normal(port)
        time.sleep(0.2)
    return served, tried


def readers(port, path, seconds):
    idle = []
    for _ in range(64):
        s = socket.create_connection(("127.0.0.1", port))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        idle.append(s)
    time.sleep(0.5)
    served, tried = count_normal(port, seconds)
    for s in idle:
        s.close()
    print(f"served {served} of {tried}")


def senders(port, seconds):
    stop = threading.Event()

    def attack():
        socks = [None] * 200
        while not stop.is_set():
            for i in range(len(socks)):
                s = socks[i]
                try:
                    if s is None:
                        s = socket.create_connection(("127.0.0.1", port), timeout=0.2)
                        s.sendall(b"GET /api/state HTTP/1.1\r\nX-Slow: ")
                        socks[i] = s
                    else:
                        s.send(b"a")
                except OSError:
                    if s is not None:
                        s.close()
                    socks[i] = None
            stop.wait(2.0)
        for s in socks:
            if s is not None:
                s.close()

    t = threading.Thread(target=attack)
    t.start()
    time.sleep(3)
    served, tried = count_normal(port, seconds)
    stop.set()
    t.join()
    print(f"served {served} of {tried}")


def burst(port, path, n):
    ok = []

    def one():
        ok.append(normal(port, path, 60.0))

    ts = [threading.Thread(target=one) for _ in range(n)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    print(sum(ok))


def crowd(addr, port, slow, idle, stop, ready):
    """Keeps SLOW trickling and IDLE silent connections open until stop is set."""
    socks = [None] * (slow + idle)
    while not stop.is_set():
        for i in range(len(socks)):
            s = socks[i]
            try:
                if s is None:
                    s = socket.create_connection((addr, port), timeout=0.5)
                    s.setblocking(False)
                    if i < slow:
                        s.send(b"GET / HTTP/1.1\r\nX-Slow: ")
                    socks[i] = s
                else:
                    # An answer or an end from the server: it cut us off; come back next round.
                    try:
                        s.recv(4096)
                        raise OSError("cut off")
                    except BlockingIOError:
                        pass
                    if i < slow:
                        s.send(b"a")
            except OSError:
                if s is not None:
                    s.close()
                socks[i] = None
        if all(s is not None for s in socks):
            ready.set()
        stop.wait(2.0)
    for s in socks:
        if s is not None:
            s.close()


def delays(addr, port, path, slow, idle, seconds, source=None):
    stop = threading.Event()
    ready = threading.Event()
    t = threading.Thread(target=crowd, args=(addr, port, slow, idle, stop, ready))
    t.start()
    # A crowd the server never let in whole would make the figures look better than they are.
    whole = ready.wait(15)
    time.sleep(1)
    took = []
    end = time.time() + seconds
    while time.time() < end or len(took) < 3:
        t0 = time.time()
        ok = normal(port, path, 12.0, addr, source)
        took.append(time.time() - t0 if ok else float("inf"))
        time.sleep(0.2)
    stop.set()
    t.join()
    took.sort()
    within = sum(1 for x in took if x <= 1.0)
    show = lambda x: "none" if x == float("inf") else f"{x * 1000:.0f} ms"
    note = "" if whole else " (the crowd was never all open at once)"
    print(f"{within} of {len(took)} within 1 s, median {show(took[len(took) // 2])}, slowest {show(took[-1])}{note}")


if __name__ == "__main__":
    kind = sys.argv[1]
    if kind == "readers":
        readers(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]))
    elif kind == "senders":
        senders(int(sys.argv[2]), float(sys.argv[3]))
    elif kind == "delays":
        delays(sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), int(sys.argv[6]), float(sys.argv[7]),
               sys.argv[8] if len(sys.argv) > 8 else None)
    else:
        burst(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]))
