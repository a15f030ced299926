#!/usr/bin/env python3
"""Small helpers for bench/popup_bench.sh (the page server and the DevTools
endpoint's page list are tests/e2e/lib's own).

  cpu PGID                CPU ticks (utime + stime) of the processes in a process group
  stats                   median, 95th percentile, min, max of the numbers on stdin
  watch DEVPORT LOG       log each page's address and end with the wall-clock time, in ms,
                          as the browser reports them (runs until killed)
  ends LOG PREFIX FIRST    on stdin when each pop-up was opened, in ms after FIRST (wall
                          clock, ms); pop-up i has the address PREFIX followed by i.
                          Prints how long each lived until the browser reported its end
"""

import json
import os
import sys
import time

from lib import stats
from lib.devtools import WebSocket, endpoint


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


def watch(port, log_path):
    ws = WebSocket(json.loads(endpoint(port, "/json/version"))["webSocketDebuggerUrl"])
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


def main(argv):
    command = argv[1]
    if command == "cpu":
        print(cpu_ticks(int(argv[2])))
    elif command == "watch":
        watch(argv[2], argv[3])
    elif command == "ends":
        ends(argv[2], argv[3], argv[4], sys.stdin.read().replace(",", " ").split())
    elif command == "stats":
        print(stats.line([float(v) for v in sys.stdin.read().replace(",", " ").split()]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
