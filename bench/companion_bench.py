#!/usr/bin/env python3
"""Pop-up blocking through the companion, measured (run by companion_bench.sh).

1. Pop-up lifetime, from window.open until the opener sees the pop-up closed,
   over N pop-ups opened at random moments, with the real tervalon running:
   headless Chromium through the companion, a second headless Chromium
   through the DevTools way (its port open, listed in browsers.ini) in the
   same run, and headless Firefox through the companion.
2. Idle with 20 tabs over S seconds (0: left out): tervalon's own CPU while it watches the
   browser through the companion, and the browser's CPU (its native host
   included) with the companion against the same browser without it.
  companion_bench.py <tervalon> <host> <extension folder> <register script> [chromium] [firefox]
"""
import os
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no caches in the source tree
from lib import stats  # noqa: E402
from lib.browsers import Chromium, Failure, Firefox, PageServer, browser_present, scratch, stop, wait_until  # noqa: E402
from popup_tools import cpu_ticks  # noqa: E402

POPUPS = int(os.environ.get("COMPANION_BENCH_POPUPS", "100"))
IDLE_SECONDS = int(os.environ.get("COMPANION_BENCH_IDLE_SECONDS", "60"))
TICKS = os.sysconf("SC_CLK_TCK")
TARGETS = {"chromium": (100, 250), "firefox": (450, 650)}


def host_ticks():
    """CPU ticks of every running tervalon-companion-host."""
    total = 0
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/comm" % entry) as f:
                if f.read().strip() != "tervalon-compan":  # the kernel keeps 15 characters
                    continue
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            continue
    return total


def finished(browser, page):
    title = browser.title(page)
    return title if title.startswith(("done", "failed")) else None


def percent(ticks, seconds):
    return 100.0 * ticks / TICKS / seconds


