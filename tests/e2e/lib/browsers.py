"""Real browsers for the companion's end-to-end tests and benchmark.

A headless Chromium driven over --remote-debugging-pipe (no port, so no
DevToolsActivePort that Tervalon's own DevTools way in could pick up), and a
headless Firefox driven over WebDriver BiDi, each with the companion extension
in it. Also the pages the tests open, served on loopback, and a stand-in
native host that hands the extension's connection to the test.
"""
import fcntl
import json
import os
import re
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from . import page_server
from .devtools import WebSocket

CHROMIUM = "/usr/bin/chromium"
FIREFOX = shutil.which("firefox-esr") or shutil.which("firefox") or "/usr/bin/firefox-esr"


STANDIN_HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standin_host.py")


def xdotool(env, *args):
    """The first word xdotool says, or None when it fails."""
    result = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=30)
    lines = result.stdout.split()
    return lines[0] if result.returncode == 0 and lines else None


class Failure(Exception):
    pass


def wait_until(what, condition, seconds, step=0.05):
    """Polls condition until it gives something true; Failure after the deadline."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %g s waiting for %s" % (seconds, what))
        time.sleep(step)


# --- pages -----------------------------------------------------------------

# /open?spec: a page whose script opens each [path, features] of the JSON
# list in the query, one after another (null features open a tab; a path
# "LONG:n" is a page whose address is n characters longer). Its title tells
# what it sees: "opened N closed i,j" with the indices of the windows it
# opened that have been closed since, then any error.
OPENER_PAGE = """<!doctype html><title>opening</title>
<script>
const list = JSON.parse(decodeURIComponent(location.search.slice(1)));
const errors = [];
const windows = list.map(([path, features]) => {
  const target = path.startsWith('LONG:') ? '/page/long#' + 'x'.repeat(Number(path.slice(5))) : path;
  try {
    return features === null ? window.open(target) : window.open(target, '', features);
  } catch (e) {
    errors.push(String(e));
    return null;
  }
});
const opened = windows.filter((w) => w).length;
const show = () => {
  const closed = windows.map((w, i) => (w && w.closed ? i : -1)).filter((i) => i >= 0);
  document.title = ['opened ' + opened + ' closed ' + closed.join(','), ...errors].join(' ');
};
show();
setInterval(show, 50);
</script>
"""

# /flood?n: opens n tabs by script as fast as the page can.
FLOOD_PAGE = """<!doctype html><title>flooding</title>
<script>
const n = Number(location.search.slice(1));
let opened = 0;
for (let i = 0; i < n; ++i) if (window.open('/page/flood-' + i)) opened += 1;
document.title = 'flooded ' + opened;
</script>
"""

# /lifetime?n: opens n pop-ups one after another, each at a random moment,
# and times each from window.open until it sees the pop-up closed; its title
# gives the times when done ("done t1,t2,...", in ms).
LIFETIME_PAGE = """<!doctype html><title>running</title>
<script>
const sleep = ms => new Promise(r => setTimeout(r, ms));
(async () => {
  const n = Number(location.search.slice(1));
  const times = [];
  for (let i = 0; i < n; ++i) {
    await sleep(100 + Math.random() * 400);
    const start = performance.now();
    const w = window.open('/page/life-' + n + '-' + i, '', 'width=300,height=200');
    if (!w) { document.title = 'failed: window.open refused'; return; }
    while (!w.closed && performance.now() - start < 5000) await sleep(2);
    if (!w.closed) { document.title = 'failed: pop-up ' + i + ' not closed'; return; }
    times.push(Math.round(performance.now() - start));
  }
  document.title = 'done ' + times.join(',');
})();
</script>
"""


class PageServer(page_server.PageServer):
    """The companion tests' pages on 127.0.0.1 (those below), and more that
    `routes(server, method, path, query, posted)` may give, as
    page_server.PageServer's route gives them."""

    def __init__(self, routes=None):
        self.routes = routes
        super().__init__(PageServer.pages)

    @staticmethod
    def pages(server, method, path, query, posted):
        routed = server.routes and server.routes(server, method, path, query, posted)
        if routed:
            return routed
        if posted is not None:
            return None
        kind, body, headers = "text/html", None, []
        if path == "/open":
            body = OPENER_PAGE
        elif path == "/flood":
            body = FLOOD_PAGE
        elif path == "/lifetime":
            body = LIFETIME_PAGE
        elif path.startswith("/page/"):
            name = path[len("/page/"):]
            body = "<!doctype html><title>%s</title><p>%s</p>\n" % (name, name)
        elif path.startswith("/slow/"):
            time.sleep(4)  # a page that keeps its window on the blank document a while
            body = "<!doctype html><title>slow</title><p>slow</p>\n"
        elif path.startswith("/xml/"):
            kind, body = "application/xml", "<?xml version='1.0'?><page>xml</page>\n"
        elif path.startswith("/text/"):
            kind, body = "text/plain", "plain text\n"
        elif path.startswith("/visit/"):
            # A page the browser keeps: a cookie, and a cacheable script;
            # its title tells when all of it has loaded.
            name = path[len("/visit/"):]
            body = ("<!doctype html><title>%s</title><script src=/script/%s.js></script>"
                    "<body onload=\"document.title += ' loaded'\"><p>%s</p>\n") % (name, name, name)
            headers.append(("Set-Cookie", "visited-%s=yes; Max-Age=86400; Path=/" % name))
        elif path.startswith("/script/"):
            kind, body = "application/javascript", "var filler = 1;" * 400 + "\n"
            headers.append(("Cache-Control", "max-age=86400"))
        if body is None:
            return None
        return 200, kind + "; charset=utf-8", body, headers

    def opener(self, *entries):
        """The address of a page that opens each (path, features) of entries."""
        return self.base + "/open?" + urllib.parse.quote(json.dumps([list(e) for e in entries]))


