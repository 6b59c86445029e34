#!/usr/bin/env python3
"""Holds hostile connections open against a server on 127.0.0.1.

Usage: hold.py PORT IDLE SLOW SECONDS

IDLE connections say nothing; SLOW connections send a request header one
byte every 100 ms. They come from many loopback addresses (127.0.X.Y, at most
50 to one address). Whatever the server closes is opened again at once, so
that the counts hold for SECONDS; then all are closed. Prints one line when
all are open and one with the figures at the end.
"""
import resource
import selectors
import socket
import sys
import time

# A header that never ends: its last line grows by a byte at a time.
HEADER = (b"POST /games/glorbix/send_score.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 20\r\n"
          b"X-Slow: ")


def source(n):
    k = n // 50
    return "127.0.%d.%d" % (20 + k // 250, 1 + k % 250)


def main():
    port, idle, slow, seconds = (int(a) for a in sys.argv[1:5])
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    selector = selectors.DefaultSelector()
    sent = {}  # slow socket -> bytes of HEADER sent
    reopened = 0

    def open_one(n, is_slow):
        s = socket.socket()
        s.setsockopt(socket.IPPROTO_IP, 24, 1)  # IP_BIND_ADDRESS_NO_PORT
        s.bind((source(n), 0))
        s.connect(("127.0.0.1", port))
        s.setblocking(False)
        selector.register(s, selectors.EVENT_READ, (n, is_slow))
        if is_slow:
            sent[s] = 0
        return s

    for n in range(idle):
        open_one(n, False)
    for n in range(slow):
        open_one(idle + n, True)
    print("holding %d idle and %d slow connections" % (idle, slow), flush=True)

    end = time.monotonic() + seconds
    next_drip = time.monotonic()
    while time.monotonic() < end:
        for key, _ in selector.select(timeout=0.02):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:  # closed by the server: open another
                n, is_slow = key.data
                selector.unregister(s)
                sent.pop(s, None)
                s.close()
                open_one(n, is_slow)
                reopened += 1
        if time.monotonic() >= next_drip:
            next_drip += 0.1
            for s in list(sent):
                i = sent[s]
                try:
                    s.send(HEADER[i:i + 1] if i < len(HEADER) else b"a")
                    sent[s] += 1
                except OSError:
                    pass
    print("reopened %d connections the server closed in %d s" % (reopened, seconds), flush=True)


if __name__ == "__main__":
    main()
