#!/usr/bin/env python3
"""A running browser cleaned through the companion, measured (run by
companion_clean_bench.sh): the real headless browser with the companion
extension, a stand-in native host handing its connection to this script, which
plays Tervalon's part. Each round first fills the browser (pages visited in
tabs of their own: history, a cookie and a cached script each, one address
reached as typed), then times from
sending `clear` until its `cleared` comes back:
- each kind alone ("cache", "cookies", "history", "typed");
- all four boxes ticked, as the privacy dialog sends them (cache, cookies and
  history at once: the history takes the typed addresses with it) and waits
  for them.
Medians and 95th percentiles in ms over ROUNDS rounds (COMPANION_CLEAN_ROUNDS,
default 30); the native host's relay adds about 0.5 ms (Chromium) or 6 ms
(Firefox) per message on top. In Firefox, whose history entries do not count
typing, "typed" looks at each entry's visits: it is also timed over a history
of LARGE_HISTORY entries (COMPANION_CLEAN_LARGE_HISTORY, default 10,000;
added through Firefox's own history service), one in a hundred typed.
  companion_clean_bench.py <folder of the built extensions> [chromium] [firefox]
"""
import os
import shutil
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no caches in the source tree
from lib import stats  # noqa: E402
from lib.browsers import (Failure, PageServer, StandinHostServer, browser_class, browser_present,  # noqa: E402
                          host_manifest_path, scratch, wait_until, write_host_manifest)

ROUNDS = int(os.environ.get("COMPANION_CLEAN_ROUNDS", "30"))
LARGE_HISTORY = int(os.environ.get("COMPANION_CLEAN_LARGE_HISTORY", "10000"))
LARGE_ROUNDS = 5
PAGES_PER_ROUND = 5
KINDS = ("cache", "cookies", "history", "typed")
ALL_FOUR = ("cache", "cookies", "history")
# The dialog's patience: an answer later than this is told as a failure.
PATIENCE_MS = 3000


class Bench:
    def __init__(self, family, extension):
        self.family = family
        self.work = scratch()
        home, profile = os.path.join(self.work, "home"), os.path.join(self.work, "profile")
        os.makedirs(home)
        os.makedirs(profile)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        env.pop("DISPLAY", None)
        self.server = PageServer()
        self.hosts = StandinHostServer(self.work)
        write_host_manifest(host_manifest_path(family, home, profile), family, self.hosts.executable)
        self.browser = browser_class(family)(profile, os.path.join(extension, family), env,
                                       os.path.join(self.work, "browser.log"))
        self.host = None
        self.next_id = 0
        self.round = 0

    def start(self):
        self.browser.start()
        self.host = self.hosts.accept(60)

    def fill(self):
        """Pages visited in tabs of their own, each fetched whole, then closed."""
        self.round += 1
        pages = []
        for i in range(PAGES_PER_ROUND):
            name = "r%d-%d" % (self.round, i)
            pages.append((name, self.browser.open_tab(self.server.base + "/visit/" + name)))
        wait_until("the pages to load", lambda: all("/script/%s.js" % n in self.server.served for n, _ in pages), 60)
        self.browser.visit_typed(pages[0][1], self.server.base + "/visit/typed-%d" % self.round)
        wait_until("the typed page to load", lambda: "/script/typed-%d.js" % self.round in self.server.served, 60)
        for _, page in pages:
            self.browser.close_page(page)

    def clear(self, kinds):
        """Sends one clear per kind at once; ms until the last answer."""
        ids = {}
        started = time.monotonic()
        for kind in kinds:
            self.next_id += 1
            ids[self.next_id] = kind
            self.host.send({"type": "clear", "id": self.next_id, "kinds": [kind]})
        while ids:
            message = self.host.receive(30)
            if message is None:
                raise Failure("no answer to clear %s within 30 s" % sorted(ids.values()))
            if message.get("type") != "cleared" or message.get("id") not in ids:
                continue
            if message.get("ok") is not True:
                raise Failure("clear %s refused: %s" % (ids[message["id"]], message.get("error")))
            del ids[message["id"]]
        return (time.monotonic() - started) * 1000

    def run(self):
        self.start()
        times = {kind: [] for kind in KINDS}
        times["all four"] = []
        for _ in range(ROUNDS):
            for kind in KINDS:
                self.fill()
                times[kind].append(self.clear([kind]))
            self.fill()
            times["all four"].append(self.clear(ALL_FOUR))
        if self.family == "firefox" and LARGE_HISTORY > 0:
            label = "typed, %d entries" % LARGE_HISTORY
            times[label] = []
            for _ in range(LARGE_ROUNDS):
                self.clear(["history"])
                self.add_history(LARGE_HISTORY)
                times[label].append(self.clear(["typed"]))
        return times

    def add_history(self, count):
        """Adds count entries to Firefox's history, one in a hundred typed."""
        self.round += 1
        chrome = self.browser.call("browsingContext.getTree", {"moz:scope": "chrome", "maxDepth": 0})["contexts"][0]
        script = """(async () => {
            const T = PlacesUtils.history.TRANSITIONS;
            const pages = [];
            for (let i = 0; i < %d; ++i)
                pages.push({url: 'http://h%d-' + i + '.example/', visits: [{transition: i %% 100 ? T.LINK : T.TYPED}]});
            await PlacesUtils.history.insertMany(pages);
            return pages.length;
        })()""" % (count, self.round)
        self.browser.call("script.evaluate", {"expression": script, "target": {"context": chrome["context"]},
                                        "awaitPromise": True}, timeout=300)

    def close(self):
        self.browser.stop()
        self.server.close()
        shutil.rmtree(self.work, ignore_errors=True)


def main(extension, families):
    status = 0
    for family in families:
        if not browser_present(family):
            print("%s: not installed, left out" % family)
            continue
        bench = Bench(family, extension)
        try:
            times = bench.run()
        except Failure as error:
            print("%s: FAIL: %s (browser log in %s)" % (family, error, bench.work))
            status = 1
            continue
        finally:
            if status == 0:
                bench.close()
        print("%s, %d rounds of %d pages:" % (family, ROUNDS, PAGES_PER_ROUND))
        for what, values in times.items():
            if not values:
                continue
            median, p95 = stats.summary(values)[:2]
            print("  %-9s median %6.1f ms  p95 %6.1f ms  (max %.1f; the dialog waits %d ms at most)" % (
                what, median, p95, max(values), PATIENCE_MS))
    return status


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(os.path.abspath(sys.argv[1]), sys.argv[2:] or ["chromium", "firefox"]))