# --- processes -------------------------------------------------------------

def start(command, env=None, log=None, **kwargs):
    """Starts a process in a process group of its own, so that all it starts can be ended with it."""
    return subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log or subprocess.DEVNULL,
                            stderr=subprocess.STDOUT if log else subprocess.DEVNULL, start_new_session=True,
                            **kwargs)


def stop(process, grace=5.0):
    """SIGTERM to the process group, then SIGKILL after the grace time; the exit status."""
    if process is None:
        return None
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)  # what the process left behind in its group
    except (ProcessLookupError, PermissionError):
        pass
    try:
        return process.wait(10)
    except subprocess.TimeoutExpired:
        return None


class VirtualDisplay:
    def __init__(self, work):
        read_end, write_end = os.pipe()
        # -noreset: the server resets when its last client goes, and a
        # client connecting meanwhile (the program started again) is refused.
        self.log_path = os.path.join(work, "xvfb.log")
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                            start_new_session=True)
        os.close(write_end)
        # The number comes with its line end, written separately: a pipe
        # closed before both arrive makes Xvfb give up.
        got, deadline = b"", time.monotonic() + 30
        while not got.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 1)
            chunk = os.read(read_end, 64) if ready else b""
            if ready and not chunk:
                break
            got += chunk
        os.close(read_end)
        number = got.decode().strip() if got.endswith(b"\n") else ""
        if not number:
            stop(self.process)
            raise Failure("the virtual display did not start")
        self.display = ":" + number

    def close(self):
        stop(self.process)


# --- browsers ----------------------------------------------------------------

class Page:
    """A top-level page of a browser; its title only where the driver gives it for free."""

    def __init__(self, id, url, title=""):
        self.id, self.url, self.title = id, url, title

    def __repr__(self):
        return "Page(%s, %.120s, %r)" % (self.id, self.url, self.title)


