#!/usr/bin/env python3
"""Small helpers for bench/popup_bench.sh.

  serve DIR PORTFILE      serve DIR on 127.0.0.1 (port written to PORTFILE)
  list DEVPORT            each page of the browser: id, url, title (tab-separated)
  new DEVPORT URL         open a page as the user would
  close DEVPORT ID        close a page
  cpu PGID                CPU ticks (utime + stime) of the processes in a process group
  stats                   median, 95th percentile, min, max of the numbers on stdin
"""
import functools
import http.server
import json
import os
import statistics
import sys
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
                print("%s\t%s\t%s" % (t.get("id", ""), t.get("url", ""), t.get("title", "")))
    elif command == "new":
        devtools(argv[2], "/json/new?" + argv[3], method="PUT")
    elif command == "close":
        devtools(argv[2], "/json/close/" + argv[3])
    elif command == "cpu":
        print(cpu_ticks(int(argv[2])))
    elif command == "stats":
        print(stats([float(v) for v in sys.stdin.read().replace(",", " ").split()]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
