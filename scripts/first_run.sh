#!/usr/bin/env bash
# A first look at Tervalon on a machine without a desktop: runs it on a
# virtual display (Xvfb, with trayer as the notification area) beside a
# Chromium window whose demo page opens a few pop-ups and one normal tab,
# lets it work for a few seconds, saves a picture of the main window, prints
# what was blocked and stops everything it started. Nothing of the user's
# own settings or browser profiles is touched.
#   first_run.sh <tervalon executable> [screenshot.png]
set -uo pipefail

exe=$(realpath "${1:?usage: first_run.sh <tervalon executable> [screenshot.png]}")
shot=$(realpath -m "${2:-$(dirname "$exe")/first-run.png}")
chromium=/usr/bin/chromium
for tool in Xvfb trayer xdotool import python3 "$chromium"; do
    command -v "$tool" >/dev/null || { echo "first run: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done

work=$(mktemp -d)
pids=()
stop_all() {
    # Newest first, so that the display goes last.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM -- "-${pids[i]}" 2>/dev/null; done
    sleep 0.5
    for p in "${pids[@]}"; do kill -KILL -- "-$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM
wait_for() {  # wait_for <tenths of a second> <command...>
    local limit=$1; shift
    for _ in $(seq 1 "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}
give_up() { echo "first run: $*"; exit 1; }

mkdir -p "$work/prog" "$work/home" "$work/config/Tervalon" "$work/run" "$work/site" "$work/profile"
chmod 700 "$work/run"

# --- the virtual display and its notification area ---
exec 3>"$work/display"
setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 100 test -s "$work/display" || give_up "the virtual display did not start"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
setsid trayer --edge top --align right --widthtype request --height 24 --SetDockType true >/dev/null 2>&1 &
pids+=($!)

# --- the demo site, on loopback ---
cat >"$work/site/demo.html" <<'HTML'
<!doctype html><title>Demo page</title>
<body style="font: 18px sans-serif; margin: 2em">
<h1>A page full of pop-ups</h1>
<p>This page opens four pop-up windows, one after another, and one normal tab.
Tervalon closes the pop-ups; the tab stays.</p>
<script>
const opened = [];
const features = (i) => 'width=420,height=300,left=' + (60 + 40 * i) + ',top=' + (160 + 40 * i);
window.open('/news.html');  // a normal tab: left alone
[1, 2, 3, 4].forEach((i) => setTimeout(() => {
  if (window.open('/ad-' + i + '.html', '', features(i))) opened.push('/ad-' + i + '.html');
  document.title = 'Demo page: opened ' + opened.join(' ');
}, 800 * i));
</script>
HTML
for i in 1 2 3 4; do
    printf '<!doctype html><title>Ad %s</title><body style="background:#fc0;font:28px sans-serif">Advert %s!</body>\n' \
        "$i" "$i" >"$work/site/ad-$i.html"
done
printf '<!doctype html><title>News</title><p>A normal tab.</p>\n' >"$work/site/news.html"
cat >"$work/serve.py" <<'PY'
import functools, http.server, os, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
with open(sys.argv[2] + ".tmp", "w") as f: f.write(str(server.server_address[1]))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
PY
cat >"$work/devtools.py" <<'PY'
import json, sys, urllib.request
base = "http://127.0.0.1:%s" % sys.argv[1]
if sys.argv[2] == "list":
    for t in json.load(urllib.request.urlopen(base + "/json/list", timeout=5)):
        if t.get("type") == "page":
            print("%s\t%s" % (t.get("url", ""), t.get("title", "")))
elif sys.argv[2] == "watch":  # watch SECONDS PREFIX: every address seen that starts with PREFIX
    import time
    seen, end = [], time.monotonic() + float(sys.argv[3])
    while time.monotonic() < end:
        try:
            for t in json.load(urllib.request.urlopen(base + "/json/list", timeout=5)):
                url = t.get("url", "")
                if t.get("type") == "page" and url.startswith(sys.argv[4]) and url not in seen:
                    seen.append(url)
        except OSError:
            pass
        time.sleep(0.1)
    print("\n".join(seen))
elif sys.argv[2] == "new":
    urllib.request.urlopen(urllib.request.Request(base + "/json/new?" + sys.argv[3], method="PUT"), timeout=5).read()
PY
setsid python3 "$work/serve.py" "$work/site" "$work/site.port" &
pids+=($!)
wait_for 100 test -s "$work/site.port" || give_up "the demo page server did not start"
site="http://127.0.0.1:$(cat "$work/site.port")"

# --- a windowed Chromium with its DevTools endpoint open, in a profile of its own ---
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)  # Chromium's sandbox refuses to run as root
setsid "$chromium" "${sandbox[@]}" --no-first-run --no-default-browser-check --disable-popup-blocking \
    --disable-background-networking --disable-component-update --disable-sync --password-store=basic \
    --window-position=0,30 --window-size=660,740 \
    --remote-debugging-port=0 --user-data-dir="$work/profile" about:blank >"$work/chromium.log" 2>&1 &
pids+=($!)
wait_for 300 test -s "$work/profile/DevToolsActivePort" || give_up "Chromium's DevTools endpoint did not come up"
devport=$(head -n 1 "$work/profile/DevToolsActivePort")
devtools() { python3 "$work/devtools.py" "$devport" "$@"; }
wait_for 100 devtools list || give_up "Chromium's DevTools endpoint does not answer"

# --- Tervalon, watching that browser ---
cp "$exe" "$work/prog/tervalon"
printf '[Browsers]\n%s\n' "$work/profile" >"$work/config/Tervalon/browsers.ini"
HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb \
    setsid "$work/prog/tervalon" >"$work/tervalon.log" 2>&1 &
tervalon=$!
pids+=("$tervalon")
main_window() { xdotool search --onlyvisible --name '^Tervalon  v' 2>/dev/null | head -n 1; }
has_main_window() { [ -n "$(main_window)" ]; }
wait_for 150 has_main_window
window=$(main_window)
[ -n "$window" ] || give_up "Tervalon's main window did not show ($(cat "$work/tervalon.log"))"
xdotool windowmove "$window" 700 60 2>/dev/null

# --- the demo ---
echo "Tervalon is running on a virtual display ($DISPLAY) beside Chromium; opening the demo page..."
devtools new "$site/demo.html"
mapfile -t seen < <(devtools watch 8 "$site/ad-")  # let it work for a few seconds
final=$(devtools list) || give_up "Chromium stopped answering"
title=$(printf '%s\n' "$final" | awk -F'\t' -v u="$site/demo.html" '$1 == u {print $2}')
opened=()
for path in ${title#Demo page: opened }; do [ "${path:0:1}" = / ] && opened+=("$site$path"); done
for url in "${seen[@]}"; do [[ " ${opened[*]} " == *" $url "* ]] || opened+=("$url"); done

xdotool windowraise "$window" 2>/dev/null
sleep 0.5
import -window "$window" "$shot" 2>/dev/null || give_up "could not save the screenshot"

blocked=0
echo
echo "Pop-ups the demo page opened and Tervalon closed (they are gone from the browser):"
for url in "${opened[@]}"; do
    if printf '%s\n' "$final" | cut -f1 | grep -qxF "$url"; then
        echo "  still open: $url"
    else
        echo "  blocked:    $url"
        blocked=$((blocked + 1))
    fi
done
printf '%s\n' "$final" | cut -f1 | grep -qxF "$site/news.html" && echo "The normal tab stayed open: $site/news.html"
echo "Count line: $blocked popup ads have been blocked during this session."
echo "Screenshot of the main window (count line and blocked list): $shot"
kill -TERM "$tervalon" 2>/dev/null
wait "$tervalon" 2>/dev/null
echo "Stopped Tervalon, Chromium and the virtual display. On a desktop, scripts/run.sh starts Tervalon itself."
