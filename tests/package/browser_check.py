#!/usr/bin/env python3
"""Run by the package test as an unprivileged user, with nothing but what the
package installed: a headless browser started the way a user starts it (Debian's
launcher /usr/bin/chromium, which reads /etc/chromium.d/, or firefox-esr) in a
profile folder of its own. It stands in for the running Tervalon, listening on
its companion socket, and checks that:

- the companion extension runs in the browser (Chromium: its service worker is
  a target of the browser; Firefox: the add-on is active in the profile,
  installed from the system folder),
- it started the installed host, /usr/bin/tervalon-companion-host, through the
  system-wide host manifest, and the host passed the extension's whole
  picture of the browser on: a hello for our extension, then reset ... synced.

  browser_check.py chromium|firefox <profile folder> <runtime folder>
Prints one line of what it saw; exits 1 with the reason when something is missing.

  browser_check.py chromium-profile|firefox-profile <profile folder> <runtime folder>
only makes a profile that the browser has run in (before the package is
there), to check later that the companion comes into profiles that existed
before.
"""
import json
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import time
import urllib.request

HOST = "/usr/bin/tervalon-companion-host"
CHROMIUM_ID = "ffdnekliahinfognjkighfcfgjkbfhag"
FIREFOX_ID = "companion@tervalon.example.org"
# The first start after installing can be slow: Firefox looks at its system
# add-ons a while after it starts (up to about 25 s), and CI is busy.
SECONDS = 120

FIREFOX_PREFS = {
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True,
    "browser.aboutwelcome.enabled": False,
}


class Failure(Exception):
    pass


def receive(sock, buffer, deadline):
    """One whole message from the host (32-bit length, then JSON), or None at the deadline."""
    while True:
        if len(buffer) >= 4:
            (n,) = struct.unpack("<I", bytes(buffer[:4]))
            if len(buffer) >= 4 + n:
                message = json.loads(bytes(buffer[4:4 + n]))
                del buffer[:4 + n]
                return message
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([sock], [], [], left)
        if ready:
            data = sock.recv(1 << 16)
            if not data:
                raise Failure("the host closed its connection after %r" % bytes(buffer[:200]))
            buffer += data


def start_browser(family, profile, log):
    if family == "chromium":
        command = ["/usr/bin/chromium", "--headless", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--user-data-dir=" + profile, "--remote-debugging-port=0", "about:blank"]
    else:
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "user.js"), "w") as f:
            for name, value in FIREFOX_PREFS.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        command = ["firefox-esr", "--headless", "--no-remote", "--profile", profile, "about:blank"]
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)


def stop_browser(browser):
    for sig, grace in ((signal.SIGTERM, 15), (signal.SIGKILL, 10)):
        try:
            os.killpg(browser.pid, sig)
        except ProcessLookupError:
            pass
        try:
            browser.wait(grace)
        except subprocess.TimeoutExpired:
            continue
        # What the browser started in its group (the host among them) goes too.
        try:
            os.killpg(browser.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        return


def chromium_service_worker(profile, deadline):
    """The address of our extension's service worker among the browser's targets."""
    port_file = os.path.join(profile, "DevToolsActivePort")
    while time.monotonic() < deadline:
        try:
            with open(port_file) as f:
                port = int(f.readline())
            with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=5) as r:
                targets = json.load(r)
            for t in targets:
                if t.get("type") == "service_worker" and t.get("url", "").startswith(
                        "chrome-extension://%s/" % CHROMIUM_ID):
                    return t["url"]
        except (OSError, ValueError):
            pass
        time.sleep(0.2)
    raise Failure("no service worker of the extension %s among Chromium's targets" % CHROMIUM_ID)


def firefox_addon(profile, deadline):
    """Our add-on's entry in the profile, once Firefox has it active."""
    seen = None
    while time.monotonic() < deadline:
        try:
            with open(os.path.join(profile, "extensions.json")) as f:
                addons = json.load(f).get("addons", [])
            seen = next((a for a in addons if a.get("id") == FIREFOX_ID), None)
            if seen and seen.get("active"):
                return seen
        except (OSError, ValueError):
            pass
        time.sleep(0.5)
    raise Failure("the add-on %s is not active in the profile: %s" % (
        FIREFOX_ID, {k: seen.get(k) for k in ("active", "location", "userDisabled", "appDisabled")} if seen else
        "not listed"))


