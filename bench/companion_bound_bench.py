#!/usr/bin/env python3
"""Tervalon through the companion against the lower bound of closing a
pop-up from inside a browser (run by companion_bound_bench.sh).

For each browser family, side by side in one run: a headless browser with
the lower-bound extension (bound_extension/: closes every new window of type
"popup" at windows.onCreated), one with the lower bound of a closer that
keeps the rule that only HTML documents are closed (headers_extension/:
closes a pop-up window's tab as soon as its response's headers say
text/html) and one with the companion and the real tervalon; with an older
build given, one more with that build's companion and tervalon. Each has a
private home, runtime folder and program of its own.

1. Lifetimes: N pop-ups each (COMPANION_BOUND_POPUPS, at least 120), taken in
   turns, the order of the browsers shuffled in each round and each pop-up
   opened after a pause of its own; a pop-up's lifetime is from just before
   window.open until the page that opened it sees it closed. Medians, 95th
   percentiles and their ratios to the bound's.
2. Bursts: B bursts of 30 pop-ups opened at once (COMPANION_BOUND_BURSTS),
   in turns the same way: how long until the last of a burst is closed, and
   the median lifetime within a burst.
3. Tricks: each pop-up of lib/trick_pages.py that the bound can close too, in
   turns, R times (COMPANION_BOUND_TRICK_ROUNDS): the median lifetime.
  companion_bound_bench.py <build> [<older build>] [chromium] [firefox]
"""
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no caches in the source tree
from lib import trick_pages  # noqa: E402
from lib import stats  # noqa: E402
from lib.browsers import (Failure, PageServer, browser_class, browser_present, scratch, stop,  # noqa: E402
                          wait_until)

POPUPS = max(120, int(os.environ.get("COMPANION_BOUND_POPUPS", "120")))
BURSTS = int(os.environ.get("COMPANION_BOUND_BURSTS", "6"))
TRICK_ROUNDS = int(os.environ.get("COMPANION_BOUND_TRICK_ROUNDS", "3"))
# The goals: Tervalon's median and 95th percentile over the bound's.
GOALS = {"chromium": (1.25, 1.40), "firefox": (1.10, 1.25)}
REGISTER = os.path.join(here, "..", "scripts", "register-companion.sh")
# The tricks whose pop-ups the opening page sees and the lower bound closes
# as well (the one keeping the HTML rule leaves blank ones open).
TRICKS = ["click", "delay", "pop-under", "redirect-to-another-site", "form-into-new-window", "javascript", "data",
          "blank-written", "blank", "unknown-scheme"]
# Those whose pop-ups keep their blank first document: the bound keeping the
# HTML rule leaves them open by design, so it is not made to wait for them.
KEEP_BLANK = {"javascript", "data", "blank-written", "blank", "unknown-scheme"}



