"""The test pages on loopback, for the end-to-end scripts, the benchmarks and
the first-run script:
  page_server.py FOLDER PORTFILE [REPORTFILE]
serves the files of FOLDER; the port is written to PORTFILE once it is known
(whole, by a rename). With REPORTFILE, GET /report?<text> replaces that
file's content with the decoded text: a page's way to tell the script how it
stands.
"""

import functools
import http.server
import os
import sys
import urllib.parse


def write_whole(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.rename(path + ".tmp", path)


def serve_folder(folder, port_file, report_file=None):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            path, _, query = self.path.partition("?")
            if report_file is None or path != "/report":
                return super().do_GET()
            write_whole(report_file, urllib.parse.unquote(query))
            self.send_response(204)
            self.end_headers()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
    write_whole(port_file, str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    serve_folder(*sys.argv[1:])
