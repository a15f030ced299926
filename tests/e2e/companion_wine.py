#!/usr/bin/env python3
"""End to end through the companion on Windows' own calls (run by
companion_wine.sh, inside a virtual display with a window manager and a
notification area): the real Linux Chromium or Firefox ESR with the real
extension, whose host manifest names a launcher of
tervalon-companion-host.exe under wine64, and tervalon.exe under wine64 in
the same Wine prefix, with one safe site.

  companion_wine.py chromium|firefox <work folder> <extension folder>

- Tervalon started after the browser finds it; a pop-up opened with window
  features is closed, and listed in the main window's blocked list (List1)
  and its count line; a tab opened by script, an XML page opened as a
  pop-up, a pop-up on the safe site and the opener stay.
- A pop-up with a 1 MB address, and a page opening tabs in a flood: the
  pop-up is closed, the window keeps answering (a second start hands over
  to it) and the user's stored files are unchanged.
- The first blocked pop-up unblocked through its dialog; the end of the
  session saves it with the safe sites.
- Tervalon started again finds the browser again.
"""
import os
import sys

sys.dont_write_bytecode = True  # no caches in the source tree
from lib.browsers import (Failure, PageServer, browser_class, host_manifest_path, wait_until, xdotool,  # noqa: E402
                          write_host_manifest)
from lib.wine_program import WineProgram  # noqa: E402
from companion_e2e import FEATURES, FLOOD_TABS, Run  # noqa: E402


