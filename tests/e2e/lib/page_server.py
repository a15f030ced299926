"""The test pages on loopback, for the end-to-end tests, the benchmarks and
the first-run script: one server, whose pages a route gives.

As a module: PageServer(route) serves, from a thread of its own, what
route(server, method, path, query, posted) gives for each GET or POST:
(status, content type, body, [(header, value)]), or None for "404". It notes
which paths were asked for and how often; a page sent with no Cache-Control
of its own is sent "no-store". The same server is another site when reached
as `other` (localhost).

From the shell:
  page_server.py FOLDER PORTFILE [REPORTFILE]
serves the files of FOLDER; the port is written to PORTFILE once it is known
(whole, by a rename). With REPORTFILE, GET /report?<text> replaces that
file's content with the decoded text: a page's way to tell the script how it
stands.
"""

import collections
import http.server
import mimetypes
import os
import sys
import threading
import urllib.parse


class PageServer:
    def __init__(self, route):
        self.route = route
        self.served = set()
        self.fetches = collections.Counter()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def handle(self):
                # A window closed while its page comes ends the connection: no matter.
                try:
                    super().handle()
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def do_POST(self):
                length = min(int(self.headers.get("Content-Length") or 0), 1 << 20)
                self.answer(self.rfile.read(length))

            def do_GET(self):
                self.answer(None)

            def answer(self, posted):
                path, _, query = self.path.partition("?")
                server.served.add(path)
                server.fetches[path] += 1
                page = server.route(server, self.command, path, query, posted)
                if page is None:
                    self.send_error(405 if posted is not None else 404)
                    return
                status, kind, body, headers = page
                data = body.encode() if isinstance(body, str) else body
                self.send_response(status)
                if kind:
                    self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                if not any(name == "Cache-Control" for name, _ in headers):
                    self.send_header("Cache-Control", "no-store")
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(data)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.base = "http://127.0.0.1:%d" % self.port
        self.other = "http://localhost:%d" % self.port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def write_whole(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.rename(path + ".tmp", path)


def folder_route(folder, report_file=None):
    """The files of a folder (nothing outside it), and /report as above."""
    root = os.path.realpath(folder)

    def route(server, method, path, query, posted):
        if method != "GET":
            return None
        if report_file is not None and path == "/report":
            write_whole(report_file, urllib.parse.unquote(query))
            return 204, None, b"", []
        file = os.path.realpath(os.path.join(root, urllib.parse.unquote(path).lstrip("/")))
        if os.path.isdir(file):
            file = os.path.join(file, "index.html")
        if not file.startswith(root + os.sep) or not os.path.isfile(file):
            return None
        with open(file, "rb") as f:
            body = f.read()
        return 200, mimetypes.guess_type(file)[0] or "application/octet-stream", body, []

    return route


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    pages = PageServer(folder_route(*sys.argv[1:2], *sys.argv[3:]))
    write_whole(sys.argv[2], str(pages.port))
    pages.thread.join()
