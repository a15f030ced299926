"""A browser's DevTools endpoint on loopback: its HTTP side (the page list,
a page opened as the user would, a page closed) and a WebSocket client that
also speaks WebDriver BiDi.

From the shell:
  devtools.py list PORT       each page: id, url, title (tab-separated)
  devtools.py new PORT URL    opens a page as the user would (no opener)
  devtools.py close PORT ID   closes a page
"""

import base64
import html
import json
import os
import socket
import struct
import sys
import urllib.parse
import urllib.request


def endpoint(port, path, method="GET"):
    request = urllib.request.Request("http://127.0.0.1:%s%s" % (port, path), method=method)
    with urllib.request.urlopen(request, timeout=5) as answer:
        return answer.read()


def pages(port):
    """(id, url, title) of each page; the endpoint gives titles HTML-escaped."""
    return [(t.get("id", ""), t.get("url", ""), html.unescape(t.get("title", "")))
            for t in json.loads(endpoint(port, "/json/list")) if t.get("type") == "page"]


class WebSocket:
    """Just enough of a WebSocket client for a browser's DevTools endpoint and
    for WebDriver BiDi: JSON text messages each way."""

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


def main(argv):
    if len(argv) == 3 and argv[1] == "list":
        for page in pages(argv[2]):
            print("\t".join(page))
    elif len(argv) == 4 and argv[1] == "new":
        endpoint(argv[2], "/json/new?" + argv[3], method="PUT")
    elif len(argv) == 4 and argv[1] == "close":
        endpoint(argv[2], "/json/close/" + argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
