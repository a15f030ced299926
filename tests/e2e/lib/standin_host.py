"""Run by the browser as the native host, in place of the real one: relays the
extension's messages, as they are framed, to the test listening on a socket,
and back.
  standin_host.py SOCKET
"""

import os
import socket
import sys
import threading


def standin_host(socket_path):
    """Run by the browser as the native host: relays the extension's messages,
    as they are framed, to the test listening on socket_path, and back."""
    peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    peer.connect(socket_path)
    def to_test():
        while True:
            data = os.read(0, 1 << 16)
            if not data:
                break
            peer.sendall(data)
        peer.shutdown(socket.SHUT_WR)

    threading.Thread(target=to_test, daemon=True).start()
    while True:
        data = peer.recv(1 << 16)
        if not data:
            break
        os.write(1, data)
    os._exit(0)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    standin_host(sys.argv[1])
