"""The tricks advertising pages play to open windows, as pages served on
loopback, and what a pop-up blocker has to do with each: for the companion's
end-to-end test (companion_tricks.py) and the benchmark against the lower
bound (bench/companion_bound_bench.py).

Every trick page runs one trick and tells in its title what it sees of the
windows it opened: "trick opened N closed i,j life a,b" (the indices of the
windows seen closed, and how long each lived, in ms, from just before
window.open; "-" for none). A trick inside a frame reports to the page around it, which
adds it to its own title. Pages on the "other site" are the same server
reached as localhost.

Served by `routes` (hand it to PageServer):
  /trick/NAME             the trick NAME (TRICKS below)
  /trick-frame/NAME       the trick's part that runs in a frame
  /ad/NAME                an advertisement: an HTML page
  /chain/N                an advertisement that opens /chain/N-1 as a pop-up of its own
  /page/spared-launcher   on the safe site; opens /ad/launched as a pop-up of its own and closes itself
  /sniffed/NAME           an advertisement served without a Content-Type
  /page/spared-move       on the safe site; moves to the other site's /ad/moved
  /redirect?URL           a 302 to URL
  /cut/NAME               an advertisement that sets its window.opener to null
  /coop/NAME              an advertisement whose Cross-Origin-Opener-Policy cuts it from its opener
  /sw/worker.js           a service worker that answers /sw/ad... with an advertisement
  /sw/ad...               plain text, where the service worker did not answer
  /xhtml/NAME             an advertisement in XHTML (application/xhtml+xml)
  /bench                  an empty page whose lifetime(path) and burst(n) the benchmark calls
"""
import html
import json
import urllib.parse

FEATURES = "width=300,height=200"
# The safe site the tests configure, in other letter case; /page/spared... is on it.
SAFE_PATH = "/page/spared"

# What each page's script starts with: pop(url, name, features) opens a
# window and keeps it, and the title (or the page around a frame) hears
# what became of each.
HARNESS = """
const T = {opened: [], errors: [], frames: {}};
function pop(url, name = '', features = %(features)s) {
  const start = performance.now();
  let w = null;
  try { w = window.open(url, name, features); } catch (e) { T.errors.push(String(e)); }
  T.opened.push({w, start, end: null});
  return w;
}
function seen() {
  const now = performance.now();
  const closed = [], life = [];
  T.opened.forEach((o, i) => {
    if (o.end === null && o.w && o.w.closed) o.end = now;
    if (o.end !== null) { closed.push(i); life.push(Math.round(o.end - o.start)); }
  });
  return {opened: T.opened.length, closed, life, errors: T.errors};
}
if (window.top !== window) {
  setInterval(() => parent.postMessage({trick: seen()}, '*'), 10);
} else {
  addEventListener('message', (e) => { if (e.data && e.data.trick) T.frames[0] = e.data.trick; });
  setInterval(() => {
    const s = T.frames[0] || seen();
    // A title loses runs of blanks: an empty list is written "-".
    const list = (l) => l.join(',') || '-';
    document.title = ['trick opened ' + s.opened + ' closed ' + list(s.closed) + ' life ' + list(s.life),
                      ...s.errors].join(' ');
  }, 10);
}
""" % {"features": json.dumps(FEATURES)}

# Where the user clicks: the whole top left corner is the button.
BUTTON = ('<button id=go style="position:fixed;left:0;top:0;width:200px;height:120px">go</button>')
CLICK_AT = (60, 40)


class Trick:
    """One trick: its page, and what must become of the windows it opens.

    closed: indices of the windows the page keeps that must be closed;
    kept: those that must stay open; gone: paths of pop-ups the page cannot
    see (noopener, a chain) that must not stay open once served; evidence:
    paths that must have been served (the trick did what it does); stays:
    paths of pages that must stay open; shown: the titles that kept windows
    (by index, on the trick page's own site) must show, their pages having
    come; at_once: window 0 is judged as soon as the browser reports it (it
    can never have a document to wait for), no later than window 1, a plain
    pop-up opened after it; click: the trick starts with the user's click;
    user_window: a path the user opens in a new window; frame: "other" (a
    frame of the other site) or "sandboxed" (a sandboxed frame) runs the
    script."""

    def __init__(self, name, script="", body="", click=False, closed=(), kept=(), gone=(), evidence=(),
                 stays=(), shown=None, at_once=False, user_window=None, frame=None):
        self.name, self.script, self.body, self.click = name, script, body, click
        self.shown = dict(shown or {})
        self.closed, self.kept = set(closed), set(kept)
        self.gone, self.evidence, self.stays = list(gone), list(evidence), list(stays)
        self.at_once, self.user_window, self.frame = at_once, user_window, frame

    @property
    def count(self):
        return len(self.closed | self.kept)


