#!/usr/bin/env python3
"""End to end through the companion, as a user would: the real `tervalon` on a
virtual display with private folders and one safe site, a real headless
browser with the companion extension, and the real native host registered by
scripts/register-companion.sh. Checked from the browser's side (each page that
opens windows tells in its title which of them were closed) and from the
program's own window (its blocked list, through the unblock dialog).

  companion_e2e.py chromium|firefox <tervalon> <host> <extension folder> <register script>

- Tervalon started after the browser finds it; a pop-up opened with window
  features is closed and listed; a tab opened by script, a tab the user
  opened, an XML page opened as a pop-up and a pop-up on the safe site stay.
- In Firefox, once the companion is allowed in private windows (as the user
  allows it), a private window's pop-up is closed and its tab stays.
- A pop-up and a tab with 1 MB addresses, and a page opening tabs in a flood:
  the pop-up is closed, the tabs stay, the window keeps answering (a second
  start hands over to it) and the user's stored files are unchanged.
- Tervalon restarted, then the browser restarted: pop-ups are closed again.
Exits 77 when the browser or a tool of the virtual display is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no caches in the source tree
from lib.browsers import (Failure, PageServer, VirtualDisplay, browser_class, browser_present,  # noqa: E402
                          scratch, stop, wait_until, xdotool)

FEATURES = "width=300,height=200"
# Generous: CI shares two cores between the browser, the program and the build.
BLOCK_SECONDS = 30
SETTLE_SECONDS = 3
FLOOD_TABS = 150


class Program:
    """The real tervalon, with folders of its own, on the virtual display."""

    def __init__(self, exe, work, display):
        self.dir = os.path.join(work, "prog")
        os.makedirs(self.dir, exist_ok=True)
        self.exe = os.path.join(self.dir, "tervalon")
        shutil.copy(exe, self.exe)
        self.env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"),
                        XDG_RUNTIME_DIR=os.path.join(work, "run"), QT_QPA_PLATFORM="xcb", DISPLAY=display)
        self.log_path = os.path.join(work, "tervalon.log")
        self.process = None

    def start(self):
        log = open(self.log_path, "ab")
        self.process = subprocess.Popen([self.exe], env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                        stderr=log, start_new_session=True)
        wait_until("Tervalon's main window", self.main_window, 60, 0.2)

    def main_window(self):
        if self.process.poll() is not None:
            raise Failure("Tervalon ended (status %s)" % self.process.returncode)
        return xdotool(self.env, "search", "--onlyvisible", "--name", r"^Tervalon  v")

    def stop(self):
        status = stop(self.process, grace=20)
        self.process = None
        return status

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def hand_over_seconds(self):
        """How long a second start takes to hand over to this one and end."""
        started = time.monotonic()
        try:
            subprocess.run([self.exe], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        except subprocess.TimeoutExpired:
            return None
        return time.monotonic() - started


class Run:
    def __init__(self, family, tervalon, host, extension, register):
        self.family, self.extension = family, extension
        self.work = scratch()
        self.display = VirtualDisplay(self.work)
        for folder in ("home", "config/Tervalon", "run", "profile"):
            os.makedirs(os.path.join(self.work, folder), exist_ok=True)
        os.chmod(os.path.join(self.work, "run"), 0o700)
        self.server = PageServer()
        self.program = Program(tervalon, self.work, self.display.display)
        self.profile = os.path.join(self.work, "profile")
        # The safe site, written in other letter case.
        self.safe = self.server.base + "/page/spared"
        with open(os.path.join(self.program.dir, "tervalon.ini"), "w", newline="") as f:
            f.write("[SafeSites]\r\n0=%s\r\n" % self.safe.upper())
        # The browser's user-data folder is listed for the registration; it
        # has no DevTools port, so only the companion sees this browser.
        with open(os.path.join(self.work, "config/Tervalon/browsers.ini"), "w") as f:
            f.write("[Browsers]\n%s\n" % self.profile)
        env = dict(self.program.env)
        env.pop("QT_QPA_PLATFORM")
        env.pop("DISPLAY")
        registered = subprocess.run([register, host], env=env, capture_output=True, text=True)
        if registered.returncode != 0:
            raise Failure("registration failed: %s%s" % (registered.stdout, registered.stderr))
        self.browser = browser_class(family)(self.profile, extension, env, os.path.join(self.work, "browser.log"))

    def user_files(self):
        """What the user stored for Tervalon: its settings file and its folder."""
        contents = {}
        for folder in (self.program.dir, os.path.join(self.work, "config/Tervalon")):
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if path != self.program.exe and os.path.isfile(path):
                    with open(path, "rb") as f:
                        contents[path] = f.read()
        return contents

    def closed_by_opener(self, page, count):
        """The indices of the windows that a page of opener() sees closed,
        once it has opened all count of them; None before."""
        title = self.browser.title(page)
        prefix = "opened %d closed " % count
        if not title.startswith(prefix):
            return None
        return {int(i) for i in title[len(prefix):].split(" ")[0].split(",") if i}

    def expect_closed(self, what, entries, closed, seconds=BLOCK_SECONDS, open_page=None):
        """Opens entries from one page (a new tab, or what open_page opens);
        exactly those at the indices closed are closed, as the opening page
        itself sees its windows, once every window left open has fetched its
        page and a while has passed."""
        page = (open_page or self.browser.open_tab)(self.server.opener(*entries))
        count = len(entries)
        wait_until("the page of %s to open its windows" % what, lambda: self.closed_by_opener(page, count) is not None,
                   seconds, 0.2)
        wait_until("%s closed" % what, lambda: closed <= (self.closed_by_opener(page, count) or set()), seconds, 0.2)
        kept = {"/page/long" if path.startswith("LONG:") else path for i, (path, _) in enumerate(entries)
                if i not in closed}
        wait_until("the pages left open by %s fetched" % what, lambda: kept <= self.server.served, seconds)
        time.sleep(SETTLE_SECONDS)
        seen = self.closed_by_opener(page, count)
        if seen != closed:
            names = [path[:40] for path, _ in entries]
            raise Failure("%s: expected closed %s, the page sees closed %s, of %s" % (
                what, sorted(closed), sorted(seen or []), names))
        self.browser.close_page(page)

    def listed_first(self):
        """The first line of the blocked list, read through the unblock dialog:
        a double click opens it for that line; "Unblock This Popup Link Only"
        and OK add the whole address to the safe sites, saved at exit."""
        env = self.program.env
        main = self.program.main_window()
        # List1 is at (0, 3600) twips, 15 twips a pixel: its first line.
        xdotool(env, "mousemove", "--window", main, "60", str(3600 // 15 + 8), "click", "--repeat", "2", "--delay",
                "80", "1")
        host = self.server.base[len("http://"):]
        dialog = wait_until("the unblock dialog", lambda: xdotool(env, "search", "--onlyvisible", "--name",
                                                                  "^Unblock Popups From %s$" % host), 15, 0.2)
        # Option2 at (120, 960) twips, OK at (4800, 120), 1215 x 375.
        xdotool(env, "mousemove", "--window", dialog, str(120 // 15 + 6), str(960 // 15 + 8), "click", "1")
        xdotool(env, "mousemove", "--window", dialog, str((4800 + 607) // 15), str((120 + 187) // 15), "click", "1")
        wait_until("the unblock dialog to close", lambda: not xdotool(env, "search", "--onlyvisible", "--name",
                                                                      "^Unblock Popups From "), 15, 0.2)

    def warm_up(self, label):
        """A first pop-up closed: the program sees this browser."""
        started = time.monotonic()
        self.expect_closed("the %s pop-up" % label, [("/page/%s" % label, FEATURES)], {0})
        print("  %s: a pop-up closed after %.1f s" % (label, time.monotonic() - started - SETTLE_SECONDS))

    def main(self):
        base = self.server.base
        self.browser.start()
        print("browser started with the companion")
        self.program.start()
        print("Tervalon started after the browser")
        self.warm_up("warm-1")

        # The main case: which windows go and which stay.
        self.expect_closed("the pop-ups", [
            ("/page/popup-1", FEATURES),             # 0 closed
            ("/page/spared-popup", FEATURES),        # 1 stays: on the safe site
            ("/page/scripted-tab", None),            # 2 stays: a tab
            ("/xml/popup.xml", FEATURES),            # 3 stays: not an HTML document
            ("/page/popup-2", FEATURES),             # 4 closed
        ], {0, 4})
        user_tab = base + "/page/user-tab"
        self.browser.open_tab(user_tab)
        time.sleep(SETTLE_SECONDS)
        if user_tab not in [p.url for p in self.browser.pages()]:
            raise Failure("the tab the user opened was closed")
        print("pop-ups closed; the safe-site pop-up, the scripted tab, the XML pop-up and the user's tab stay")

        if self.family == "firefox":
            # A browser runs an extension in private windows once the user allows it.
            with open(os.path.join(self.extension, "manifest.json")) as f:
                extension_id = json.load(f)["browser_specific_settings"]["gecko"]["id"]
            self.browser.allow_in_private_windows(extension_id)
            self.warm_up("after-allowing-private-windows")
            self.expect_closed("the pop-ups of a private window", [
                ("/page/private-popup", FEATURES),       # 0 closed
                ("/page/private-tab", None),             # 1 stays: a tab
            ], {0}, open_page=self.browser.open_private_window)
            for p in self.browser.pages():
                if "/page/private-" in p.url:
                    self.browser.close_page(p.id)  # the window goes with it
            print("allowed in private windows, the companion closes their pop-ups too")

        # Hostile pages: the window keeps answering and nothing stored changes.
        stored = self.user_files()
        long_tab = base + "/page/long-tab#" + "y" * 1000000
        self.browser.open_tab(long_tab)
        # The browser itself takes many seconds to open a window at such an address.
        self.expect_closed("the 1 MB pop-up", [("LONG:1000000", FEATURES), ("/page/after-long", FEATURES)], {0, 1},
                           seconds=180)
        if long_tab not in [p.url for p in self.browser.pages()]:
            raise Failure("the user's tab with a 1 MB address was closed")
        flood = self.browser.open_tab(base + "/flood?%d" % FLOOD_TABS)
        answered = []
        for _ in range(3):
            seconds = self.program.hand_over_seconds()
            if seconds is None or seconds > 20:
                raise Failure("a second start took %s s to hand over during the flood" % seconds)
            answered.append(seconds)
        # Opening so many tabs takes a loaded browser a minute or more.
        wait_until("the flood page to finish", lambda: self.browser.title(flood).startswith("flooded"), 300, 1)
        print("flood page: %s; second starts handed over in %s s" % (
            self.browser.title(flood), ", ".join("%.2f" % s for s in answered)))
        self.expect_closed("a pop-up after the flood", [("/page/after-flood", FEATURES)], {0})
        if not self.program.alive():
            raise Failure("Tervalon ended during the hostile pages")
        if self.user_files() != stored:
            raise Failure("the hostile pages changed the user's stored files")
        for p in self.browser.pages():
            if "/page/flood-" in p.url or p.url == long_tab:
                self.browser.close_page(p.id)
        print("1 MB addresses and a flood of %d tabs: handled, files untouched" % FLOOD_TABS)

        # The first blocked pop-up is the first line of the blocked list.
        self.listed_first()
        status = self.program.stop()
        if status != 0:
            raise Failure("Tervalon's exit status after SIGTERM: %s" % status)
        with open(os.path.join(self.program.dir, "tervalon.ini"), newline="") as f:
            ini = f.read()
        if "1=%s/page/warm-1\r\n" % base not in ini:
            raise Failure("the first blocked pop-up is not the first line of the blocked list; tervalon.ini: %r" % ini)
        print("the first blocked pop-up was listed")

        self.program.start()
        self.warm_up("after-tervalon-restart")
        self.browser.stop()
        self.browser.start()
        self.warm_up("after-browser-restart")
        status = self.program.stop()
        if status != 0:
            raise Failure("Tervalon's exit status after SIGTERM: %s" % status)
        print("PASS: %s through the companion" % self.family)

    def close(self, keep):
        self.program.stop()
        self.browser.stop()
        self.server.close()
        self.display.close()
        if keep:
            print("kept for a look: %s" % self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)


def main(family, tervalon, host, extension, register, run_class=None):
    """Runs run_class(...).main() (Run's by default) where the tools are
    there; on a failure, prints the ends of the logs and keeps the folder."""
    if not browser_present(family):
        print("SKIP: %s is not installed" % family)
        return 77
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            return 77
    run = (run_class or Run)(family, tervalon, host, extension, register)
    status = 1
    try:
        run.main()
        status = 0
    except (Failure, OSError, EOFError) as error:
        print("FAIL: %s" % error)
        if getattr(run.display, "process", None) is not None and run.display.process.poll() is not None:
            print("the virtual display has ended (status %s)" % run.display.process.returncode)
        for name in ("tervalon.log", "browser.log", "xvfb.log"):
            try:
                with open(os.path.join(run.work, name), errors="replace") as f:
                    lines = [line for line in f.read().splitlines() if "dbus" not in line]
                print("--- %s (end) ---\n%s" % (name, "\n".join(line[:300] for line in lines[-40:])))
            except OSError:
                pass
    finally:
        run.close(keep=status != 0)
    return status


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], *(os.path.abspath(a) for a in sys.argv[2:])))
