#!/usr/bin/env python3
"""Helpers of attack_bench.sh: a hostile DevTools peer, hostile clients of the
instance socket, and a probe that times how long the running program takes to
answer a request that its event loop serves.

  attack_tools.py peer MODE PORT_FILE REPORT_FILE   small | binary | endless | masked | targets | popups
  attack_tools.py drip SOCKET SECONDS               one byte every 0.9 s, and a silent connection every 0.5 s
  attack_tools.py probe SOCKET SECONDS              prints the longest and the median answer time, ms
  attack_tools.py memory PID                        prints VmRSS and VmHWM, kB
"""

import base64
import hashlib
import json
import os
import socket
import statistics
import struct
import sys
import threading
import time

FLOOD_BYTES = 1024 ** 3  # a cap, so that an old build that keeps everything cannot take the machine
POPUP_FLOOD_SECONDS = float(os.environ.get("ATTACK_BENCH_SECONDS", "6"))


def frame(opcode, payload, fin=True, mask=None):
    """A server's frame (masked only when asked to break the rules)."""
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    bit = 0x80 if mask else 0
    if n < 126:
        head += bytes([bit | n])
    elif n < 65536:
        head += bytes([bit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([bit | 127]) + struct.pack(">Q", n)
    if mask:
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        head += mask
    return head + payload


def event(method, params):
    return frame(1, json.dumps({"method": method, "params": params}).encode())


def read_client_frame(conn, buffered):
    """The first whole (masked) frame the client sends, unmasked."""
    data = buffered
    while True:
        if len(data) >= 2:
            n = data[1] & 0x7F
            at = 2
            if n == 126 and len(data) >= 4:
                n, at = struct.unpack(">H", data[2:4])[0], 4
            elif n == 127 and len(data) >= 10:
                n, at = struct.unpack(">Q", data[2:10])[0], 10
            if n < 126 or at > 2:
                if len(data) >= at + 4 + n:
                    key = data[at:at + 4]
                    return bytes(b ^ key[i % 4] for i, b in enumerate(data[at + 4:at + 4 + n]))
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk


def peer(mode, port_file, report_file):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n/devtools/browser/hostile\n" % listener.getsockname()[1])
    os.rename(port_file + ".tmp", port_file)
    report = open(report_file, "w", buffering=1)
    conn, _ = listener.accept()
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = conn.recv(4096)
        if not chunk:
            return
        head += chunk
    head, rest = head.split(b"\r\n\r\n", 1)
    key = [l.split(b":", 1)[1].strip() for l in head.split(b"\r\n") if l.lower().startswith(b"sec-websocket-key:")][0]
    accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    first = read_client_frame(conn, rest)
    if first is None:
        return
    conn.sendall(frame(1, json.dumps({"id": json.loads(first)["id"], "result": {}}).encode()))
    start = time.monotonic()
    report.write("started\n")
    sent = [0]
    gone = threading.Event()

    def watch_reads():
        # The client's end of the connection shows as the end of its stream.
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass
        gone.set()

    threading.Thread(target=watch_reads, daemon=True).start()

    def send(data):
        try:
            conn.sendall(data)
            sent[0] += len(data)
            return not gone.is_set()
        except OSError:
            gone.set()
            return False

    def repeat(chunk):
        while sent[0] < FLOOD_BYTES and send(chunk):
            pass

    if mode == "small":
        repeat(event("Page.nothing", {}) * 2000)
    elif mode == "binary":
        repeat(frame(2, b"") * 32768)
    elif mode == "endless":
        piece = b"x" * 65536
        if send(frame(1, b'["' + piece, fin=False)):
            repeat(frame(0, piece, fin=False) * 16)
    elif mode == "masked":
        send(frame(1, json.dumps({"method": "Page.nothing", "params": {}}).encode(), mask=b"\x12\x34\x56\x78"))
    elif mode == "targets":
        burst = b"".join(event("Target.targetCreated", {"targetInfo": {"targetId": "T%d" % i, "type": "page",
                                                                       "url": ""}}) for i in range(50000))
        burst += b"".join(event("Target.targetDestroyed", {"targetId": "T%d" % i}) for i in range(50000))
        send(burst)
    elif mode == "popups":
        # An opener, then 100,000 new pages a second opened by it, each a
        # pop-up to judge; no request is ever answered.
        send(event("Target.targetCreated", {"targetInfo": {"targetId": "OPENER", "type": "page",
                                                           "url": "http://127.0.0.1/opener"}}))
        template = ('{"method":"Target.targetCreated","params":{"targetInfo":{"targetId":"P%d","type":"page",'
                    '"url":"http://127.0.0.1/popup-%d","openerId":"OPENER"}}}')
        per_tick, tick, n = 1000, 0.01, 0
        next_tick = time.monotonic()
        while sent[0] < FLOOD_BYTES and time.monotonic() - start < POPUP_FLOOD_SECONDS:
            burst = b"".join(frame(1, (template % (i, i)).encode()) for i in range(n, n + per_tick))
            n += per_tick
            if not send(burst):
                break
            next_tick += tick
            time.sleep(max(0.0, next_tick - time.monotonic()))
        report.write("pages %d\n" % n)
    report.write("sent %d %.3f\n" % (sent[0], time.monotonic() - start))
    gone.wait()
    report.write("gone %.3f %d\n" % (time.monotonic() - start, sent[0]))


def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    return s


def drip(path, seconds):
    end = time.monotonic() + seconds
    silent = []

    def silent_ones():
        while time.monotonic() < end:
            try:
                silent.append(connect(path))
            except OSError:
                pass
            time.sleep(0.5)

    threading.Thread(target=silent_ones, daemon=True).start()
    while time.monotonic() < end:
        try:
            s = connect(path)
            for c in b"FIND ThunderRT6Main\tTervalon\n":
                if time.monotonic() >= end:
                    break
                s.send(bytes([c]))
                time.sleep(0.9)
            s.close()
        except OSError:
            time.sleep(0.1)


def probe(path, seconds):
    """Asks the program what a later instance asks, again and again; the time
    to each answer is the time its event loop took to serve it."""
    end = time.monotonic() + seconds
    times = []
    while time.monotonic() < end:
        start = time.monotonic()
        try:
            s = connect(path)
            s.settimeout(max(0.1, end - start + 5))
            s.sendall(b"FIND ThunderRT6Main\tTervalon\n")
            answer = s.recv(64)
            s.close()
        except OSError:
            answer = b""
        elapsed = time.monotonic() - start
        times.append(elapsed * 1000 if answer else (end - start + 5) * 1000)
        time.sleep(max(0.0, 0.1 - elapsed))
    print("%.0f %.1f" % (max(times), statistics.median(times)))


def memory(pid):
    fields = {}
    with open("/proc/%s/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.split()[0] if value.split() else "0"
    print(fields.get("VmRSS", "0"), fields.get("VmHWM", "0"))


def main(argv):
    if argv[1] == "peer":
        peer(argv[2], argv[3], argv[4])
    elif argv[1] == "drip":
        drip(argv[2], float(argv[3]))
    elif argv[1] == "probe":
        probe(argv[2], float(argv[3]))
    elif argv[1] == "memory":
        memory(argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
