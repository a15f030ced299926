#!/usr/bin/env python3
"""Every trick of lib/trick_pages.py through the companion on Windows' own
calls (run by companion_wine.sh with `tricks`): the checks of
companion_tricks.py, with tervalon.exe and tervalon-companion-host.exe under
wine64 as companion_wine.py starts them, and the real Linux Chromium or
Firefox ESR with the extension. Tervalon ends as Windows ends a session.

Its main window is read too: every pop-up closed is counted and listed
(List1) once, and no window a user wants is.

  companion_wine_tricks.py chromium|firefox <work folder> <extension folder>
"""
import collections
import os
import re
import sys

sys.dont_write_bytecode = True  # no caches in the source tree
import companion_wine  # noqa: E402
from companion_tricks import TrickRun  # noqa: E402
from lib import trick_pages  # noqa: E402
from lib.browsers import Failure  # noqa: E402

# What the windows a user wants show (a pop-up on the safe site, a tab, the
# user's own window, XML and text, and the slow page of the window that went
# to XML before it came).
KEPT = ("/page/scripted-tab", "/page/link-tab", "/page/user-window", trick_pages.SAFE_PATH, "/xml/", "/text/",
        "/slow/")
# Opened more than once: the blank pop-ups, and the plain one each at-once
# trick opens after its own.
REPEATED = ("about:blank", trick_pages.REFERENCE_PATH)


class WineTrickRun(TrickRun, companion_wine.WineRun):
    def check_main_window(self):
        listed = self.program.blocked_list()
        count = self.program.count_line()
        counted = re.match(r"(\d+) popup ads have been blocked during this session\.$", count or "")
        if not counted or int(counted.group(1)) != len(listed):
            raise Failure("the count line %r for %d lines in List1" % (count, len(listed)))
        wanted = [url for url in listed if any(path.lower() in url.lower() for path in KEPT)]
        if wanted:
            raise Failure("List1 holds windows a user wants: %s" % wanted)
        twice = [url for url, n in collections.Counter(listed).items()
                 if n > 1 and not any(url.endswith(path) for path in REPEATED)]
        if twice:
            raise Failure("List1 holds these more than once: %s" % twice)
        print("List1 and the count line: %d pop-ups, each once" % len(listed))

    def end_program(self):
        self.check_main_window()
        # A wine64 process ended by a signal tells nothing of tervalon.exe.
        status = self.program.end_session()
        print("Tervalon ended with the session (status %s)" % status)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(companion_wine.main(sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]),
                                 run_class=WineTrickRun))