class Chromium:
    """Headless Chromium with the unpacked extension, driven over a DevTools pipe."""

    family = "chromium"

    def __init__(self, profile, extension, env, log_path, devtools_port=False):
        """extension None: none loaded; devtools_port: also open the DevTools
        port, for Tervalon's DevTools way in."""
        self.profile, self.extension, self.env, self.log_path = profile, extension, env, log_path
        self.devtools_port = devtools_port
        self.process = None

    def start(self):
        to_child_r, to_child_w = os.pipe()
        from_child_r, from_child_w = os.pipe()

        def pipes_as_3_and_4():
            # Out of the way first: either pipe may already be 3 or 4, and a
            # dup2 onto itself would leave it closed at exec.
            read_end = fcntl.fcntl(to_child_r, fcntl.F_DUPFD, 10)
            write_end = fcntl.fcntl(from_child_w, fcntl.F_DUPFD, 10)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)
            os.closerange(5, os.sysconf("SC_OPEN_MAX"))

        sandbox = ["--no-sandbox"] if os.geteuid() == 0 else []
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(
                [CHROMIUM, "--headless=new", *sandbox, "--disable-gpu", "--no-first-run",
                 "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-popup-blocking", "--password-store=basic",
                 "--disable-features=DisableLoadExtensionCommandLineSwitch",
                 "--remote-debugging-pipe", "--user-data-dir=" + self.profile,
                 *(["--load-extension=" + self.extension] if self.extension else []),
                 *(["--remote-debugging-port=0"] if self.devtools_port else []), "about:blank"],
                env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True,
                preexec_fn=pipes_as_3_and_4, close_fds=False)
        os.close(to_child_r)
        os.close(from_child_w)
        self.to_browser = os.fdopen(to_child_w, "wb", buffering=0)
        self.from_browser = from_child_r
        self.buffer = b""
        self.next_id = 0
        self.sessions = {}
        wait_until("Chromium to answer on its DevTools pipe", lambda: self._try("Browser.getVersion"), 60, 0.2)

    def _try(self, method):
        if self.process.poll() is not None:
            raise Failure("Chromium ended at start (see %s)" % self.log_path)
        try:
            return self.call(method, timeout=5)
        except (Failure, OSError):
            return None

    def call(self, method, params=None, timeout=30, session=None):
        self.next_id += 1
        ident = self.next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.to_browser.write(json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                message = json.loads(raw)
                if message.get("id") == ident:
                    if "error" in message:
                        raise Failure("%s: %s" % (method, message["error"].get("message")))
                    return message.get("result", {})
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.from_browser], [], [], max(0, left))
            if not ready:
                raise Failure("Chromium did not answer %s" % method)
            data = os.read(self.from_browser, 1 << 20)
            if not data:
                raise Failure("Chromium closed its DevTools pipe")
            self.buffer += data

    def pages(self):
        infos = self.call("Target.getTargets")["targetInfos"]
        return [Page(t["targetId"], t.get("url", ""), t.get("title", "")) for t in infos if t.get("type") == "page"]

    def title(self, page_id):
        return next((p.title for p in self.pages() if p.id == page_id), "")

    def open_tab(self, url):
        """Opens a page the way a user does: a new tab."""
        return self.call("Target.createTarget", {"url": url})["targetId"]

    def close_page(self, page_id):
        try:
            self.call("Target.closeTarget", {"targetId": page_id})
        except Failure:
            pass
        getattr(self, "sessions", {}).pop(page_id, None)

    def open_window(self, url):
        """Opens a new window the way a user does."""
        return self.call("Target.createTarget", {"url": url, "newWindow": True})["targetId"]

    def _session(self, page_id):
        self.sessions = getattr(self, "sessions", {})
        if page_id not in self.sessions:
            self.sessions[page_id] = self.call("Target.attachToTarget", {"targetId": page_id,
                                                                         "flatten": True})["sessionId"]
        return self.sessions[page_id]

    def evaluate(self, page_id, expression, timeout=60):
        """The value of an expression in the page, promises awaited (JSON-like values only)."""
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, timeout=timeout,
                           session=self._session(page_id))
        if "exceptionDetails" in result:
            raise Failure("the page threw: %s" % result["exceptionDetails"].get("text"))
        return result.get("result", {}).get("value")

    def click(self, page_id, x, y):
        """A click of the user's mouse at (x, y) in the page."""
        session = self._session(page_id)
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left",
                                                   "clickCount": 1}, session=session)

    def visit_typed(self, page_id, url):
        """Navigates a page as if the user had typed the address."""
        session = self.call("Target.attachToTarget", {"targetId": page_id, "flatten": True})["sessionId"]
        try:
            self.call("Page.navigate", {"url": url, "transitionType": "typed"}, session=session)
        finally:
            self.call("Target.detachFromTarget", {"sessionId": session})

    def quit(self, seconds=60):
        """Ends the browser the way its user does, so that it saves what it keeps in memory."""
        try:
            self.call("Browser.close", timeout=10)
        except (Failure, OSError):
            pass
        try:
            self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            raise Failure("Chromium did not end within %g s of Browser.close" % seconds)
        return self.stop()

    def stop(self):
        for f in (getattr(self, "to_browser", None),):
            try:
                f and f.close()
            except OSError:
                pass
        if getattr(self, "from_browser", None) is not None:
            try:
                os.close(self.from_browser)
            except OSError:
                pass
            self.from_browser = None
        status = stop(self.process, grace=10)
        self.process = None
        return status


