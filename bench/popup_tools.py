#!/usr/bin/env python3
"""Small helpers for bench/popup_bench.sh.

  serve DIR PORTFILE      serve DIR on 127.0.0.1 (port written to PORTFILE)
  list DEVPORT            each page of the browser: id, url, title (tab-separated)
  new DEVPORT URL         open a page as the user would
  close DEVPORT ID        close a page
  cpu PGID                CPU ticks (utime + stime) of the processes in a process group
  stats                   median, 95th percentile, min, max of the numbers on stdin
  watch DEVPORT LOG       log each page's address and end with the wall-clock time, in ms,
                          as the browser reports them (runs until killed)
  ends LOG PREFIX FIRST    on stdin when each pop-up was opened, in ms after FIRST (wall
                          clock, ms); pop-up i has the address PREFIX followed by i.
                          Prints how long each lived until the browser reported its end
"""
import base64
import functools
import html
import http.server
import json
import os
import socket
import statistics
import struct
import sys
import time
import urllib.parse
import urllib.request


def devtools(port, path, method="GET"):
    request = urllib.request.Request("http://127.0.0.1:%s%s" % (port, path), method=method)
    with urllib.request.urlopen(request, timeout=5) as answer:
        return answer.read()


def serve(directory, port_file):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=directory))
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


def cpu_ticks(group):
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold blanks; the fields after it are fixed.
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[2]) == group:  # pgrp
            total += int(fields[11]) + int(fields[12])  # utime, stime
    return total


class DevToolsSocket:
    """Just enough of a WebSocket client for the browser's DevTools endpoint."""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (parts.path, parts.hostname, parts.port, key)).encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self.read_some()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("no WebSocket upgrade")
        self.sock.settimeout(None)

    def read_some(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        return data

    def read(self, n):
        while len(self.buffer) < n:
            self.buffer += self.read_some()
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def send(self, message):
        payload = json.dumps(message).encode()
        mask = os.urandom(4)
        if len(payload) < 126:
            header = struct.pack("!BB", 0x81, 0x80 | len(payload))
        elif len(payload) < 65536:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, len(payload))
        else:
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, len(payload))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def receive(self):
        """The next whole text message, parsed."""
        message = b""
        while True:
            first, second = self.read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self.read(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self.read(8))[0]
            payload = self.read(length)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise EOFError
            if opcode in (0x0, 0x1):
                message += payload
                if first & 0x80:
                    return json.loads(message)


def watch(port, log_path):
    endpoint = json.loads(devtools(port, "/json/version"))["webSocketDebuggerUrl"]
    ws = DevToolsSocket(endpoint)
    ws.send({"id": 1, "method": "Target.setDiscoverTargets", "params": {"discover": True}})
    with open(log_path, "a") as log:
        while True:
            message = ws.receive()
            now = time.time() * 1000.0
            method = message.get("method", "")
            params = message.get("params", {})
            if method in ("Target.targetCreated", "Target.targetInfoChanged"):
                info = params.get("targetInfo", {})
                if info.get("type") == "page" and info.get("url"):
                    log.write("address %.1f %s %s\n" % (now, info["targetId"], info["url"]))
            elif method == "Target.targetDestroyed":
                log.write("end %.1f %s\n" % (now, params.get("targetId", "")))
            log.flush()


def ends(log_path, prefix, first, offsets):
    addresses, ended = {}, {}
    with open(log_path) as log:
        for line in log:
            fields = line.split()
            if fields[0] == "address":
                addresses.setdefault(fields[3], fields[2])
            elif fields[0] == "end":
                ended.setdefault(fields[2], float(fields[1]))
    times = []
    for i, offset in enumerate(offsets):
        target = addresses.get(prefix + str(i))
        if target is None or target not in ended:
            sys.exit("no end seen for pop-up %d" % i)
        times.append("%.0f" % (ended[target] - float(first) - float(offset)))
    print(",".join(times))


def stats(values):
    values = sorted(values)
    p95 = values[min(len(values) - 1, int(round(0.95 * (len(values) - 1))))]
    return "n=%d median=%.0f p95=%.0f min=%.0f max=%.0f" % (
        len(values), statistics.median(values), p95, values[0], values[-1])


def main(argv):
    command = argv[1]
    if command == "serve":
        serve(argv[2], argv[3])
    elif command == "list":
        for t in json.loads(devtools(argv[2], "/json/list")):
            if t.get("type") == "page":
                # The endpoint gives titles HTML-escaped.
                print("%s\t%s\t%s" % (t.get("id", ""), t.get("url", ""), html.unescape(t.get("title", ""))))
    elif command == "new":
        devtools(argv[2], "/json/new?" + argv[3], method="PUT")
    elif command == "close":
        devtools(argv[2], "/json/close/" + argv[3])
    elif command == "cpu":
        print(cpu_ticks(int(argv[2])))
    elif command == "watch":
        watch(argv[2], argv[3])
    elif command == "ends":
        ends(argv[2], argv[3], argv[4], sys.stdin.read().replace(",", " ").split())
    elif command == "stats":
        print(stats([float(v) for v in sys.stdin.read().replace(",", " ").split()]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
