#!/usr/bin/env python3
"""End to end through the companion: every trick of lib/trick_pages.py against
the real `tervalon` and a real headless browser with the companion, as in
companion_e2e.py (private folders, one safe site written in other letter
case, the real native host).

- The windows a user wants stay: a tab opened by script, a link with
  target=_blank, the user's own window, a pop-up on the safe site (also one
  that a redirect brings there, each showing its page), XML and text
  pop-ups. They are opened first and looked at again once everything else
  is done.
- Every pop-up is closed, however it comes: after a click or a delay, from
  a frame of another site or a sandboxed one, as a pop-under, with
  noopener, moving from the safe site to another, by a redirect, in a
  chain, opening itself again, as the target of a form, as a reused named
  window, thirty at once, cutting its tie to its opener (by script or by
  its Cross-Origin-Opener-Policy), answered by a service worker, in XHTML,
  as a page's Picture-in-Picture window, from a launcher that closes itself
  at once.
- A pop-up that can never have a document of its own to wait for (a
  javascript: address, a data: address, an empty window with or without
  written content, an address of a scheme nobody handles) is closed at
  once: it lives no more than AT_ONCE_MS longer than a plain pop-up opened
  just after it, where the program's shortest wait for a page is 1 s.
  companion_tricks.py chromium|firefox <tervalon> <host> <extension folder> <register script>
Exits 77 when the browser or a tool of the virtual display is missing.
"""
import os
import sys
import time

sys.dont_write_bytecode = True  # no caches in the source tree
import companion_e2e  # noqa: E402
from lib import trick_pages  # noqa: E402
from lib.browsers import Failure, wait_until  # noqa: E402

# Generous: CI shares two cores between the browser, the program and the build.
BLOCK_SECONDS = 30
# Longer than the program waits for a page's document (2 s) before it takes
# a failed read for a pop-up, so that a window kept only by waiting shows.
SETTLE_SECONDS = 3
# Well under the shortest wait for a page (1 s): a pop-up held for it lives
# that much longer than a plain one opened just after it, which the browser
# creates after it and Tervalon judges by its response's headers; one judged
# at once lives as long or less, however loaded the machine.
AT_ONCE_MS = 600


class TrickRun(companion_e2e.Run):
    def __init__(self, *args):
        super().__init__(*args)
        self.server.routes = trick_pages.routes

    def seen(self, page):
        return trick_pages.seen(self.browser.title(page))

    def open_page(self, path):
        return self.browser.open_tab(self.server.base + path)

    def start_trick(self, trick):
        page = self.open_page("/trick/" + trick.name)
        wait_until("the page of %s" % trick.name, lambda: self.seen(page), BLOCK_SECONDS, 0.1)
        if trick.click:
            self.browser.click(page, *trick_pages.CLICK_AT)
        if trick.user_window:
            self.browser.open_window(self.server.base + trick.user_window)
        return page

    def open_urls(self):
        return [p.url for p in self.browser.pages()]

    def showing(self, path):
        return any(url in (self.server.base + path, self.server.other + path) for url in self.open_urls())

    def served(self, path):
        return path in self.server.served

    def check_closed(self, trick):
        started = time.monotonic()
        page = self.start_trick(trick)
        count = trick.count

        def all_closed():
            s = self.seen(page)
            return s and s[0] >= count and trick.closed <= set(s[1])

        wait_until("%s: its pop-ups closed (the page sees %s)" % (trick.name, self.browser.title(page)),
                   all_closed, BLOCK_SECONDS, 0.05)
        for path in trick.evidence:
            wait_until("%s: %s fetched" % (trick.name, path), lambda: self.served(path), BLOCK_SECONDS)
        for path in trick.gone:
            wait_until("%s: %s closed" % (trick.name, path), lambda: not self.showing(path), BLOCK_SECONDS)
        opened, lives, errors = self.seen(page)
        if errors:
            raise Failure("%s: the page met errors: %s" % (trick.name, errors))
        if trick.at_once and lives[0] > lives[1] + AT_ONCE_MS:
            raise Failure("%s: not closed at once: lived %d ms, a plain pop-up opened after it %d ms" % (
                trick.name, lives[0], lives[1]))
        self.browser.close_page(page)
        order = sorted(lives.values())
        shown = (", ".join(str(lives[i]) for i in sorted(lives)) if len(lives) <= 5 else
                 "median %d, longest %d" % (order[len(order) // 2], order[-1]))
        print("  %-26s closed %d of %d in %.1f s; lifetimes %s ms" % (
            trick.name, len(lives), opened, time.monotonic() - started, shown or "-"))
        return lives

    def main(self):
        self.browser.start()
        self.program.start()
        self.warm_up("warm-1")

        kept = [t for t in trick_pages.TRICKS if not t.closed and not t.gone]
        pages = {t.name: self.start_trick(t) for t in kept}
        print("opened the windows a user wants: %s" % ", ".join(pages))
        print("pop-ups:")
        failed = []
        for trick in trick_pages.TRICKS:
            if trick.closed or trick.gone:
                try:
                    self.check_closed(trick)
                except Failure as error:
                    # The others are still tried, so that one run tells every trick that fails.
                    print("  %-26s FAILED: %s" % (trick.name, error))
                    failed.append(trick.name)

        time.sleep(SETTLE_SECONDS)
        wrong = []
        for trick in kept:
            s = self.seen(pages[trick.name])
            if s is None or s[0] < trick.count:
                wrong.append("%s: its page did not open its windows (%s)" % (
                    trick.name, self.browser.title(pages[trick.name])))
                continue
            if set(s[1]) & trick.kept:
                wrong.append("%s: closed %s" % (trick.name, sorted(set(s[1]) & trick.kept)))
            wrong += ["%s: %s not fetched" % (trick.name, p) for p in trick.evidence if not self.served(p)]
            wrong += ["%s: %s closed" % (trick.name, p) for p in trick.stays if not self.showing(p)]
            for i, title in trick.shown.items():
                got = self.browser.evaluate(pages[trick.name], "T.opened[%d].w.document.title" % i)
                if got != title:
                    wrong.append("%s: window %d shows %r, not its page %r" % (trick.name, i, got, title))
        if wrong:
            raise Failure("windows a user wants were closed or never came: %s; open pages: %s" % (
                "; ".join(wrong), [u[:80] for u in self.open_urls()]))
        print("kept: %s" % ", ".join(t.name for t in kept))
        if failed:
            raise Failure("pop-ups not closed as they should be: %s" % ", ".join(failed))
        if not self.program.alive():
            raise Failure("Tervalon ended")
        self.end_program()
        print("PASS: every trick in %s" % self.family)

    def end_program(self):
        status = self.program.stop()
        if status != 0:
            raise Failure("Tervalon's exit status after SIGTERM: %s" % status)


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    sys.exit(companion_e2e.main(sys.argv[1], *(os.path.abspath(a) for a in sys.argv[2:]), run_class=TrickRun))