def on_click(script):
    return "document.getElementById('go').onclick = () => { %s };" % script


BURST = 30
REFERENCE_PATH = "/ad/reference"
REFERENCE = " pop('%s');" % REFERENCE_PATH

TRICKS = [
    # Pop-ups: closed, however they come.
    Trick("click", on_click("pop('/ad/click');"), BUTTON, click=True, closed={0}),
    Trick("delay", "setTimeout(() => pop('/ad/delay'), 400);", closed={0}),
    # A page's Picture-in-Picture window, always on top, filled by the page.
    Trick("picture-in-picture", on_click(
        "const start = performance.now();"
        " documentPictureInPicture.requestWindow({width: 300, height: 200}).then((w) => {"
        " w.document.body.innerHTML = '<p>an advertisement'; T.opened.push({w, start, end: null}); },"
        " (e) => T.errors.push(String(e)));"), BUTTON, click=True, closed={0}),
    Trick("other-site-frame", "pop('/ad/frame');", frame="other", closed={0}),
    Trick("sandboxed-frame", "pop('/ad/sandboxed');", frame="sandboxed", closed={0}),
    Trick("pop-under", "const w = pop('/ad/popunder'); if (w) w.blur(); window.focus();", closed={0}),
    Trick("noopener", "pop('/ad/noopener', '', 'noopener,' + %s);" % json.dumps(FEATURES), gone=["/ad/noopener"],
          evidence=["/ad/noopener"]),
    # Opened on the safe site (and spared there), then off to the other site.
    Trick("moves-to-another-site", "pop('%s-move');" % SAFE_PATH, closed={0}, evidence=["/ad/moved"]),
    Trick("redirect-to-another-site", "pop('/redirect?' + encodeURIComponent(OTHER + '/ad/redirected'));",
          closed={0}),
    Trick("chain", "pop('/chain/3');", closed={0}, gone=["/chain/2", "/chain/1", "/chain/0"]),
    Trick("opens-itself-again",
          "let n = 0; const again = () => { const w = pop('/ad/again-' + n); n += 1;"
          " const watch = setInterval(() => { if (w && w.closed) { clearInterval(watch);"
          " if (n < 5) again(); } }, 10); }; again();",
          closed={0, 1, 2, 3, 4}),
    Trick("form-into-new-window",
          "pop('', 'formwin'); document.getElementById('f').submit();",
          '<form id=f method=post action=/ad/form-posted target=formwin><input name=a value=b></form>',
          closed={0}),
    Trick("reused-named-window", "pop('/ad/named-1', 'adwin'); setTimeout(() => pop('/ad/named-2', 'adwin'), 600);",
          closed={0, 1}),
    # Documents no response header names: the page is read once committed.
    Trick("blob", "pop(URL.createObjectURL(new Blob(['<title>blob ad</title><p>ad'], {type: 'text/html'})));",
          closed={0}),
    Trick("no-content-type", "pop('/sniffed/ad');", closed={0}),
    Trick("burst", on_click("for (let i = 0; i < %d; ++i) pop('/ad/burst-' + i);" % BURST), BUTTON, click=True,
          closed=set(range(BURST))),
    # Pop-ups that can never have a document of their own to wait for; each
    # followed by a plain one, which shows how long judging at once takes.
    Trick("javascript", "pop(\"javascript:'<html><title>js ad</title><body>ad</body></html>'\", '_blank');"
          + REFERENCE, closed={0, 1}, at_once=True),
    Trick("data", "pop('data:text/html,<title>data ad</title><p>ad');" + REFERENCE, closed={0, 1}, at_once=True),
    Trick("blank-written", "const w = pop(''); w.document.write('<title>written ad</title><p>ad');"
          " w.document.close();" + REFERENCE, closed={0, 1}, at_once=True),
    Trick("blank", "pop('');" + REFERENCE, closed={0, 1}, at_once=True),
    Trick("unknown-scheme", "pop('tervalon-no-such-scheme:ad');" + REFERENCE, closed={0, 1}, at_once=True),
    # A server that cannot be reached: the browser's error page, an HTML document.
    Trick("unreachable", "pop('http://127.0.0.1:1/ad');" + REFERENCE, closed={0, 1}, at_once=True),
    # An advertisement that cuts its tie to its opener: it sets its own
    # window.opener to null, or its response's Cross-Origin-Opener-Policy
    # makes the browser cut it (the opening page then sees it closed at once).
    Trick("opener-cut-by-the-ad", "pop('/cut/ad');", closed={0}),
    Trick("opener-cut-by-coop", "pop('/coop/ad');", gone=["/coop/ad"], evidence=["/coop/ad"]),
    # One a service worker of the site answers: the browser fetches nothing.
    Trick("service-worker", "navigator.serviceWorker.register('/sw/worker.js', {scope: '/sw/'}).then((r) => {"
          " const go = () => (r.active ? pop('/sw/ad') : setTimeout(go, 20)); go(); });", closed={0}),
    # An advertisement in XHTML: an HTML document written as XML.
    Trick("xhtml", "pop('/xhtml/ad.xhtml');", closed={0}),
    # A launcher: a pop-up that opens the advertisement and closes itself,
    # so that the advertisement's opener is gone before it is judged. On the
    # safe site, so that it lives to open it.
    Trick("opener-gone", "pop('%s-launcher');" % SAFE_PATH, closed={0}, gone=["/ad/launched"],
          evidence=["/ad/launched"]),
    # Windows the user wants: they stay.
    Trick("scripted-tab", "pop('/page/scripted-tab', '', '');", kept={0}),
    Trick("target-blank-link", "", '<a href=/page/link-tab target=_blank style="position:fixed;left:0;top:0;'
          'width:200px;height:120px;display:block">a link</a>', click=True, stays=["/page/link-tab"],
          evidence=["/page/link-tab"]),
    Trick("user-window", "", user_window="/page/user-window", stays=["/page/user-window"]),
    Trick("safe-site-other-case", "pop('%s-popup');" % SAFE_PATH, kept={0}, shown={0: "spared-popup"}),
    Trick("redirect-to-safe-site", "pop(OTHER + '/redirect?' + encodeURIComponent(BASE + '%s-landing'));"
          % SAFE_PATH, kept={0}, evidence=[SAFE_PATH + "-landing"], shown={0: "spared-landing"}),
    Trick("xml", "pop('/xml/popup.xml');", kept={0}),
    Trick("text", "pop('/text/popup.txt');", kept={0}),
    # A named window sent to an XML page before its first (slow) page came.
    Trick("reused-before-it-loads", "pop('/slow/ad', 'early'); setTimeout(() => pop('/xml/reused.xml', 'early'), 200);",
          kept={0, 1}, evidence=["/xml/reused.xml"]),
    Trick("text-blob", "pop(URL.createObjectURL(new Blob(['plain text'], {type: 'text/plain'})));", kept={0}),
]
BY_NAME = {t.name: t for t in TRICKS}