FIREFOX_PREFS = {
    # Pages in the tests open windows from their own scripts, without a click.
    "dom.disable_open_during_load": False,
    "dom.popup_maximum": -1,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.tabs.warnOnClose": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True,
    "extensions.update.enabled": False,
    "browser.aboutwelcome.enabled": False,
}


class Firefox:
    """Headless Firefox, the extension installed as a temporary add-on over WebDriver BiDi."""

    family = "firefox"

    def __init__(self, profile, extension, env, log_path):
        self.profile, self.extension, self.env, self.log_path = profile, extension, env, log_path
        self.process = None
        self.ws = None
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "user.js"), "w") as f:
            for name, value in FIREFOX_PREFS.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))

    def start(self):
        log = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            [FIREFOX, "--headless", "--no-remote", "--profile", self.profile, "--remote-debugging-port", "0",
             "--remote-allow-system-access", "about:blank"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.PIPE, start_new_session=True)
        # The remote agent names its address on stderr; the rest goes to the log.
        address = None
        deadline = time.monotonic() + 90
        while address is None:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise Failure("Firefox's remote agent did not come up (see %s)" % self.log_path)
            ready, _, _ = select.select([self.process.stderr], [], [], 1)
            if not ready:
                continue
            line = self.process.stderr.readline()
            log.write(line)
            log.flush()
            match = re.search(rb"WebDriver BiDi listening on (ws://\S+)", line)
            if match:
                address = match.group(1).decode()

        def copy_rest(stream, sink):
            for line in stream:
                sink.write(line)
                sink.flush()
            sink.close()

        threading.Thread(target=copy_rest, args=(self.process.stderr, log), daemon=True).start()
        self.ws = WebSocket(address.rstrip("/") + "/session")
        self.next_id = 0
        self.call("session.new", {"capabilities": {"alwaysMatch": {"acceptInsecureCerts": True}}})
        if self.extension:
            self.call("webExtension.install", {"extensionData": {"type": "path", "path": self.extension}})

    def call(self, method, params=None, timeout=30):
        self.next_id += 1
        ident = self.next_id
        self.ws.sock.settimeout(timeout)
        try:
            self.ws.send({"id": ident, "method": method, "params": params or {}})
            while True:
                message = self.ws.receive()
                if message.get("id") != ident:
                    continue
                if message.get("type") == "error":
                    raise Failure("%s: %s %s" % (method, message.get("error"), message.get("message")))
                return message.get("result", {})
        except (socket.timeout, EOFError, OSError) as error:
            raise Failure("Firefox did not answer %s: %s" % (method, error))

    def title(self, context):
        try:
            result = self.call("script.evaluate", {"expression": "document.title", "target": {"context": context},
                                                   "awaitPromise": False}, timeout=10)
        except Failure:
            return ""
        return result.get("result", {}).get("value", "") if result.get("type") == "success" else ""

    def pages(self):
        contexts = self.call("browsingContext.getTree", {"maxDepth": 0})["contexts"]
        return [Page(c["context"], c.get("url", "")) for c in contexts]

    def open_tab(self, url):
        # Firefox puts a new tab into the window last in front, which can be
        # a pop-up closing just then: it then says "no such frame", or now and
        # then never answers. Tried again (a late answer is passed over by its
        # id; the tab it made, a plain one, stays).
        for attempt in range(10):
            try:
                context = self.call("browsingContext.create", {"type": "tab"}, timeout=10)["context"]
                break
            except Failure as error:
                if ("no such frame" not in str(error) and "did not answer" not in str(error)) or attempt == 9:
                    raise
                time.sleep(0.1)
        self.call("browsingContext.navigate", {"context": context, "url": url, "wait": "none"})
        return context

    def close_page(self, page_id):
        try:
            self.call("browsingContext.close", {"context": page_id}, timeout=10)
        except Failure:
            pass

    def open_window(self, url):
        """Opens a new window the way a user does."""
        context = self.call("browsingContext.create", {"type": "window"})["context"]
        self.call("browsingContext.navigate", {"context": context, "url": url, "wait": "none"})
        return context

    def evaluate(self, context, expression, timeout=60):
        """The value of an expression in the page, promises awaited (numbers,
        texts, booleans and null; anything else as its JSON text)."""
        result = self.call("script.evaluate", {"expression": expression, "target": {"context": context},
                                               "awaitPromise": True}, timeout=timeout)
        if result.get("type") != "success":
            raise Failure("the page threw: %s" % result.get("exceptionDetails", {}).get("text"))
        value = result.get("result", {})
        return None if value.get("type") in ("null", "undefined") else value.get("value")

    def click(self, context, x, y):
        """A click of the user's mouse at (x, y) in the page."""
        self.call("input.performActions", {"context": context, "actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "x": x, "y": y}, {"type": "pointerDown", "button": 0},
                        {"type": "pointerUp", "button": 0}]}]})

    def chrome_evaluate(self, expression):
        """The value of an expression run in the browser's own chrome, promises awaited."""
        chrome = self.call("browsingContext.getTree", {"moz:scope": "chrome", "maxDepth": 0})["contexts"][0]
        result = self.call("script.evaluate", {"expression": expression, "target": {"context": chrome["context"]},
                                               "awaitPromise": True})
        if result.get("type") != "success":
            raise Failure("the browser's chrome threw: %s" % result.get("exceptionDetails", {}).get("text"))
        return result.get("result", {}).get("value")

    def allow_in_private_windows(self, extension_id):
        """What the user's "Run in Private Windows: Allow" does: the permission,
        and the extension started again with it."""
        self.chrome_evaluate(
            "(async () => {"
            " const {ExtensionPermissions} = ChromeUtils.importESModule("
            "'resource://gre/modules/ExtensionPermissions.sys.mjs');"
            " await ExtensionPermissions.add(%(id)s, {permissions: ['internal:privateBrowsingAllowed'], origins: []});"
            " const {AddonManager} = ChromeUtils.importESModule('resource://gre/modules/AddonManager.sys.mjs');"
            " await (await AddonManager.getAddonByID(%(id)s)).reload(); return true; })()" % {
                "id": json.dumps(extension_id)})

    def open_private_window(self, url):
        """A new private window, as the user opens one, at url: its page."""
        before = {p.id for p in self.pages()}
        self.chrome_evaluate("OpenBrowserWindow({private: true}); true")
        context = wait_until("the private window", lambda: next(
            (p.id for p in self.pages() if p.id not in before), None), 30, 0.1)
        # The window's own first page, still loading, aborts a navigation
        # asked for meanwhile: asked again once that has come.
        for attempt in range(50):
            try:
                self.call("browsingContext.navigate", {"context": context, "url": url, "wait": "none"})
                return context
            except Failure as error:
                if "NS_BINDING_ABORTED" not in str(error) or attempt == 49:
                    raise
                time.sleep(0.1)

    def visit_typed(self, context, url):
        """Navigates a page, and notes the visit as typed, as the address bar
        does (through the browser's own history service: WebDriver has no
        typed navigation)."""
        self.call("browsingContext.navigate", {"context": context, "url": url, "wait": "complete"})
        self.chrome_evaluate("PlacesUtils.history.insert({url: %s, visits: [{transition: "
                             "PlacesUtils.history.TRANSITIONS.TYPED}]}).then(() => true)" % json.dumps(url))

    def quit(self, seconds=60):
        """Ends the browser the way its user does, so that it saves what it keeps in memory."""
        try:
            self.call("browser.close", timeout=10)
        except Failure:
            pass
        try:
            self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            raise Failure("Firefox did not end within %g s of browser.close" % seconds)
        return self.stop()

    def stop(self):
        if self.ws is not None:
            self.ws.sock.close()
            self.ws = None
        status = stop(self.process, grace=15)
        self.process = None
        return status


