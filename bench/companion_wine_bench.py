#!/usr/bin/env python3
"""The companion on Windows against the companion on Linux, measured side by
side in one run (run by companion_wine_bench.sh, inside a virtual display
with a window manager and a notification area):

1. Pop-up lifetime, from window.open until the opener sees the pop-up closed:
   two headless browsers of one kind with the extension, one whose native
   host is the Linux host beside the Linux tervalon, one whose host is
   tervalon-companion-host.exe under wine64 beside tervalon.exe under wine64
   (the end-to-end setup); the pop-ups are opened in rounds that alternate
   between the two, N in all for each.
2. Idle with the companion connected and 20 tabs, S seconds: the CPU time of
   tervalon.exe's own process (and of the wineserver, where a program that
   polls would show too), beside the Linux tervalon's.

  companion_wine_bench.py <work> <linux tervalon> <linux host> <extension folder> <family>...
"""
import os
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no caches in the source tree
from lib import stats  # noqa: E402
from lib.browsers import (Failure, PageServer, browser_class, host_manifest_path, stop, wait_until,  # noqa: E402
                          write_host_manifest)
from lib.wine_program import WineProgram  # noqa: E402

POPUPS = int(os.environ.get("COMPANION_BENCH_POPUPS", "100"))
ROUNDS = int(os.environ.get("COMPANION_BENCH_ROUNDS", "10"))
IDLE_SECONDS = int(os.environ.get("COMPANION_BENCH_IDLE_SECONDS", "60"))
TICKS = os.sysconf("SC_CLK_TCK")


def ticks_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def pids_named(test):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and test(argv[0].decode("utf-8", "replace")):
            found.append(int(entry))
    return found


def in_prefix(pid):
    """Whether the process runs in this run's Wine prefix (others may run beside it)."""
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return ("WINEPREFIX=" + os.environ["WINEPREFIX"]).encode() in f.read().split(b"\0")
    except OSError:
        return False


def finished(browser, page):
    title = browser.title(page)
    return title if title.startswith(("done", "failed")) else None


class LinuxProgram:
    def __init__(self, work, exe):
        self.dir = os.path.join(work, "prog")
        os.makedirs(self.dir, exist_ok=True)
        for folder in ("home", "config/Tervalon", "run"):
            os.makedirs(os.path.join(work, folder), exist_ok=True)
        os.chmod(os.path.join(work, "run"), 0o700)
        self.exe = os.path.join(self.dir, "tervalon")
        shutil.copy(exe, self.exe)
        self.env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"),
                        XDG_RUNTIME_DIR=os.path.join(work, "run"), QT_QPA_PLATFORM="xcb")
        self.log = os.path.join(work, "tervalon.log")
        self.process = None

    def start(self):
        self.process = subprocess.Popen([self.exe], env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=open(self.log, "ab"), stderr=subprocess.STDOUT,
                                  start_new_session=True)

    def stop(self):
        stop(self.process, grace=10)


class Side:
    """One program with one browser of the given kind whose host leads to it."""

    def __init__(self, name, family, work, program, host, extension, browser_env):
        self.name, self.program = name, program
        profile = os.path.join(work, "profile-" + family)
        home = browser_env["HOME"]
        write_host_manifest(host_manifest_path(family, home, profile), family, host)
        env = dict(browser_env)
        env.pop("DISPLAY", None)
        env.pop("QT_QPA_PLATFORM", None)
        self.browser = browser_class(family)(profile, extension, env, os.path.join(work, "browser-%s.log" % family))
        self.times = []

    def lifetimes(self, server, n):
        page = self.browser.open_tab(server.base + "/lifetime?%d" % n)
        title = wait_until("the lifetime page to finish", lambda: finished(self.browser, page), 60 + n * 6, 0.5)
        self.browser.close_page(page)
        if not title.startswith("done"):
            raise Failure("%s: %s" % (self.name, title))
        return [float(v) for v in title.split()[1].split(",")]


def main(work, linux_exe, linux_host, extension_root, families):
    print("== machine: %d cores, load average %s (shared; figures are noisy)" % (
        os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3])))
    server = PageServer()
    linux = LinuxProgram(os.path.join(work, "linux"), linux_exe)
    windows = WineProgram(work)
    linux.start()
    windows.start()
    status = 0
    try:
        for family in families:
            extension = os.path.join(extension_root, family)
            sides = [Side("Linux", family, os.path.join(work, "linux"), linux, linux_host, extension, linux.env),
                     Side("Windows (wine64)", family, work, windows, os.path.join(work, "host-launcher"), extension,
                          dict(os.environ, HOME=os.path.join(work, "home")))]
            for side in sides:
                side.browser.start()
                side.lifetimes(server, 2)  # connected and warm before the timing
            per_round = max(1, POPUPS // ROUNDS)
            for r in range(ROUNDS):
                for side in (sides if r % 2 == 0 else sides[::-1]):
                    side.times += side.lifetimes(server, per_round)
            print("%s: pop-up lifetime over %d pop-ups each, %d interleaved rounds:" % (family, per_round * ROUNDS,
                                                                             ROUNDS))
            medians = {}
            for side in sides:
                median, p95, low, high = stats.summary(side.times)
                medians[side.name] = median
                print("  %-18s median=%.0f p95=%.0f min=%.0f max=%.0f ms" % (side.name, median, p95, low, high))
            ratio = medians["Windows (wine64)"] / medians["Linux"]
            print("  Windows/Linux median ratio %.2f (goal <= 1.25)" % ratio)

            if IDLE_SECONDS > 0:
                for i in range(20):
                    for side in sides:
                        side.browser.open_tab(server.base + "/page/idle-%d" % i)
                time.sleep(30)  # new tabs keep a browser busy for a while; measure it settled
                wine_pid = windows.wine_pid()
                servers = [p for p in pids_named(lambda a: os.path.basename(a).startswith("wineserver")) if in_prefix(p)]
                if wine_pid is None or not servers:
                    raise Failure("tervalon.exe's process or its wineserver not found")
                prefix = [p for p in pids_named(lambda a: True) if in_prefix(p)]
                start = {p: ticks_of(p) for p in prefix}
                before = (ticks_of(wine_pid), sum(ticks_of(p) for p in servers), ticks_of(linux.process.pid))
                time.sleep(IDLE_SECONDS)
                after = (ticks_of(wine_pid), sum(ticks_of(p) for p in servers), ticks_of(linux.process.pid))
                busy = []
                for p in prefix:
                    try:
                        busy.append((ticks_of(p) - start[p], open("/proc/%d/comm" % p).read().strip()))
                    except OSError:
                        pass
                share = [100.0 * (a - b) / TICKS / IDLE_SECONDS for a, b in zip(after, before)]
                print("  idle over %d s, companion connected, 20 tabs: tervalon.exe %.3f %% of one core (goal <= 0.5),"
                      " wineserver %.3f %%, Linux tervalon %.3f %%" % (IDLE_SECONDS, *share))
                print("  the prefix's busiest processes: %s" % ", ".join(
                    "%s %.3f %%" % (name, 100.0 * t / TICKS / IDLE_SECONDS) for t, name in sorted(busy)[::-1][:4]))
            for side in sides:
                side.browser.stop()
    except Failure as error:
        print("FAILED: %s" % error)
        status = 1
    finally:
        windows.stop()
        linux.stop()
        server.close()
    return status


if __name__ == "__main__":
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    sys.exit(main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]),
                  os.path.abspath(sys.argv[4]), sys.argv[5:]))