# The benchmark's page: lifetime(path) opens one pop-up after a pause of its
# own and gives how long it lived, from just before window.open until this
# page sees it closed; burst(n) opens n at once and gives each one's.
BENCH_SCRIPT = """
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function lifetime(path, pause) {
  await sleep(pause);
  const start = performance.now();
  const w = window.open(path, '', %(features)s);
  if (!w) return -1;
  while (!w.closed && performance.now() - start < 10000) await sleep(2);
  return w.closed ? performance.now() - start : -1;
}
async function burst(prefix, n) {
  const start = performance.now();
  const windows = [];
  for (let i = 0; i < n; ++i) windows.push(window.open(prefix + i, '', %(features)s));
  const ends = windows.map(() => null);
  while (ends.some((e) => e === null) && performance.now() - start < 20000) {
    await sleep(2);
    windows.forEach((w, i) => { if (ends[i] === null && w && w.closed) ends[i] = performance.now() - start; });
  }
  return JSON.stringify(ends);
}
""" % {"features": json.dumps(FEATURES)}

# Answers the advertisement of the service-worker trick itself.
SERVICE_WORKER = """
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (e) => e.waitUntil(clients.claim()));
self.addEventListener('fetch', (e) => {
  if (new URL(e.request.url).pathname.startsWith('/sw/ad'))
    e.respondWith(new Response('<!doctype html><title>ad sw</title><p>an advertisement',
                               {headers: {'Content-Type': 'text/html'}}));
});
"""


