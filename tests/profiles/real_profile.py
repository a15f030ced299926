#!/usr/bin/env python3
"""Browser profiles made by the real browsers, for the profile layer's tests.

  real_profile.py make chromium|firefox OUT     a profile that has browsed a small site
  real_profile.py revisit chromium|firefox DIR  opens the profile once more and closes it
  real_profile.py run chromium|firefox DIR      keeps the browser running on it until killed

A profile is made by the browser itself, headless, browsing a site served here
on the loopback interface: a chain of pages that set cookies, load cacheable
scripts and site icons, and lead to a last page. The first address is given on
the command line, which the browsers record as typed. The browser is closed
the way a user would close it (Chromium through its DevTools pipe, Firefox by
SIGTERM), so its databases hold what it wrote.
"""

import base64
import http.server
import json
import os
import shutil
import signal
import socketserver
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

PAGES = 5
# The browsers keep a few files of their own under the home folder: not the user's.
SCRATCH_HOME = tempfile.TemporaryDirectory(prefix='tervalon-browser-home-')
ENV = dict(os.environ, HOME=SCRATCH_HOME.name, XDG_CONFIG_HOME=SCRATCH_HOME.name + '/.config',
           XDG_CACHE_HOME=SCRATCH_HOME.name + '/.cache', MOZ_CRASHREPORTER_DISABLE='1')