class WineRun(Run):
    def __init__(self, family, work, extension):
        self.family = family
        self.work = work
        self.server = PageServer()
        self.program = WineProgram(work)
        self.profile = os.path.join(work, "profile")
        home = os.path.join(work, "home")
        os.makedirs(home, exist_ok=True)
        self.safe = self.server.base + "/page/spared"
        with open(os.path.join(self.program.dir, "tervalon.ini"), "w", newline="") as f:
            f.write("[SafeSites]\r\n0=%s\r\n" % self.safe.upper())
        # The browser knows nothing of Wine: its manifest names a launcher.
        write_host_manifest(host_manifest_path(family, home, self.profile), family,
                            os.path.join(work, "host-launcher"))
        env = dict(os.environ, HOME=home)
        env.pop("DISPLAY", None)
        self.browser = browser_class(family)(self.profile, extension, env, os.path.join(work, "browser.log"))

    def unblock_first(self):
        """Opens the unblock dialog on List1's first line (a double click)
        and unblocks that address alone: a safe site, saved at the end."""
        env = self.program.env
        main = self.program.main_window()
        # List1 is at (0, 3600) twips, 15 twips a pixel: its first line.
        xdotool(env, "mousemove", "--window", main, "60", str(3600 // 15 + 8), "click", "--repeat", "2", "--delay",
                "80", "1")
        host = self.server.base[len("http://"):]
        dialog = wait_until("the unblock dialog", lambda: xdotool(env, "search", "--onlyvisible", "--name",
                                                      "^Unblock Popups From %s$" % host), 30, 0.2)
        # Option2 at (120, 960) twips, OK at (4800, 120), 1215 x 375.
        xdotool(env, "mousemove", "--window", dialog, str(120 // 15 + 6), str(960 // 15 + 8), "click", "1")
        xdotool(env, "mousemove", "--window", dialog, str((4800 + 607) // 15), str((120 + 187) // 15), "click", "1")
        wait_until("the unblock dialog to close", lambda: not xdotool(env, "search", "--onlyvisible", "--name",
                                                          "^Unblock Popups From "), 30, 0.2)

    def main(self):
        base = self.server.base
        self.browser.start()
        print("browser started with the companion")
        self.program.start()
        print("Tervalon (wine64) started after the browser")
        self.warm_up("warm-1")

        opener = self.server.opener(("/page/popup-1", FEATURES), ("/page/spared-popup", FEATURES),
                              ("/page/scripted-tab", None), ("/xml/popup.xml", FEATURES),
                              ("/page/popup-2", FEATURES))
        self.expect_closed("the pop-ups", [
            ("/page/popup-1", FEATURES),             # 0 closed
            ("/page/spared-popup", FEATURES),        # 1 stays: on the safe site
            ("/page/scripted-tab", None),            # 2 stays: a tab
            ("/xml/popup.xml", FEATURES),            # 3 stays: not an HTML document
            ("/page/popup-2", FEATURES),             # 4 closed
        ], {0, 4}, keep_opener=True)
        if opener not in [p.url for p in self.browser.pages()]:
            raise Failure("the opener was closed")
        print("pop-ups closed; the safe-site pop-up, the scripted tab, the XML pop-up and the opener stay")

        expected = [base + "/page/warm-1", base + "/page/popup-1", base + "/page/popup-2"]
        listed = wait_until("the blocked list", lambda: (lambda l: l if len(l) >= 3 else None)(
            self.program.blocked_list()), 30, 0.5)
        if sorted(listed) != sorted(expected):
            raise Failure("List1 shows %s, not %s" % (listed, expected))
        count = self.program.count_line()
        if count != "3 popup ads have been blocked during this session.":
            raise Failure("the count line says %r" % count)
        print("List1 and the count line show the three pop-ups")

        # Hostile pages: the window keeps answering and nothing stored changes.
        stored = self.user_files()
        self.expect_closed("the 1 MB pop-up", [("LONG:1000000", FEATURES), ("/page/after-long", FEATURES)], {0, 1},
                           seconds=180)
        flood = self.browser.open_tab(base + "/flood?%d" % FLOOD_TABS)
        answered = []
        for _ in range(3):
            seconds = self.program.hand_over_seconds()
            if seconds is None or seconds > 20:
                raise Failure("a second start took %s s to hand over during the flood" % seconds)
            answered.append(seconds)
        wait_until("the flood page to finish", lambda: self.browser.title(flood).startswith("flooded"), 300, 1)
        print("flood page: %s; second starts handed over in %s s" % (
            self.browser.title(flood), ", ".join("%.2f" % s for s in answered)))
        self.expect_closed("a pop-up after the flood", [("/page/after-flood", FEATURES)], {0})
        if not self.program.alive():
            raise Failure("Tervalon ended during the hostile pages")
        if self.user_files() != stored:
            raise Failure("the hostile pages changed the user's stored files")
        for p in self.browser.pages():
            if "/page/flood-" in p.url:
                self.browser.close_page(p.id)
        print("a 1 MB address and a flood of %d tabs: handled, files untouched" % FLOOD_TABS)

        self.unblock_first()
        status = self.program.end_session()
        with open(os.path.join(self.program.dir, "tervalon.ini"), newline="") as f:
            ini = f.read()
        if "0=%s\r\n" % self.safe.upper() not in ini or "1=%s/page/warm-1\r\n" % base not in ini:
            raise Failure("tervalon.ini after the end of the session: %r" % ini)
        print("the end of the session saved the unblocked address beside the safe site (status %s)" % status)

        self.program.start()
        self.warm_up("after-tervalon-restart")
        self.program.end_session()
        print("PASS: %s through the companion on Windows" % self.family)

    def expect_closed(self, what, entries, closed, seconds=None, keep_opener=False):
        if not keep_opener:
            return Run.expect_closed(self, what, entries, closed, **({"seconds": seconds} if seconds else {}))
        # As Run's, but the opener is left open for a look.
        close_page = self.browser.close_page
        self.browser.close_page = lambda page: None
        try:
            Run.expect_closed(self, what, entries, closed)
        finally:
            self.browser.close_page = close_page

    def user_files(self):
        """What the user stored for Tervalon: the files beside it, and its registry key."""
        contents = {}
        for name in os.listdir(self.program.dir):
            path = os.path.join(self.program.dir, name)
            if name.lower().endswith(".ini") and os.path.isfile(path):
                with open(path, "rb") as f:
                    contents[path] = f.read()
        with open(os.path.join(self.work, "prefix", "user.reg"), errors="replace") as f:
            text = f.read()
        contents["registry"] = [line for line in text.split("\n\n") if line.startswith("[Software\\\\Tervalon")]
        return contents

    def close(self, keep):
        self.program.stop()
        self.browser.stop()
        self.server.close()


def main(family, work, extension, run_class=WineRun):
    run = run_class(family, work, extension)
    status = 1
    try:
        run.main()
        status = 0
    except (Failure, OSError, EOFError) as error:
        print("FAIL: %s" % error)
        for name in ("tervalon.log", "browser.log"):
            try:
                with open(os.path.join(work, name), errors="replace") as f:
                    lines = [line for line in f.read().splitlines() if "dbus" not in line]
                print("--- %s (end) ---\n%s" % (name, "\n".join(line[:300] for line in lines[-40:])))
            except OSError:
                pass
    finally:
        run.close(keep=status != 0)
    return status


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])))
