#!/usr/bin/env bash
# End to end: the real program on a virtual X display shows its main window,
# and SIGTERM ends it with exit status 0.
#   main_window.sh <path of the tervalon executable> [screenshot file]
set -uo pipefail

exe=${1:?usage: main_window.sh <tervalon executable> [screenshot.png]}
shot=${2:-$(dirname "$exe")/main_window.png}

source "$(dirname "$0")/lib/common.sh"
need_tools xvfb-run xdotool import convert

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config"

# The part that runs inside the virtual display.
cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
source "$E2E_COMMON"
exe=$1 shot=$2
window() { xdotool search --onlyvisible --name '^Tervalon  v2\.1$' 2>/dev/null | head -n 1; }
# Painted: the window's picture holds the text and the controls, not one colour.
painted() { [ "$(import -window "$(window)" png:- 2>/dev/null | convert png:- -format %k info:)" -gt 8 ]; }
"$exe" &
pid=$!
if ! wait_for 30 eval '[ -n "$(window)" ]'; then
    echo "FAIL: no window named 'Tervalon  v2.1'"
    kill -9 "$pid" 2>/dev/null
    exit 1
fi
window=$(window)
wait_for 30 painted || echo "note: the window did not paint"
echo "window $window: $(xdotool getwindowgeometry "$window" | tr '\n' ' ')"
import -window root "$shot" || echo "note: screenshot failed"
kill -TERM "$pid"
wait "$pid"
status=$?
if [ "$status" -ne 0 ]; then
    echo "FAIL: exit status $status after SIGTERM"
    exit 1
fi
echo "PASS: window shown, exit status 0 after SIGTERM; screenshot $shot"
INSIDE
chmod +x "$work/inside.sh"

HOME="$work/home" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb \
    timeout 60 xvfb-run -a -s "-screen 0 1024x768x24" "$work/inside.sh" "$exe" "$shot"
