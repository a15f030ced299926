#!/usr/bin/env bash
# A first look at Tervalon on a machine without a desktop: runs it on a
# virtual display (Xvfb, with trayer as the notification area) beside a
# Chromium window with the companion extension in it, the recommended way
# (the build's extension and native host, registered in the browser's own
# profile folder), whose demo page opens a few pop-ups and one normal tab.
# It lets Tervalon work for a few seconds, saves a picture of the main window,
# prints what was blocked and stops everything it started. Nothing of the
# user's own settings or browser profiles is touched.
#   first_run.sh <tervalon executable> [screenshot.png]
# The extension and the host are taken from the executable's build folder
# (extension/chromium, companion-host-path).
set -uo pipefail

exe=$(realpath "${1:?usage: first_run.sh <tervalon executable> [screenshot.png]}")
shot=$(realpath -m "${2:-$(dirname "$exe")/first-run.png}")
built=$(dirname "$exe")
extension=$built/extension/chromium
host=$(cat "$built/companion-host-path" 2>/dev/null)
register=$(dirname "$(realpath "$0")")/register-companion.sh
chromium=/usr/bin/chromium
for tool in Xvfb trayer xdotool xwininfo import python3 "$chromium"; do
    command -v "$tool" >/dev/null || { echo "first run: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done
[ -f "$extension/manifest.json" ] && [ -x "$host" ] ||
    { echo "first run: no companion extension and host beside $exe (build it with scripts/build.sh)"; exit 1; }

source "$(dirname "$(realpath "$0")")/../tests/e2e/lib/common.sh"
e2e_workspace
trap 'exit 130' INT TERM
give_up() { echo "first run: $*"; exit 1; }

mkdir -p "$work/prog" "$work/home" "$work/config/Tervalon" "$work/run" "$work/site" "$work/profile"
chmod 700 "$work/run"

# --- the virtual display and its notification area ---
exec 3>"$work/display"
tracked Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1
exec 3>&-
wait_for 10 test -s "$work/display" || give_up "the virtual display did not start"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
start_panel --edge top --align right --widthtype request --height 24 --SetDockType true ||
    give_up "the notification area (trayer) did not start"
track "$E2E_PANEL_PID"

# --- the demo site, on loopback ---
cat >"$work/site/demo.html" <<'HTML'
<!doctype html><title>Demo page</title>
<body style="font: 18px sans-serif; margin: 2em">
<h1>A page full of pop-ups</h1>
<p>This page opens four pop-up windows, one after another, and one normal tab.
Tervalon closes the pop-ups; the tab stays.</p>
<script>
// It tells the demo's server what it opened and which of those are closed.
const opened = [];
const features = (i) => 'width=420,height=300,left=' + (60 + 40 * i) + ',top=' + (160 + 40 * i);
const tab = window.open('/news.html');  // a normal tab: left alone
[1, 2, 3, 4].forEach((i) => setTimeout(() => {
  const w = window.open('/ad-' + i + '.html', '', features(i));
  if (w) opened.push(['/ad-' + i + '.html', w]);
}, 800 * i));
setInterval(() => {
  const state = {opened: opened.map(([path]) => path), closed: opened.filter(([, w]) => w.closed).map(([path]) => path),
                 tab: tab ? (tab.closed ? 'closed' : 'open') : 'refused'};
  fetch('/report?' + encodeURIComponent(JSON.stringify(state))).catch(() => {});
}, 250);
</script>
HTML
for i in 1 2 3 4; do
    printf '<!doctype html><title>Ad %s</title><body style="background:#fc0;font:28px sans-serif">Advert %s!</body>\n' \
        "$i" "$i" >"$work/site/ad-$i.html"
done
printf '<!doctype html><title>News</title><p>A normal tab.</p>\n' >"$work/site/news.html"
cat >"$work/report.py" <<'PY'
import json, sys
try:
    with open(sys.argv[1]) as f: state = json.load(f)
except (OSError, ValueError):
    sys.exit(1)
if sys.argv[2:] == ["--all-closed"]:  # all four pop-ups opened, and each of them closed
    sys.exit(0 if len(state["opened"]) == 4 and set(state["closed"]) == set(state["opened"]) else 1)
for path in state["opened"]:
    print(("blocked " if path in state["closed"] else "open ") + path)
print("tab " + state["tab"])
PY
serve_pages "$work/site" "$work/site.port" "$work/report.json" || give_up "the demo page server did not start"

# --- Tervalon, in folders of its own ---
cp "$exe" "$work/prog/tervalon"
printf '[Browsers]\n%s\n' "$work/profile" >"$work/config/Tervalon/browsers.ini"
own=(HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run")
# The companion's host, registered as scripts/run.sh does, here for the
# browser profile listed in browsers.ini (and the private home).
env "${own[@]}" bash "$register" "$host" >"$work/register.log" 2>&1 ||
    give_up "the companion's host was not registered: $(cat "$work/register.log")"
tracked env "${own[@]}" QT_QPA_PLATFORM=xcb "$work/prog/tervalon" >"$work/tervalon.log" 2>&1
tervalon=$!
main_window() { xdotool search --onlyvisible --name '^Tervalon  v' 2>/dev/null | head -n 1; }
has_main_window() { [ -n "$(main_window)" ]; }
wait_for 15 has_main_window
window=$(main_window)
[ -n "$window" ] || give_up "Tervalon's main window did not show ($(cat "$work/tervalon.log"))"
xdotool windowmove "$window" 700 60 2>/dev/null

# --- a windowed Chromium with the companion extension, in a profile of its own ---
echo "Tervalon is running on a virtual display ($DISPLAY); starting Chromium with the companion extension on the demo page..."
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)  # Chromium's sandbox refuses to run as root
tracked env "${own[@]}" "$chromium" "${sandbox[@]}" --no-first-run --no-default-browser-check --disable-popup-blocking \
    --disable-background-networking --disable-component-update --disable-sync --password-store=basic \
    --window-position=0,30 --window-size=660,740 \
    --user-data-dir="$work/profile" --load-extension="$extension" "$site/demo.html" >"$work/chromium.log" 2>&1

# --- the demo: the page tells what it opened and what is closed ---
report() { python3 "$work/report.py" "$work/report.json" "$@"; }
wait_for 30 report --all-closed  # let it work, 30 s at most
sleep 1  # and a moment more, in which the normal tab must stay
mapfile -t seen < <(report) || true
[ ${#seen[@]} -gt 0 ] || give_up "the demo page did not report; Chromium said: $(tail -n 5 "$work/chromium.log")"

xdotool windowraise "$window" 2>/dev/null
sleep 0.5
import -window "$window" "$shot" 2>/dev/null || give_up "could not save the screenshot"

blocked=0
echo
echo "Pop-ups the demo page opened and Tervalon closed (the page sees them closed):"
for line in "${seen[@]}"; do
    case $line in
        "blocked "*) echo "  blocked:    $site${line#blocked }"; blocked=$((blocked + 1)) ;;
        "open "*) echo "  still open: $site${line#open }" ;;
        "tab open") echo "The normal tab stayed open: $site/news.html" ;;
        "tab "*) echo "The normal tab is ${line#tab }: $site/news.html" ;;
    esac
done
echo "Count line: $blocked popup ads have been blocked during this session."
echo "Screenshot of the main window (count line and blocked list): $shot"
kill -TERM "$tervalon" 2>/dev/null
wait "$tervalon" 2>/dev/null
echo "Stopped Tervalon, Chromium and the virtual display. On a desktop, scripts/run.sh starts Tervalon itself."