def browser_class(family):
    return {"chromium": Chromium, "firefox": Firefox}[family]


def browser_present(family):
    path = CHROMIUM if family == "chromium" else FIREFOX
    return os.access(path, os.X_OK)


# --- the stand-in native host ----------------------------------------------------

class HostConnection:
    """The test's end of a stand-in host: whole messages both ways."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def send(self, message):
        data = json.dumps(message).encode()
        self.sock.sendall(struct.pack("=I", len(data)) + data)

    def receive(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buffer) >= 4:
                (n,) = struct.unpack("=I", self.buffer[:4])
                if len(self.buffer) >= 4 + n:
                    message = json.loads(self.buffer[4:4 + n])
                    self.buffer = self.buffer[4 + n:]
                    return message
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(1 << 20)
            except socket.timeout:
                return None
            if not data:
                raise EOFError("the host went away")
            self.buffer += data

    def receive_until(self, what, test, timeout):
        """Messages until one passes test; all of them, that one last."""
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            message = self.receive(max(0.0, deadline - time.monotonic()))
            if message is None:
                raise Failure("timed out waiting for %s; got %s" % (what, [short(m) for m in seen][-20:]))
            seen.append(message)
            if test(message):
                return seen

    def close(self):
        self.sock.close()


def short(message):
    text = json.dumps(message)
    return text if len(text) < 300 else text[:300] + "..."


class StandinHostServer:
    """Listens for the stand-in host; registered in a manifest that runs it."""

    def __init__(self, work):
        self.path = os.path.join(work, "standin.sock")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(4)
        self.executable = os.path.join(work, "standin-host")
        with open(self.executable, "w") as f:
            f.write("#!/bin/sh\nexec %s %s %s\n" % (shlex.quote(sys.executable), shlex.quote(STANDIN_HOST),
                                                 shlex.quote(self.path)))
        os.chmod(self.executable, 0o755)

    def accept(self, timeout):
        self.listener.settimeout(timeout)
        try:
            sock, _ = self.listener.accept()
        except socket.timeout:
            raise Failure("the extension did not start its native host within %g s" % timeout)
        return HostConnection(sock)


def write_host_manifest(path, family, executable):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    allowed = ({"allowed_origins": ["chrome-extension://ffdnekliahinfognjkighfcfgjkbfhag/"]} if family == "chromium"
               else {"allowed_extensions": ["companion@tervalon.example.org"]})
    with open(path, "w") as f:
        json.dump({"name": "org.tervalon.companion", "description": "stand-in", "path": executable,
                   "type": "stdio", **allowed}, f)


def host_manifest_path(family, home, profile):
    if family == "chromium":
        return os.path.join(profile, "NativeMessagingHosts", "org.tervalon.companion.json")
    return os.path.join(home, ".mozilla", "native-messaging-hosts", "org.tervalon.companion.json")


def scratch():
    return tempfile.mkdtemp(prefix="tervalon-companion-")
