#!/usr/bin/env bash
# End to end: the real program on a virtual X display shows its main window,
# and SIGTERM ends it with exit status 0.
#   main_window.sh <path of the tervalon executable> [screenshot file]
set -uo pipefail

exe=${1:?usage: main_window.sh <tervalon executable> [screenshot.png]}
shot=${2:-$(dirname "$exe")/main_window.png}

for tool in xvfb-run xdotool import; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 0
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config"

# The part that runs inside the virtual display.
cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
exe=$1 shot=$2
"$exe" &
pid=$!
window=
for _ in $(seq 1 100); do
    window=$(xdotool search --name '^Tervalon  v2\.1$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$window" ]; then
    echo "FAIL: no window named 'Tervalon  v2.1'"
    kill -9 "$pid" 2>/dev/null
    exit 1
fi
sleep 0.5  # let it paint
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
