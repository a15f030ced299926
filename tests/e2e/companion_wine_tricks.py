#!/usr/bin/env python3
"""Every trick of lib/trick_pages.py through the companion on Windows' own
calls (run by companion_wine.sh with `tricks`): the checks of
companion_tricks.py, with tervalon.exe and tervalon-companion-host.exe under
wine64 as companion_wine.py starts them, and the real Linux Chromium or
Firefox ESR with the extension. Tervalon ends as Windows ends a session.

  companion_wine_tricks.py chromium|firefox <work folder> <extension folder>
"""
import os
import sys

sys.dont_write_bytecode = True  # no caches in the source tree
import companion_wine  # noqa: E402
from companion_tricks import TrickRun  # noqa: E402


class WineTrickRun(TrickRun, companion_wine.WineRun):
    def end_program(self):
        # A wine64 process ended by a signal tells nothing of tervalon.exe.
        status = self.program.end_session()
        print("Tervalon ended with the session (status %s)" % status)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(companion_wine.main(sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]),
                                 run_class=WineTrickRun))
