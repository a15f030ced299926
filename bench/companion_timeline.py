#!/usr/bin/env python3
"""Where a pop-up's lifetime goes, stage by stage, with the companion and the
real tervalon in one browser (by hand, not part of ctest; run by
companion_timeline.sh).

The built extension is copied and given a clock at each step (window and tab
created, navigation target, response headers, each tab message sent, the
close received from Tervalon, the tab removed); each pop-up's times go to the
page server once its tab has gone. With strace installed, the native host's
reads and writes are timed too, so that the host and Tervalon's part (the
document message read until the close written) is told apart from the
browser's (the close written until the extension hears it).
  single N: N pop-ups one after another; each stage's median and 95th percentile
  burst N:  N bursts of 30 pop-ups opened at once; the stages of each pop-up of the last
  companion_timeline.py <build> chromium|firefox single|burst N
"""
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no caches in the source tree
from lib import stats, trick_pages  # noqa: E402
from lib.browsers import PageServer, scratch  # noqa: E402

import companion_bound_bench  # noqa: E402

PAGE = """
const clock = () => performance.timeOrigin + performance.now();
async function timedBurst(prefix, n) {
  const opened = [], windows = [];
  for (let i = 0; i < n; ++i) { opened.push(clock()); windows.push(window.open(prefix + i, '', %(features)s)); }
  const ends = windows.map(() => null);
  while (ends.some((e) => e === null) && clock() - opened[0] < 20000) {
    await sleep(1);
    windows.forEach((w, i) => { if (ends[i] === null && w && w.closed) ends[i] = clock(); });
  }
  return JSON.stringify({opened, ends});
}
""" % {"features": json.dumps(trick_pages.FEATURES)}

# The extension's clocks: (where in companion.js, what is put in after it).
CLOCK = """
const timeline = new Map();
function stamp(id, what) {
    const times = timeline.get(id) ?? {};
    if (!(what in times)) times[what] = performance.timeOrigin + performance.now();
    timeline.set(id, times);
    return times;
}
"""
STAMPS = [
    ("'use strict';\n", CLOCK),
    ("function post(message) {\n",
     "    if (message.type === 'tab') { const t = stamp(message.id, message.document ? 'document sent' :"
     " message.loading ? 'loading sent' : 'tab sent'); t.window = message.windowId; t.url = message.url; }\n"),
    ("function onCreatedNavigationTarget(details) {\n", "    stamp(details.tabId, 'target');\n"),
    ("function onHeadersReceived(details) {\n", "    stamp(details.tabId, 'headers');\n"),
    ("        case 'close': {\n", "            (message.tabs ?? [message.tab]).forEach((t) => stamp(t, 'close heard'));\n"),
    ("function forgetTab(tabId) {\n",
     "    stamp(tabId, 'tab removed');\n"
     "    setTimeout(() => { const t = timeline.get(tabId) ?? {}; timeline.delete(tabId); t.tab = tabId;"
     " Object.assign(t, timeline.get('window ' + t.window) ?? {});"
     " fetch(TIMELINE_URL, {method: 'POST', body: JSON.stringify(t)}).catch(() => {}); }, 300);\n"),
    ("addWindowListener(api.windows.onCreated, (window) => {\n", "    stamp('window ' + window.id, 'window created');\n"),
]
STAGES = ["window created", "target", "headers", "loading sent", "document sent", "host read", "host wrote close",
          "close heard", "tab removed", "seen closed"]


def instrumented(build, family, work, url):
    """A copy of the build whose extension keeps the clocks above."""
    copy = os.path.join(work, "build")
    os.makedirs(os.path.join(copy, "extension"))
    os.symlink(os.path.join(build, "tervalon"), os.path.join(copy, "tervalon"))
    shutil.copy(os.path.join(build, "companion-host-path"), copy)
    shutil.copytree(os.path.join(build, "extension", family), os.path.join(copy, "extension", family))
    script = os.path.join(copy, "extension", family, "companion.js")
    with open(script) as f:
        text = f.read()
    for anchor, added in STAMPS:
        if text.count(anchor) != 1:
            sys.exit("companion.js changed: no single %r to put a clock after" % anchor.strip())
        text = text.replace(anchor, anchor + added.replace("TIMELINE_URL", json.dumps(url)))
    with open(script, "w") as f:
        f.write(text)
    return copy


def host_times(trace):
    """From strace -ttt of the host: per tab, when its document message was
    read and its close written (milliseconds since the epoch)."""
    times = {}
    for line in trace:
        m = re.match(r"(\d+\.\d+) (read|write)\((\d+), \"(.*)\"", line)
        if not m:
            continue
        at, call, fd, data = float(m.group(1)) * 1000, m.group(2), m.group(3), m.group(4)
        if call == "read" and fd == "0":
            # One read may hold several messages.
            for message in data.split('{\\"type\\":')[1:]:
                tab = re.match(r'\\"tab\\",\\"id\\":(\d+)', message)
                if tab and '\\"document\\"' in message:
                    times.setdefault(int(tab.group(1)), {}).setdefault("host read", at)
        elif call == "write" and fd == "1" and '\\"close\\"' in data:
            for tab in re.findall(r"\d+", re.sub(r".*?\{", "", data, count=1)):
                times.setdefault(int(tab), {}).setdefault("host wrote close", at)
    return times


