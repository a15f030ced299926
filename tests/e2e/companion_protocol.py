#!/usr/bin/env python3
"""The companion extension in a real browser, against a stand-in native host
that hands its messages to this test, which plays Tervalon's part: the whole
picture on `resync`, a pop-up reported with its window type, opener and
document, `query`, `close`, `clear` done or refused, and a reconnection
after the host ends.
Nothing is closed unless asked.
  companion_protocol.py chromium|firefox <extension folder>
Exits 77 when the browser is not installed.
"""
import os
import sys
import time

sys.dont_write_bytecode = True  # no caches in the source tree
from lib.browsers import (Failure, PageServer, StandinHostServer, browser_class, browser_present,  # noqa: E402
                          host_manifest_path, scratch, short, wait_until, write_host_manifest)


def is_type(kind):
    return lambda m: m.get("type") == kind


def picture(host):
    """Asks for a whole picture; its windows and tabs by id."""
    host.send({"type": "resync"})
    got = host.receive_until("a whole picture", is_type("synced"), 30)
    # Changes may come before the picture starts; from `reset` on it is whole.
    starts = [i for i, m in enumerate(got) if m["type"] == "reset"]
    if not starts:
        raise Failure("no reset before synced: %s" % [short(m) for m in got])
    body = got[starts[-1] + 1:-1]
    strays = [m for m in body if m["type"] not in ("window", "tab")]
    if strays:
        raise Failure("a picture holds only windows and tabs, also %s" % [short(m) for m in strays])
    windows = {m["id"]: m for m in body if m["type"] == "window"}
    tabs = {m["id"]: m for m in body if m["type"] == "tab"}
    return windows, tabs