class Bench:
    def __init__(self, tervalon, host, extension_root, register):
        self.work = scratch()
        self.extension_root, self.register, self.host = extension_root, register, host
        for folder in ("home", "config/Tervalon", "run", "prog"):
            os.makedirs(os.path.join(self.work, folder), exist_ok=True)
        os.chmod(os.path.join(self.work, "run"), 0o700)
        self.exe = os.path.join(self.work, "prog", "tervalon")
        shutil.copy(tervalon, self.exe)
        self.env = dict(os.environ, HOME=os.path.join(self.work, "home"),
                        XDG_CONFIG_HOME=os.path.join(self.work, "config"), XDG_RUNTIME_DIR=os.path.join(self.work, "run"))
        self.env.pop("DISPLAY", None)
        self.server = PageServer()
        self.program = None
        self.browsers = []

    def profile(self, name, listed=False):
        path = os.path.join(self.work, name)
        os.makedirs(path, exist_ok=True)
        if listed:
            with open(os.path.join(self.work, "config/Tervalon/browsers.ini"), "a") as f:
                if f.tell() == 0:
                    f.write("[Browsers]\n")
                f.write(path + "\n")
        return path

    def start_program(self):
        if self.program is None:
            log = open(os.path.join(self.work, "tervalon.log"), "ab")
            self.program = subprocess.Popen([self.exe], env=dict(self.env, QT_QPA_PLATFORM="offscreen"),
                                      stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)

    def browser(self, family, name, extension=True, devtools_port=False):
        profile = self.profile(name, listed=family == "chromium")
        log = os.path.join(self.work, name + ".log")
        ext = os.path.join(self.extension_root, family) if extension else None
        if family == "chromium":
            b = Chromium(profile, ext, self.env, log, devtools_port=devtools_port)
        else:
            b = Firefox(profile, ext, self.env, log)
        subprocess.run([self.register, self.host], env=self.env, check=True, stdout=subprocess.DEVNULL)
        b.start()
        self.browsers.append(b)
        return b

    def lifetimes(self, browser, label):
        # Two pop-ups first, so that everything is connected before the timing.
        for n in (2, POPUPS):
            page = browser.open_tab(self.server.base + "/lifetime?%d" % n)
            title = wait_until("the lifetime page to finish", lambda: finished(browser, page), 60 + n * 6, 0.5)
            browser.close_page(page)
            if not title.startswith("done"):
                raise Failure("%s: %s" % (label, title))
        times = [float(v) for v in title.split()[1].split(",")]
        median, p95, low, high = stats.summary(times)
        family = "chromium" if isinstance(browser, Chromium) else "firefox"
        target = TARGETS[family] if "companion" in label else None
        aim = " (target median <= %d, p95 <= %d)" % target if target else ""
        print("  %-34s n=%d median=%.0f p95=%.0f min=%.0f max=%.0f ms%s" % (label, len(times), median, p95, low,
                                                              high, aim))
        return median, p95

    def idle(self, family):
        """Browser CPU with 20 tabs: without the companion, then with it and tervalon watching."""
        figures = {}
        for with_companion in (False, True):
            b = self.browser(family, "%s-idle-%s" % (family, "with" if with_companion else "without"),
                             extension=with_companion)
            if with_companion:
                self.start_program()
            for i in range(20):
                b.open_tab(self.server.base + "/page/idle-%d" % i)
            time.sleep(30)  # new tabs keep a browser busy for a while; measure it settled
            b0, h0, t0 = cpu_ticks(b.process.pid), host_ticks(), cpu_ticks(self.program.pid) if self.program else 0
            time.sleep(IDLE_SECONDS)
            b1, h1, t1 = cpu_ticks(b.process.pid), host_ticks(), cpu_ticks(self.program.pid) if self.program else 0
            figures[with_companion] = (b1 - b0 + h1 - h0, t1 - t0)
            b.stop()
            self.browsers.remove(b)
        without, with_ = figures[False][0], figures[True][0]
        print("  %s idle over %d s with 20 tabs:" % (family, IDLE_SECONDS))
        print("    tervalon's own CPU: %.3f %% of one core (target <= 0.5)" % percent(figures[True][1], IDLE_SECONDS))
        print("    browser CPU without the companion %.3f %%, with it (host included) %.3f %%" % (
            percent(without, IDLE_SECONDS), percent(with_, IDLE_SECONDS)))
        print("    browser's extra CPU: %.3f %% of one core (target <= 1)" % percent(with_ - without, IDLE_SECONDS))

    def close(self):
        for b in self.browsers:
            b.stop()
        stop(self.program, grace=10)
        self.server.close()
        shutil.rmtree(self.work, ignore_errors=True)


def main(argv):
    if len(argv) < 5:
        sys.exit(__doc__)
    tervalon, host, extension_root, register = (os.path.abspath(a) for a in argv[1:5])
    families = [f for f in (argv[5:] or ["chromium", "firefox"]) if browser_present(f)]
    print("== machine: %d cores, load average %s (shared; figures are noisy)" % (
        os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3])))
    bench = Bench(tervalon, host, extension_root, register)
    try:
        print("pop-up lifetime, from window.open until the opener sees it closed:")
        if "chromium" in families:
            companion = bench.browser("chromium", "chromium-companion")
            devtools = bench.browser("chromium", "chromium-devtools", extension=False, devtools_port=True)
            bench.start_program()
            bench.lifetimes(companion, "Chromium through the companion")
            bench.lifetimes(devtools, "Chromium through DevTools")
            for b in (companion, devtools):
                b.stop()
                bench.browsers.remove(b)
        if "firefox" in families:
            firefox = bench.browser("firefox", "firefox-companion")
            bench.start_program()
            bench.lifetimes(firefox, "Firefox through the companion")
            firefox.stop()
            bench.browsers.remove(firefox)
        stop(bench.program, grace=10)
        bench.program = None
        for family in families if IDLE_SECONDS > 0 else []:
            bench.idle(family)
    except Failure as error:
        print("FAILED: %s" % error)
        return 1
    finally:
        bench.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