def make_profile(family, profile):
    """Runs the browser once in the profile, until it has written what it keeps of its extensions."""
    log_path = os.path.join(os.path.dirname(profile.rstrip("/")), family + ".log")
    with open(log_path, "ab") as log:
        browser = start_browser(family, profile, log)
    kept = os.path.join(profile, "Default", "Preferences") if family == "chromium" else \
        os.path.join(profile, "extensions.json")
    try:
        deadline = time.monotonic() + SECONDS
        while not os.path.exists(kept):
            if time.monotonic() > deadline or browser.poll() is not None:
                raise Failure("%s did not make its profile %s (see %s)" % (family, profile, log_path))
            time.sleep(0.2)
        time.sleep(1)  # let it finish what it writes at its first start
        print("%s: profile %s made" % (family, profile))
    finally:
        stop_browser(browser)


class Dropped(Exception):
    """A connection of the host that ended before the extension's whole picture."""


def picture(sock, family, deadline):
    """Checks one connection of the host: from the installed host, a hello
    for our extension, then the picture (reset ... synced); its message kinds."""
    pid, _, _ = struct.unpack("3i", sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))
    try:
        exe = os.readlink("/proc/%d/exe" % pid)
    except OSError:
        raise Dropped("the host ended at once")
    if exe != HOST:
        raise Failure("the process that connected is %s, not the installed host %s" % (exe, HOST))
    buffer = bytearray()
    want = "chrome-extension://%s/" % CHROMIUM_ID if family == "chromium" else FIREFOX_ID
    kinds = []
    while "synced" not in kinds:
        try:
            message = receive(sock, buffer, deadline)
        except Failure as ended:
            raise Dropped(str(ended))
        if message is None:
            raise Failure("the extension's picture did not end in synced: %s" % kinds)
        if not kinds and (message.get("type") != "hello" or message.get("browser") != family or
                          message.get("extension") != want):
            raise Failure("the host's first message is %r, not a hello from %s" % (message, want))
        kinds.append(message.get("type"))
    # A change the extension sent before it heard of the new connection may
    # come ahead of the picture; the picture's reset makes Tervalon forget it.
    if "reset" not in kinds:
        raise Failure("the extension's picture had no reset: %s" % kinds)
    return kinds


def check(family, profile, runtime):
    started = time.monotonic()
    deadline = started + SECONDS
    folder = os.path.join(runtime, "Tervalon")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(os.path.join(folder, "companion"))
    listener.listen(4)
    log_path = os.path.join(os.path.dirname(profile.rstrip("/")), family + ".log")
    with open(log_path, "ab") as log:
        browser = start_browser(family, profile, log)
    try:
        # The extension starts the host again when a connection ends (as the
        # browser settles in at its first start): the first whole picture counts.
        dropped = []
        while True:
            ready, _, _ = select.select([listener], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                raise Failure("the extension's host did not connect within %d s%s (browser log %s)" % (
                    SECONDS, "; connections that ended early: %s" % dropped if dropped else "", log_path))
            sock, _ = listener.accept()
            connected = time.monotonic() - started
            try:
                kinds = picture(sock, family, deadline)
                break
            except Dropped as why:
                dropped.append("%.1f s: %s" % (connected, why))
            finally:
                sock.close()
        if family == "chromium":
            seen = "service worker " + chromium_service_worker(profile, deadline)
        else:
            addon = firefox_addon(profile, deadline)
            if addon.get("location") != "app-system-share":
                raise Failure("the add-on came from %s, not the system folder" % addon.get("location"))
            seen = "add-on active from %s" % addon["location"]
        print("%s: %s; the installed host connected after %.1f s and passed %d messages (%s)%s"
              % (family, seen, connected, len(kinds), " ".join(kinds) if len(kinds) <= 6 else
                 " ".join(kinds[:3]) + " ... synced", "; earlier connections ended: %s" % dropped if dropped else ""))
    finally:
        stop_browser(browser)
        listener.close()


def main():
    modes = ("chromium", "firefox", "chromium-profile", "firefox-profile")
    if len(sys.argv) != 4 or sys.argv[1] not in modes:
        sys.exit("usage: browser_check.py %s <profile folder> <runtime folder>" % "|".join(modes))
    try:
        if sys.argv[1].endswith("-profile"):
            make_profile(sys.argv[1][:-len("-profile")], sys.argv[2])
        else:
            check(*sys.argv[1:])
    except Failure as failure:
        print("FAIL: %s: %s" % (sys.argv[1], failure))
        sys.exit(1)


if __name__ == "__main__":
    main()