def main(argv):
    if len(argv) != 5 or argv[2] not in ("chromium", "firefox") or argv[3] not in ("single", "burst"):
        sys.exit(__doc__)
    build, family, mode, n = os.path.abspath(argv[1]), argv[2], argv[3], int(argv[4])
    timelines, lock = [], threading.Lock()

    def routes(server, method, path, query, posted):
        if path == "/timeline" and posted is not None:
            with lock:
                timelines.append(json.loads(posted))
            return 204, None, b"", []
        if path == "/bench":
            return 200, "text/html; charset=utf-8", trick_pages.page("bench", trick_pages.BENCH_SCRIPT + PAGE), []
        return trick_pages.routes(server, method, path, query, posted)

    server = PageServer(routes)
    work = scratch()
    side = companion_bound_bench.Side(work, family, family + " tervalon",
                                      instrumented(build, family, work, server.base + "/timeline"))
    tracer = None
    try:
        side.start(server)
        for i in range(3):
            side.lifetime("/ad/warm-%d" % i, 100)
        if shutil.which("strace"):
            host = subprocess.run(["pgrep", "-f", "-U", str(os.getuid()), "tervalon-companion-host"],
                                  capture_output=True, text=True).stdout.split()
            if len(host) == 1:
                tracer = subprocess.Popen(["strace", "-ttt", "-e", "trace=read,write", "-s", "4096", "-o",
                                           os.path.join(work, "host.trace"), "-p", host[0]],
                                          stderr=subprocess.DEVNULL)
                time.sleep(1)
        runs = []
        rng = random.Random(22)
        for i in range(n):
            if mode == "single":
                runs.append(json.loads(side.browser.evaluate(
                    side.page, "timedBurst(%s, 1)" % json.dumps("/ad/single-%d-" % i), timeout=30)))
                time.sleep(rng.randint(100, 400) / 1000)
            else:
                time.sleep(0.5)
                runs.append(json.loads(side.browser.evaluate(
                    side.page, "timedBurst(%s, %d)" % (json.dumps("/ad/burst-%d-" % i), trick_pages.BURST), timeout=60)))
        time.sleep(1)
    finally:
        if tracer:
            tracer.terminate()
            tracer.wait()
        side.close()
        server.close()
    traced = {}
    if tracer:
        with open(os.path.join(work, "host.trace"), errors="replace") as f:
            traced = host_times(f)
    shutil.rmtree(work, ignore_errors=True)

    by_url = {t.get("url", ""): t for t in timelines}
    rows = []  # per pop-up: stage -> ms after its window.open
    for i, run in enumerate(runs):
        prefix = "/ad/%s-%d-" % ("single" if mode == "single" else "burst", i)
        for k, (opened, end) in enumerate(zip(run["opened"], run["ends"])):
            times = dict(next((t for u, t in by_url.items() if u.endswith(prefix + str(k))), {}))
            times.update(traced.get(times.get("tab"), {}))
            if end:
                times["seen closed"] = end
            rows.append({s: times[s] - opened for s in STAGES if isinstance(times.get(s), (int, float))})
    if mode == "single":
        print("%s, %d pop-ups one after another: ms after window.open" % (family, len(rows)))
        for stage in STAGES:
            values = [r[stage] for r in rows if stage in r]
            if values:
                print("  %-18s n=%-4d median %7.1f  p95 %7.1f  max %7.1f" % (
                    stage, len(values), statistics.median(values), stats.p95(values), max(values)))
    else:
        last = rows[-trick_pages.BURST:]
        print("%s, the last burst of %d: ms after its first window.open" % (family, trick_pages.BURST))
        print("  opened    " + "  ".join(STAGES))
        first = runs[-1]["opened"][0]
        for k, row in enumerate(last):
            offset = runs[-1]["opened"][k] - first
            print("  %6.0f    " % offset + "  ".join(
                "%*.0f" % (len(s), offset + row[s]) if s in row else "%*s" % (len(s), "-") for s in STAGES))
    shown = [r["tab removed"] - r["window created"] for r in rows if "tab removed" in r and "window created" in r]
    if shown:
        print("window created until tab removed (how long a pop-up is there): median %.1f, p95 %.1f, max %.1f ms" % (
            statistics.median(shown), stats.p95(shown), max(shown)))
    waits = [(r["close heard"] - r["document sent"]) for r in rows if "close heard" in r and "document sent" in r]
    if waits:
        print("document sent until close heard: median %.1f, p95 %.1f, max %.1f ms" % (
            statistics.median(waits), stats.p95(waits), max(waits)))
    split = [(r["host wrote close"] - r["host read"], r["close heard"] - r["host wrote close"]) for r in rows
             if "host read" in r and "host wrote close" in r and "close heard" in r]
    if split:
        print("  of it, host read until host wrote close: median %.1f, max %.1f ms; host wrote close until the"
              " extension heard it: median %.1f, max %.1f ms" % (
                  statistics.median(s[0] for s in split), max(s[0] for s in split),
                  statistics.median(s[1] for s in split), max(s[1] for s in split)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
