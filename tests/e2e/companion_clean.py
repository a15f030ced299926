#!/usr/bin/env python3
"""End to end: the real `tervalon` cleans a running browser through the
companion, as a user would, and the browser's own files show what is left
once it has saved them at its end.

  companion_clean.py chromium|firefox <tervalon> <host> <extension folder> <register script>

1. The browser visits pages (history, a cookie and a cached script each), one
   reached as typed, and ends: its files hold them.
2. Started again, it takes a script of a page visited before from its cache,
   and visits more, which it keeps in memory. Tervalon, started beside it,
   sees it through the companion; "Internet Privacy" with "Recently Typed
   URLs" alone closes without a word; once the browser has ended, the typed
   addresses are gone and the rest of the history and the cookies are there.
3. Started again, with more pages visited: all four boxes, the dialog closes
   without a word, and once the browser has ended, its history and cookies
   are gone, from before and from this run alike; started once more, it
   fetches the scripts of those pages anew, its cache emptied.
Exits 77 when the browser or a tool of the virtual display is missing.
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from companion_browsers import (Failure, PageServer, VirtualDisplay, browser_class, browser_present,  # noqa: E402
                                scratch, wait_until)
from companion_e2e import Program, xdotool  # noqa: E402

FEATURES = "width=300,height=200"
# Generous: CI shares two cores between the browser, the program and the build.
SECONDS = 60
CHECKS = {1: (120, 120), 2: (120, 405), 3: (120, 675), 4: (120, 960)}  # the dialog's boxes, in twips


def twips(x, y):
    return str(x // 15), str(y // 15)


class Run:
    def __init__(self, family, tervalon, host, extension, register):
        self.family = family
        self.work = scratch()
        self.display = VirtualDisplay(self.work)
        for folder in ("home", "config/Tervalon", "run", "profile"):
            os.makedirs(os.path.join(self.work, folder), exist_ok=True)
        os.chmod(os.path.join(self.work, "run"), 0o700)
        self.server = PageServer()
        self.program = Program(tervalon, self.work, self.display.display)
        self.profile = os.path.join(self.work, "profile")
        home = os.path.join(self.work, "home")
        if family == "chromium":
            # Cleaned where browsers.ini names it; its one profile is "Default".
            with open(os.path.join(self.work, "config/Tervalon/browsers.ini"), "w") as f:
                f.write("[Browsers]\n%s\n" % self.profile)
            self.files = os.path.join(self.profile, "Default")
        else:
            # Cleaned where Firefox's own list of profiles names it.
            os.makedirs(os.path.join(home, ".mozilla/firefox"), exist_ok=True)
            with open(os.path.join(home, ".mozilla/firefox/profiles.ini"), "w") as f:
                f.write("[Profile0]\nName=e2e\nIsRelative=0\nPath=%s\n" % self.profile)
            self.files = self.profile
        env = dict(self.program.env)
        env.pop("QT_QPA_PLATFORM")
        env.pop("DISPLAY")
        registered = subprocess.run([register, host], env=env, capture_output=True, text=True)
        if registered.returncode != 0:
            raise Failure("registration failed: %s%s" % (registered.stdout, registered.stderr))
        self.browser = browser_class(family)(self.profile, extension, env, os.path.join(self.work, "browser.log"))
        self.typed = []
        self.visited = []  # every page visited: each left a cookie

    # --- the browser ---

    def visit(self, *names):
        """Pages visited in tabs of their own, each fetched whole (its script
        too), then closed; one more is reached as typed."""
        pages = [(name, self.browser.open_tab(self.server.base + "/visit/" + name)) for name in names]
        wait_until("the visited pages to load", lambda: all(
            "/script/%s.js" % n in self.server.served for n, _ in pages), SECONDS)
        name = names[0] + "-typed"
        self.browser.visit_typed(pages[0][1], self.server.base + "/visit/" + name)
        wait_until("the typed page to load", lambda: "/script/%s.js" % name in self.server.served, SECONDS)
        self.typed.append(self.server.base + "/visit/" + name)
        self.visited.append(name)
        self.visited.extend(names)
        time.sleep(1)  # the browser notes a visit just after the page loads
        for _, page in pages:
            self.browser.close_page(page)

    def script_fetched_again(self, name):
        """Visits a page again: whether its cached script came from the server."""
        before = self.server.fetches["/script/%s.js" % name]
        page = self.browser.open_tab(self.server.base + "/visit/" + name)
        wait_until("the page %s to load again" % name,
                   lambda: self.browser.title(page) == name + " loaded", SECONDS, 0.1)
        self.browser.close_page(page)
        return self.server.fetches["/script/%s.js" % name] > before

    def connected(self):
        """A pop-up is closed: Tervalon sees this browser through its companion."""
        page = self.browser.open_tab(self.server.opener(("/page/warm-up", FEATURES)))
        wait_until("Tervalon to close a pop-up through the companion",
                   lambda: self.browser.title(page).startswith("opened 1 closed 0"), SECONDS, 0.2)
        self.browser.close_page(page)

    # --- the browser's files, read once it has ended ---

    def database(self, *names):
        for name in names:
            path = os.path.join(self.files, name)
            if os.path.exists(path):
                return sqlite3.connect("file:%s?mode=ro" % path, uri=True)
        raise Failure("no %s in %s" % (" or ".join(names), self.files))

    def history(self):
        """Our server's addresses in the history, and those counted as typed."""
        like = self.server.base + "/%"
        if self.family == "chromium":
            with self.database("History") as db:
                rows = db.execute("SELECT url, typed_count FROM urls WHERE url LIKE ?", (like,)).fetchall()
        else:
            with self.database("places.sqlite") as db:
                rows = db.execute("SELECT url, typed FROM moz_places p WHERE url LIKE ? AND EXISTS "
                                  "(SELECT 1 FROM moz_historyvisits v WHERE v.place_id = p.id)", (like,)).fetchall()
        return {url for url, _ in rows}, {url for url, typed in rows if typed}

    def cookies(self):
        if self.family == "chromium":
            with self.database("Network/Cookies", "Cookies") as db:
                return {name for (name,) in db.execute("SELECT name FROM cookies WHERE name LIKE 'visited-%'")}
        with self.database("cookies.sqlite") as db:
            return {name for (name,) in db.execute("SELECT name FROM moz_cookies WHERE name LIKE 'visited-%'")}

    def cookies_set(self):
        """The cookies of every page visited."""
        return {"visited-" + name for name in self.visited}

    # --- Tervalon's privacy dialog ---

    def clean(self, boxes):
        env = self.program.env
        main = self.program.main_window()
        # Command2 "Internet Privacy" at (240, 1200) in Frame1 at (840, 360), 1935 x 375.
        xdotool(env, "mousemove", "--window", main, *twips(840 + 240 + 967, 360 + 1200 + 187), "click", "1")
        dialog = wait_until("the privacy dialog", lambda: xdotool(env, "search", "--onlyvisible", "--name",
                                                                  "^Internet Privacy$"), 15, 0.2)
        for box in boxes:
            x, y = CHECKS[box]
            xdotool(env, "mousemove", "--window", dialog, *twips(x + 90, y + 127), "click", "1")
        # Command3 "Delete All Checked" at (2280, 360), 1815 x 495.
        started = time.monotonic()
        xdotool(env, "mousemove", "--window", dialog, *twips(2280 + 907, 360 + 247), "click", "1")
        # Done, the dialog closes; anything left is told in a box of the same title.
        try:
            wait_until("the privacy dialog to close without a message", lambda: not xdotool(
                env, "search", "--onlyvisible", "--name", "^Internet Privacy$"), 30, 0.1)
        except Failure:
            self.screenshot("message")
            raise
        return time.monotonic() - started

    def screenshot(self, name):
        path = os.path.join(self.work, name + ".png")
        subprocess.run(["import", "-display", self.display.display, "-window", "root", path],
                       capture_output=True, timeout=30)
        print("screenshot: %s" % path)

    def main(self):
        # 1. What the browser saves at its end.
        self.browser.start()
        self.visit("a1", "a2")
        self.browser.quit()
        history, typed = self.history()
        if not {self.server.base + "/visit/" + n for n in ("a1", "a2")} <= history or \
                self.cookies() != self.cookies_set():
            raise Failure("the browser did not save its visits: history %s, cookies %s" % (
                sorted(history), sorted(self.cookies())))
        # (Chromium also counts a tab opened over DevTools as typed.)
        if not set(self.typed) <= typed or not history - typed:
            raise Failure("typed: expected %s among some of %s, the browser saved %s" % (
                self.typed, sorted(history), sorted(typed)))
        kept, typed_before = history - typed, typed
        print("the browser saves its history (%d typed of %d), cookies and cache at its end" % (
            len(typed), len(history)))

        # 2. Running, with more in memory: the typed addresses alone.
        self.browser.start()
        if self.script_fetched_again("a2"):
            raise Failure("the script of a page visited before was fetched again, not taken from the cache")
        self.visit("b1")
        self.program.start()
        self.connected()
        seconds = self.clean([4])
        print("Recently Typed URLs: the dialog closed %.2f s after the click" % seconds)
        self.browser.quit()
        history, typed = self.history()
        if typed:
            raise Failure("typed addresses left: %s" % sorted(typed))
        if not kept <= history or typed_before & history:
            raise Failure("after the typed addresses alone: expected %s kept and %s gone, history has %s" % (
                sorted(kept), sorted(typed_before), sorted(history)))
        if self.cookies() != self.cookies_set():
            raise Failure("the typed addresses alone took cookies: %s left" % sorted(self.cookies()))
        print("the typed addresses went; the rest of the history and the cookies stayed")

        # 3. Running again: all four kinds.
        self.browser.start()
        self.connected()
        self.visit("c1", "c2")
        seconds = self.clean([1, 2, 3, 4])
        print("all four: the dialog closed %.2f s after the click" % seconds)
        self.browser.quit()
        history, typed = self.history()
        left = {"history": sorted(history), "cookies": sorted(self.cookies())}
        if any(left.values()):
            raise Failure("left after cleaning all four: %s" % left)
        # The cache, as the browser sees it: Firefox only marks what it had on
        # disk as gone and removes the files later.
        self.browser.start()
        cached = [name for name in ("a1", "c1") if not self.script_fetched_again(name)]
        if cached:
            raise Failure("the cache still served the scripts of %s" % cached)
        self.browser.quit()
        if not self.program.alive():
            raise Failure("Tervalon ended")
        print("PASS: a running %s cleaned through the companion" % self.family)

    def close(self, keep):
        self.program.stop()
        self.browser.stop()
        self.server.close()
        self.display.close()
        if keep:
            print("kept for a look: %s" % self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)


def main(family, tervalon, host, extension, register):
    if not browser_present(family):
        print("SKIP: %s is not installed" % family)
        return 77
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            return 77
    run = Run(family, tervalon, host, extension, register)
    status = 1
    try:
        run.main()
        status = 0
    except (Failure, OSError, EOFError, sqlite3.Error) as error:
        print("FAIL: %s" % error)
        for name in ("tervalon.log", "browser.log"):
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
