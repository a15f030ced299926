"""tervalon.exe under wine64, as the end-to-end tests and the benchmarks run
it: started and stopped, its main window found, its controls read."""

import os
import subprocess
import time

from .browsers import Failure, stop, wait_until, xdotool

# wine64 through lib/wine64, without address randomization (the wine64 of
# $TERVALON_WINE64_BINARY, which lib/common.sh sets).
WINE64 = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine64")
TITLE = "Tervalon  v2.1"


class WineProgram:
    """tervalon.exe under wine64, in the prefix of $WINEPREFIX, on $DISPLAY."""

    def __init__(self, work):
        self.dir = os.path.join(work, "prog")
        self.exe = os.path.join(self.dir, "tervalon.exe")
        self.env = dict(os.environ)
        self.log_path = os.path.join(work, "tervalon.log")
        self.process = None

    def start(self):
        log = open(self.log_path, "ab")
        self.process = subprocess.Popen([WINE64, self.exe], env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                        stderr=log, start_new_session=True)
        wait_until("Tervalon's main window", self.main_window, 90, 0.2)

    def main_window(self):
        if self.process.poll() is not None:
            raise Failure("Tervalon ended (status %s)" % self.process.returncode)
        return xdotool(self.env, "search", "--onlyvisible", "--name", "^Tervalon  v2\\.1$")

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def wine_pid(self):
        """The Linux process that runs tervalon.exe (wine64 hands over to it)."""
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            # This copy only: other runs may have a tervalon.exe of their own.
            if argv and argv[0] == self.exe.encode():
                return int(entry)
        return None

    def controls(self):
        """The main window's controls as window_text.exe tells them."""
        result = subprocess.run([WINE64, os.path.join(self.dir, "window_text.exe"), TITLE], env=self.env,
                                capture_output=True, timeout=60)
        if result.returncode != 0:
            raise Failure("cannot read the main window (status %d)" % result.returncode)
        return [line.split("\t") for line in result.stdout.decode("utf-8", "replace").splitlines()]

    def blocked_list(self):
        """The entries of List1: the list box that is shown."""
        lines = self.controls()
        tops = {top for kind, shown, top, *_ in lines if kind.upper() == "LISTBOX" and shown == "shown"}
        return [text for kind, top, text in (line[:3] for line in lines if line[0] == "item") if top in tops]

    def count_line(self):
        for kind, shown, top, *text in self.controls():
            if kind.upper() == "STATIC" and text and "popup ads have been blocked" in text[0]:
                return text[0]
        return None

    def end_session(self):
        """The end of the session, as Windows ends it: the program saves and ends."""
        subprocess.run([WINE64, "wineboot", "--end-session"], env=self.env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120)
        try:
            status = self.process.wait(60)
        except subprocess.TimeoutExpired:
            raise Failure("the end of the session did not end Tervalon")
        self.process = None
        return status

    def hand_over_seconds(self):
        """How long a second start takes to hand over to this one and end."""
        started = time.monotonic()
        try:
            subprocess.run([WINE64, self.exe], env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=60)
        except subprocess.TimeoutExpired:
            return None
        return time.monotonic() - started

    def stop(self):
        status = stop(self.process, grace=5)
        self.process = None
        return status