CHROMIUM = '/usr/lib/chromium/chromium'
FIREFOX = '/usr/bin/firefox-esr'
ICON = base64.b64decode(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==')


class Site:
    """The pages, on a free loopback port; done is set when the last page is asked for."""

    def __init__(self):
        self.done = threading.Event()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def send(self, kind, body, headers=()):
                self.send_response(200)
                self.send_header('Content-Type', kind)
                self.send_header('Cache-Control', 'max-age=86400')
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path.startswith('/page/'):
                    n = int(self.path.split('/')[2])
                    after = f'/page/{n + 1}' if n + 1 < PAGES else '/last'
                    body = (f'<html><head><title>Page {n}</title><link rel=icon href=/icon/{n}.png>'
                            f'<script src=/script/{n}.js></script></head><body>page {n}'
                            f'<script>setTimeout(() => location.href = "{after}", 400)</script></body></html>')
                    self.send('text/html', body.encode(), [('Set-Cookie', f'visit{n}=yes; Max-Age=86400; Path=/')])
                elif self.path.startswith('/script/'):
                    # Large enough for the browser to keep its compiled code.
                    self.send('application/javascript', b'var filler = 1;' * 400 + b'function f() { return 1; } f();')
                elif self.path.startswith('/icon/'):
                    self.send('image/png', ICON)
                elif self.path == '/last' or self.path == '/again':
                    self.send('text/html', b'<html><head><title>Last</title></head><body>last</body></html>')
                    site.done.set()
                else:
                    self.send_response(404)
                    self.end_headers()

        socketserver.ThreadingTCPServer.allow_reuse_address = True
        self.server = socketserver.ThreadingTCPServer(('127.0.0.1', 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return f'http://127.0.0.1:{self.port}{path}'

    def wait(self, seconds):
        if not self.done.wait(seconds):
            raise SystemExit('the browser did not reach the last page')
        time.sleep(1)  # let it finish writing what the last page brought


def chromium(user_data_dir, url, pipe=True):
    args = [CHROMIUM, '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-sync',
            '--disable-background-networking', '--disable-component-update', '--password-store=basic',
            '--user-data-dir=' + user_data_dir, url]
    if not pipe:
        return subprocess.Popen(args, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True), None
    to_browser = os.pipe()
    from_browser = os.pipe()

    def wire():
        os.dup2(to_browser[0], 3)
        os.dup2(from_browser[1], 4)

    process = subprocess.Popen(args[:-1] + ['--remote-debugging-pipe', url], env=ENV, pass_fds=(3, 4), preexec_fn=wire,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(to_browser[0])
    os.close(from_browser[1])
    return process, to_browser[1]


def close_chromium(process, pipe):
    os.write(pipe, json.dumps({'id': 1, 'method': 'Browser.close'}).encode() + b'\0')
    return process.wait(timeout=60)


def firefox(profile, url):
    return subprocess.Popen([FIREFOX, '--headless', '--no-remote', '--profile', profile, url], env=ENV,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)


def close_firefox(process):
    process.send_signal(signal.SIGTERM)
    return process.wait(timeout=60)


def mark_typed_in_firefox(profile, url, typed_text):
    # A headless Firefox has no address bar to type into: the address given on
    # its command line is marked the way typing it there marks it.
    db = sqlite3.connect(os.path.join(profile, 'places.sqlite'))
    with db:
        (place,) = db.execute('SELECT id FROM moz_places WHERE url = ?', (url,)).fetchone()
        db.execute('UPDATE moz_places SET typed = 1 WHERE id = ?', (place,))
        db.execute('UPDATE moz_historyvisits SET visit_type = 2 WHERE place_id = ?', (place,))
        db.execute('INSERT OR REPLACE INTO moz_inputhistory (place_id, input, use_count) VALUES (?, ?, 1)',
                   (place, typed_text))
    db.close()


def add_chromium_shortcut(profile, url, typed_text):
    # Shortcuts come from choosing an address-bar suggestion, which a headless
    # browser cannot do: one such row, as the address bar keeps them.
    db = sqlite3.connect(os.path.join(profile, 'Shortcuts'))
    with db:
        db.execute('CREATE TABLE IF NOT EXISTS omni_box_shortcuts (id VARCHAR PRIMARY KEY, text VARCHAR, '
                   'fill_into_edit VARCHAR, url VARCHAR, contents VARCHAR, contents_class VARCHAR, '
                   'description VARCHAR, description_class VARCHAR, transition INTEGER, type INTEGER, '
                   'keyword VARCHAR, last_access_time INTEGER, number_of_hits INTEGER)')
        db.execute('INSERT INTO omni_box_shortcuts VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, 0, ?, 13400000000000000, 1)',
                   ('typed-1', typed_text, url, url, url, '0,0', 'Page 0', '0,0', ''))
    db.close()


def make(browser, out):
    site = Site()
    first = site.url('/page/0')
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    if browser == 'chromium':
        process, pipe = chromium(out, first)
        site.wait(120)
        if close_chromium(process, pipe) != 0:
            raise SystemExit('chromium did not close cleanly')
        add_chromium_shortcut(os.path.join(out, 'Default'), first, f'127.0.0.1:{site.port}/pa')
    else:
        process = firefox(out, first)
        site.wait(180)
        close_firefox(process)
        mark_typed_in_firefox(out, first, f'127.0.0.1:{site.port}/pa')
    # The site's port, so tests can tell its addresses.
    with open(os.path.join(out, 'site-port'), 'w') as f:
        f.write(str(site.port))


def revisit(browser, where):
    site = Site()
    if browser == 'chromium':
        process, pipe = chromium(where, site.url('/again'))
        site.wait(120)
        code = close_chromium(process, pipe)
    else:
        process = firefox(where, site.url('/again'))
        site.wait(180)
        code = close_firefox(process)
    print(code)
    sys.exit(0 if code in (0, -signal.SIGTERM) else 1)


def run(browser, where):
    if browser == 'chromium':
        process, _ = chromium(where, 'about:blank', pipe=False)
    else:
        process = firefox(where, 'about:blank')
    signal.signal(signal.SIGTERM, lambda *_: (os.killpg(process.pid, signal.SIGKILL), sys.exit(0)))
    process.wait()


if __name__ == '__main__':
    action, browser, where = sys.argv[1:4]
    {'make': make, 'revisit': revisit, 'run': run}[action](browser, where)