def page(title, script="", body=""):
    return "<!doctype html><title>%s</title>%s<script>%s</script>\n" % (html.escape(title), body, script)


def trick_page(server, trick, framed):
    constants = "const BASE = %s, OTHER = %s;" % (json.dumps(server.base), json.dumps(server.other))
    if trick.frame and not framed:
        if trick.frame == "other":
            src = server.other + "/trick-frame/" + trick.name
            frame = '<iframe src="%s"></iframe>' % html.escape(src)
        else:
            frame = '<iframe sandbox="allow-scripts allow-popups" src="/trick-frame/%s"></iframe>' % trick.name
        return page("trick", constants + HARNESS, trick.body + frame)
    return page("trick", constants + HARNESS + trick.script, trick.body)


def seen(title):
    """What a trick page's title tells: (opened, closed indices, lifetimes), or None."""
    parts = title.split(" ")
    if len(parts) < 7 or parts[0] != "trick" or parts[1] != "opened" or parts[3] != "closed" or parts[5] != "life":
        return None
    closed = [int(i) for i in parts[4].split(",") if i != "-"]
    life = [int(ms) for ms in parts[6].split(",") if ms != "-"]
    return int(parts[2]), dict(zip(closed, life)), " ".join(parts[7:])


def routes(server, method, path, query, posted):
    """The trick suite's pages, for PageServer."""
    ok = lambda body, kind="text/html; charset=utf-8": (200, kind, body, [])
    if path.startswith("/trick/") and path[len("/trick/"):] in BY_NAME:
        return ok(trick_page(server, BY_NAME[path[len("/trick/"):]], False))
    if path.startswith("/trick-frame/") and path[len("/trick-frame/"):] in BY_NAME:
        return ok(trick_page(server, BY_NAME[path[len("/trick-frame/"):]], True))
    if path.startswith("/ad/"):
        return ok(page("ad " + path[len("/ad/"):], body="<p>an advertisement"))
    if path.startswith("/chain/"):
        n = int(path[len("/chain/"):] or 0)
        script = "window.open('/chain/%d', '', %s);" % (n - 1, json.dumps(FEATURES)) if n > 0 else ""
        return ok(page("ad chain %d" % n, script, "<p>an advertisement"))
    if path == SAFE_PATH + "-move":
        return ok(page("moving", "setTimeout(() => { location = %s; }, 300);" % json.dumps(server.other + "/ad/moved")))
    if path.startswith("/sniffed/"):
        # No Content-Type: the browser looks at the body and finds HTML.
        return 200, None, page("ad sniffed", body="<p>an advertisement"), []
    if path == SAFE_PATH + "-launcher":
        return ok(page("launcher", "window.open('/ad/launched', '', %s); window.close();" % json.dumps(FEATURES)))
    if path == "/redirect":
        return 302, None, "", [("Location", urllib.parse.unquote(query))]
    if path.startswith("/cut/"):
        return ok(page("ad cut", "window.opener = null;", "<p>an advertisement"))
    if path.startswith("/coop/"):
        return 200, "text/html", page("ad coop", body="<p>an advertisement"), [
            ("Cross-Origin-Opener-Policy", "same-origin")]
    if path == "/sw/worker.js":
        return ok(SERVICE_WORKER, "application/javascript")
    if path.startswith("/sw/ad"):
        # Reached only when the service worker did not answer: no pop-up then,
        # so that the trick passes only the way it is meant to.
        return ok("not from the service worker\n", "text/plain")
    if path.startswith("/xhtml/"):
        return ok('<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>ad xhtml</title>'
                  '</head><body><p>an advertisement</p></body></html>', "application/xhtml+xml")
    if path == "/bench":
        return ok(page("bench", BENCH_SCRIPT))
    return None
