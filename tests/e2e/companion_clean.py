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
import sqlite3
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no caches in the source tree
import companion_e2e  # noqa: E402
from lib.browsers import Failure, wait_until, xdotool  # noqa: E402

# Generous: CI shares two cores between the browser, the program and the build.
SECONDS = 60
CHECKS = {1: (120, 120), 2: (120, 405), 3: (120, 675), 4: (120, 960)}  # the dialog's boxes, in twips


def pixels(x, y):
    """A point given in twips, in pixels."""
    return str(x // 15), str(y // 15)


class CleanRun(companion_e2e.Run):
    def __init__(self, family, tervalon, host, extension, register):
        super().__init__(family, tervalon, host, extension, register)
        if family == "chromium":
            # Cleaned where browsers.ini names it; its one profile is "Default".
            self.files = os.path.join(self.profile, "Default")
        else:
            # Cleaned where Firefox's own list of profiles names it.
            firefox = os.path.join(self.work, "home/.mozilla/firefox")
            os.makedirs(firefox, exist_ok=True)
            with open(os.path.join(firefox, "profiles.ini"), "w") as f:
                f.write("[Profile0]\nName=e2e\nIsRelative=0\nPath=%s\n" % self.profile)
            self.files = self.profile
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

    # --- the browser's files, read once it has ended ---

    def query(self, names, sql, *args):
        """Rows of the first of the databases names that exists."""
        for name in names:
            path = os.path.join(self.files, name)
            if not os.path.exists(path):
                continue
            try:
                with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
                    return db.execute(sql, args).fetchall()
            except sqlite3.Error as error:
                raise Failure("cannot read %s: %s" % (path, error))
        raise Failure("no %s in %s" % (" or ".join(names), self.files))

    def history(self):
        """Our server's addresses in the history, and those counted as typed."""
        like = self.server.base + "/%"
        if self.family == "chromium":
            rows = self.query(["History"], "SELECT url, typed_count FROM urls WHERE url LIKE ?", like)
        else:
            rows = self.query(["places.sqlite"], "SELECT url, typed FROM moz_places p WHERE url LIKE ? AND EXISTS "
                              "(SELECT 1 FROM moz_historyvisits v WHERE v.place_id = p.id)", like)
        return {url for url, _ in rows}, {url for url, typed in rows if typed}

    def cookies(self):
        if self.family == "chromium":
            rows = self.query(["Network/Cookies", "Cookies"], "SELECT name FROM cookies WHERE name LIKE 'visited-%'")
        else:
            rows = self.query(["cookies.sqlite"], "SELECT name FROM moz_cookies WHERE name LIKE 'visited-%'")
        return {name for (name,) in rows}

    def cookies_set(self):
        """The cookies of every page visited."""
        return {"visited-" + name for name in self.visited}

    # --- Tervalon's privacy dialog ---

    def clean(self, boxes):
        env = self.program.env
        main = self.program.main_window()
        # Command2 "Internet Privacy" at (240, 1200) in Frame1 at (840, 360), 1935 x 375.
        xdotool(env, "mousemove", "--window", main, *pixels(840 + 240 + 967, 360 + 1200 + 187), "click", "1")
        dialog = wait_until("the privacy dialog", lambda: xdotool(env, "search", "--onlyvisible", "--name",
                                                                  "^Internet Privacy$"), 15, 0.2)
        for box in boxes:
            x, y = CHECKS[box]
            xdotool(env, "mousemove", "--window", dialog, *pixels(x + 90, y + 127), "click", "1")
        # Command3 "Delete All Checked" at (2280, 360), 1815 x 495.
        started = time.monotonic()
        xdotool(env, "mousemove", "--window", dialog, *pixels(2280 + 907, 360 + 247), "click", "1")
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
        try:
            subprocess.run(["import", "-display", self.display.display, "-window", "root", path],
                           capture_output=True, timeout=30)
            print("screenshot: %s" % path)
        except (OSError, subprocess.TimeoutExpired):
            pass  # ImageMagick is a help, not a need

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
        self.warm_up("warm-1")  # Tervalon sees the browser through the companion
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
        self.warm_up("warm-2")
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


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    sys.exit(companion_e2e.main(sys.argv[1], *(os.path.abspath(a) for a in sys.argv[2:]), run_class=CleanRun))