class Side:
    """One browser, with the bound extension or with a build's companion and tervalon."""

    def __init__(self, work, family, label, build=None, reference="bound_extension"):
        self.label, self.family, self.build = label, family, build
        self.closes_blank = reference != "headers_extension"
        # Chromium takes a list of extension folders separated by commas.
        self.dir = os.path.join(work, "".join(c if c.isalnum() else "-" for c in label))
        for folder in ("home", "config/Tervalon", "run", "prog", "profile"):
            os.makedirs(os.path.join(self.dir, folder), exist_ok=True)
        os.chmod(os.path.join(self.dir, "run"), 0o700)
        self.env = dict(os.environ, HOME=os.path.join(self.dir, "home"),
                        XDG_CONFIG_HOME=os.path.join(self.dir, "config"), XDG_RUNTIME_DIR=os.path.join(self.dir, "run"))
        self.env.pop("DISPLAY", None)
        self.profile = os.path.join(self.dir, "profile")
        self.program = None
        if build is None:
            extension = os.path.join(self.dir, "extension")
            source = os.path.join(here, reference)
            shutil.copytree(source, extension, ignore=shutil.ignore_patterns("manifest.*.json"))
            shutil.copy(os.path.join(source, "manifest.%s.json" % family), os.path.join(extension, "manifest.json"))
        else:
            extension = os.path.join(build, "extension", family)
            with open(os.path.join(self.dir, "config/Tervalon/browsers.ini"), "w") as f:
                f.write("[Browsers]\n%s\n" % self.profile)
            with open(os.path.join(build, "companion-host-path")) as f:
                host = f.read().strip()
            subprocess.run([REGISTER, host], env=self.env, check=True, stdout=subprocess.DEVNULL)
            exe = os.path.join(self.dir, "prog", "tervalon")
            shutil.copy(os.path.join(build, "tervalon"), exe)
            log = open(os.path.join(self.dir, "tervalon.log"), "ab")
            self.program = subprocess.Popen([exe], env=dict(self.env, QT_QPA_PLATFORM="offscreen"),
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        self.browser = browser_class(family)(self.profile, extension, self.env, os.path.join(self.dir, "browser.log"))

    def start(self, server):
        self.browser.start()
        self.page = self.browser.open_tab(server.base + "/bench")
        wait_until("the bench page of %s" % self.label, lambda: self.browser.title(self.page) == "bench", 60, 0.2)

    def lifetime(self, path, pause):
        ms = self.browser.evaluate(self.page, "lifetime(%s, %d)" % (json.dumps(path), pause), timeout=30)
        if ms is None or ms < 0:
            raise Failure("%s: the pop-up %s was not closed within 10 s" % (self.label, path))
        return ms

    def burst(self, prefix, n):
        ends = json.loads(self.browser.evaluate(self.page, "burst(%s, %d)" % (json.dumps(prefix), n), timeout=60))
        if any(e is None for e in ends):
            raise Failure("%s: a pop-up of a burst was not closed within 20 s" % self.label)
        return ends

    def trick(self, server, trick):
        """The lifetimes the trick's page sees, once its windows are all closed."""
        page = self.browser.open_tab(server.base + "/trick/" + trick.name)
        try:
            wait_until("the trick page", lambda: self.browser.title(page).startswith("trick"), 30, 0.05)
            if trick.click:
                self.browser.click(page, *trick_pages.CLICK_AT)
            count = trick.count

            def done():
                s = trick_pages.seen(self.browser.title(page))
                if not s or s[0] < count or len(s[1]) < count:
                    return None
                return list(s[1].values())

            return wait_until("%s: the pop-ups of %s closed" % (self.label, trick.name), done, 30, 0.02)
        finally:
            self.browser.close_page(page)

    def close(self):
        self.browser.stop()
        stop(self.program, grace=10)


def table(sides, figures, what):
    bound = figures[sides[0].label]
    b_median, b_p95 = statistics.median(bound), stats.p95(bound)
    for side in sides:
        values = figures[side.label]
        median, p95 = statistics.median(values), stats.p95(values)
        ratio = "" if side is sides[0] else "   %.2fx  %.2fx" % (median / b_median, p95 / b_p95)
        print("    %-28s n=%-4d median %6.1f  p95 %6.1f  min %6.1f  max %6.1f ms%s" % (
            side.label, len(values), median, p95, min(values), max(values), ratio))


def run_family(family, builds, server):
    work = scratch()
    sides = [Side(work, family, "%s lower bound" % family),
             Side(work, family, "%s bound, HTML rule" % family, reference="headers_extension")]
    for i, build in enumerate(builds):
        sides.append(Side(work, family, "%s tervalon%s" % (family, "" if i == 0 else " (older build)"), build))
    try:
        for side in sides:
            side.start(server)
        # Everything connected and started (an extension's background may
        # come up after the first page) before the timing.
        for side in sides:
            closed, deadline = 0, time.monotonic() + 60
            while closed < 3:
                try:
                    side.lifetime("/ad/warm-%d" % closed, 100)
                    closed += 1
                except Failure:
                    if time.monotonic() > deadline:
                        raise
        rng = random.Random(22)
        lifetimes = {s.label: [] for s in sides}
        for i in range(POPUPS):
            for side in rng.sample(sides, len(sides)):
                lifetimes[side.label].append(side.lifetime("/ad/life-%d" % i, rng.randint(100, 500)))
        goal = GOALS[family]
        print("  %s: pop-up lifetime, from window.open until the opener sees it closed (ratios to the bound:"
              " median, p95; goal %.2fx, %.2fx)" % (family, goal[0], goal[1]))
        table(sides, lifetimes, "lifetime")
        if BURSTS:
            clearing = {s.label: [] for s in sides}
            within = {s.label: [] for s in sides}
            for r in range(BURSTS):
                for side in rng.sample(sides, len(sides)):
                    time.sleep(0.5)
                    ends = side.burst("/ad/burst-%d-" % r, trick_pages.BURST)
                    clearing[side.label].append(max(ends))
                    within[side.label].append(statistics.median(ends))
            print("  %s: bursts of %d pop-ups opened at once, until the last is closed:" % (family, trick_pages.BURST))
            table(sides, clearing, "clearing")
            print("  %s: the median pop-up of a burst:" % family)
            table(sides, within, "within")
        if TRICK_ROUNDS:
            print("  %s: tricks, median lifetime over %d rounds (ratio to the bound):" % (family, TRICK_ROUNDS))
            for name in TRICKS:
                trick = trick_pages.BY_NAME[name]
                lives = {s.label: [] for s in sides}
                for _ in range(TRICK_ROUNDS):
                    for side in rng.sample(sides, len(sides)):
                        if name in KEEP_BLANK and not side.closes_blank:
                            continue
                        try:
                            lives[side.label] += side.trick(server, trick)
                        except Failure:
                            lives[side.label].append(float("inf"))  # not closed within 30 s
                bound = statistics.median(lives[sides[0].label])

                def shown(side):
                    if not lives[side.label]:
                        return "%s leaves it open" % side.label.split(" ", 1)[1]
                    median = statistics.median(lives[side.label])
                    text = "%s %s" % (side.label.split(" ", 1)[1],
                                      "%.0f ms" % median if median != float("inf") else "not closed")
                    return text if side is sides[0] or median == float("inf") else text + " (%.2fx)" % (median / bound)

                print("    %-26s %s" % (name, "  ".join(shown(side) for side in sides)))
    finally:
        for side in sides:
            side.close()
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    builds = []
    families = []
    for arg in argv[1:]:
        if arg in ("chromium", "firefox"):
            families.append(arg)
        else:
            builds.append(os.path.abspath(arg))
    if not builds or len(builds) > 2:
        sys.exit(__doc__)
    for build in builds:
        if not os.access(os.path.join(build, "tervalon"), os.X_OK) or not os.path.exists(
                os.path.join(build, "companion-host-path")):
            sys.exit("no tervalon or companion host in %s: build first" % build)
    families = [f for f in (families or ["chromium", "firefox"]) if browser_present(f)]
    print("== machine: %d cores, load average %s (shared; figures are noisy)" % (
        os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3])))
    print("== %d pop-ups, %d bursts, %d rounds of tricks per browser; builds: %s" % (
        POPUPS, BURSTS, TRICK_ROUNDS, ", ".join(builds)))
    server = PageServer(trick_pages.routes)
    try:
        for family in families:
            run_family(family, builds, server)
    except Failure as error:
        print("FAILED: %s" % error)
        return 1
    finally:
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