def main(family, extension):
    if not browser_present(family):
        print("SKIP: %s is not installed" % family)
        return 77
    work = scratch()
    home, profile = os.path.join(work, "home"), os.path.join(work, "profile")
    os.makedirs(home)
    os.makedirs(profile)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    env.pop("DISPLAY", None)
    server = PageServer()
    host_server = StandinHostServer(work)
    write_host_manifest(host_manifest_path(family, home, profile), family, host_server.executable)
    browser = browser_class(family)(profile, extension, env, os.path.join(work, "browser.log"))
    status = 1
    try:
        browser.start()
        host = host_server.accept(60)
        print("the extension started its host")

        # 1. A whole picture: the browser's first window and its blank tab.
        windows, tabs = picture(host)
        if not windows or not tabs:
            raise Failure("the first picture lacks the window or its tab: %s %s" % (windows, tabs))
        for tab in tabs.values():
            if tab["windowId"] not in windows:
                raise Failure("tab %s names a window not in the picture" % short(tab))
        print("first picture: %d window(s), %d tab(s)" % (len(windows), len(tabs)))

        # 2. A page opened by the user opens a pop-up, a tab, an XML pop-up.
        base = server.base
        popup_url, tab_url, xml_url = base + "/page/popup", base + "/page/scripted-tab", base + "/xml/doc.xml"
        opener_url = server.opener(("/page/popup", "width=300,height=200"), ("/page/scripted-tab", None),
                             ("/xml/doc.xml", "width=300,height=200"))
        browser.open_tab(opener_url)
        messages = []

        def documented(url):
            return next((m for m in messages if m["type"] == "tab" and m.get("document")
                         and m["document"]["url"] == url), None)

        deadline = time.monotonic() + 30
        while not all(documented(u) for u in (popup_url, tab_url, xml_url)):
            message = host.receive(max(0.0, deadline - time.monotonic()))
            if message is None:
                raise Failure("no document reported for every opened page; got %s" % [short(m) for m in messages])
            messages.append(message)
        # (Chromium gives a tab opened over DevTools the active tab as its
        # opener, as for a link opened in a new tab; it stays a normal tab.)
        opener_tab = next(m for m in messages if m["type"] == "tab" and m["url"] == opener_url)
        kinds = {m["id"]: m["kind"] for m in messages if m["type"] == "window"}
        kinds.update({w: windows[w]["kind"] for w in windows})
        popup, tab, xml = documented(popup_url), documented(tab_url), documented(xml_url)
        checks = [
            ("pop-up window type", kinds.get(popup["windowId"]), "popup"),
            ("pop-up opener", popup["opener"], opener_tab["id"]),
            ("pop-up content type", popup["document"]["contentType"], "text/html"),
            ("pop-up menu bar", popup["document"]["menubar"], False),
            ("scripted tab window type", kinds.get(tab["windowId"]), "normal"),
            ("scripted tab opener", tab["opener"], opener_tab["id"]),
            ("scripted tab menu bar", tab["document"]["menubar"], True),
            ("XML pop-up content type", xml["document"]["contentType"], "application/xml"),
            ("XML pop-up opener", xml["opener"], opener_tab["id"]),
        ]
        wrong = ["%s: expected %r, got %r" % (what, want, got) for what, got, want in checks if got != want]
        if wrong:
            raise Failure("; ".join(wrong))
        print("pop-up, scripted tab and XML pop-up reported with window type, opener and document")

        # 3. Nothing is closed without being asked.
        time.sleep(2)
        urls = [p.url for p in browser.pages() if hasattr(p, "url")]
        for url in (popup_url, tab_url, xml_url, opener_url):
            if url not in urls:
                raise Failure("%s was closed although nobody asked" % url)
        print("nothing closed unasked")

        # 4. Questions about one page, good and bad.
        host.send({"type": "query", "id": 7, "tab": popup["id"]})
        answer = host.receive_until("the answer to query 7", lambda m: m.get("type") == "answer", 15)[-1]
        expected = {"type": "answer", "id": 7, "url": popup_url, "contentType": "text/html", "menubar": False}
        if answer != expected:
            raise Failure("query: expected %s, got %s" % (expected, answer))
        for ident, tab_id in ((8, 987654321), (9, "1; alert(1)"), (10, -1)):
            host.send({"type": "query", "id": ident, "tab": tab_id})
            answer = host.receive_until("the answer to query %d" % ident, is_type("answer"), 15)[-1]
            if answer.get("id") != ident or "error" not in answer:
                raise Failure("query of tab %r: expected an error, got %s" % (tab_id, answer))
        # A pop-up whose page has not come yet: it is reported by the address
        # it was opened for, and a question about it says it is loading.
        slow_url = base + "/slow/popup"
        browser.open_tab(server.opener(("/slow/popup", "width=300,height=200")))
        slow = host.receive_until("the slow pop-up", lambda m: m.get("type") == "tab" and m["url"] == slow_url, 15)[-1]
        host.send({"type": "query", "id": 13, "tab": slow["id"]})
        answer = host.receive_until("the answer to query 13", is_type("answer"), 15)[-1]
        if answer.get("id") != 13 or answer.get("loading") is not True or "error" not in answer:
            raise Failure("query of a pop-up still loading: expected an error with loading, got %s" % answer)
        host.receive_until("the slow pop-up's document", lambda m: m.get("type") == "tab" and m["id"] == slow["id"]
                           and (m.get("document") or {}).get("url") == slow_url, 30)
        host.send({"type": "no-such-message"})
        for ident, kinds, ok in ((11, ["cache"], True), (12, ["cookies", "everything"], False), (14, [], False),
                           (15, "history", False)):
            host.send({"type": "clear", "id": ident, "kinds": kinds})
            cleared = host.receive_until("cleared %d" % ident, is_type("cleared"), 30)[-1]
            if cleared.get("id") != ident or cleared.get("ok") is not ok or (not ok and not cleared.get("error")):
                raise Failure("clear %s: expected ok %s, got %s" % (kinds, ok, cleared))
        print("query answers and errors; clear done, and refused for unknown kinds; unknown messages ignored")

        # 5. close: the pop-up's tab goes, and its window with it.
        host.send({"type": "close", "tab": popup["id"]})
        host.receive_until("the pop-up's tab to go", lambda m: m == {"type": "tabRemoved", "id": popup["id"]}, 15)
        host.receive_until("the pop-up's window to go",
                           lambda m: m == {"type": "windowRemoved", "id": popup["windowId"]}, 15)
        wait_until("the pop-up to be gone from the browser",
                   lambda: popup_url not in [p.url for p in browser.pages()], 15)
        print("close took the pop-up's tab and window")
        # One scan's closes come in one message. A tab among them that went
        # meanwhile makes the browser refuse the whole call: the others still go.
        host.send({"type": "close", "tabs": [popup["id"], xml["id"]]})
        host.receive_until("the XML pop-up's tab to go", lambda m: m == {"type": "tabRemoved", "id": xml["id"]}, 15)
        wait_until("the XML pop-up to be gone from the browser",
                   lambda: xml_url not in [p.url for p in browser.pages()], 15)
        print("a close of several tabs, one of them gone already, took the others")

        # 6. The host goes away: the extension starts it again, and the next
        # picture still knows the scripted tab's opener and document.
        host.close()
        started = time.monotonic()
        host = host_server.accept(30)
        print("host started again after %.1f s" % (time.monotonic() - started))
        windows, tabs = picture(host)
        again = next((t for t in tabs.values() if t["url"] == tab_url), None)
        if again is None or again["opener"] != opener_tab["id"] or not again.get("document"):
            raise Failure("after reconnecting, the scripted tab lost its opener or document: %s" % again)
        if popup["id"] in tabs:
            raise Failure("the closed pop-up is still in the picture")
        print("the picture after reconnecting keeps openers and documents")
        status = 0
        print("PASS: the %s companion extension speaks the protocol" % family)
    except (Failure, OSError, EOFError) as error:
        print("FAIL: %s" % error)
        try:
            with open(os.path.join(work, "browser.log"), errors="replace") as f:
                print("--- browser log (end) ---\n" + f.read()[-4000:])
        except OSError:
            pass
    finally:
        browser.stop()
        server.close()
        if status == 0:
            import shutil
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("kept for a look: %s" % work)
    return status


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], os.path.abspath(sys.argv[2])))
