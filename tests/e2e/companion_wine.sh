#!/usr/bin/env bash
# End to end through the companion on Windows' own calls: the real Linux
# Chromium (headless, the unpacked extension) or Firefox ESR (the extension
# as a temporary add-on) starts tervalon-companion-host.exe under wine64
# through a launcher its host manifest names, and the host reaches
# tervalon.exe, under wine64 on a virtual display in the same Wine prefix,
# over the user's named pipe (see companion_wine.py for what is checked).
# Exits 77 when wine64, the browser or a tool of the display is missing.
#   companion_wine.sh chromium|firefox <Windows build folder>
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: companion_wine.sh chromium|firefox <Windows build folder>"; exit 2; }
family=$1
build=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
wine64=${TERVALON_WINE64:-/usr/lib/wine/wine64}
wineserver=${TERVALON_WINESERVER:-/usr/lib/wine/wineserver}
browser=/usr/bin/chromium
[ "$family" = firefox ] && browser=$(command -v firefox-esr || command -v firefox || echo /usr/bin/firefox-esr)
for tool in "$wine64" "$wineserver" "$browser"; do
    [ -x "$tool" ] || { echo "SKIP: $tool is not installed"; exit 77; }
done
for tool in xvfb-run xdotool openbox trayer xwininfo xprop python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
for file in tervalon.exe tervalon-companion-host.exe tests/windows/helpers/window_text.exe "extension/$family"; do
    [ -e "$build/$file" ] || { echo "no $build/$file: build first"; exit 1; }
done

work=$(mktemp -d /tmp/tervalon-wine-companion-XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TERVALON_WINE64=$wine64
status=1
cleanup() {
    "$wineserver" -k 2>/dev/null
    if [ "$status" -eq 0 ]; then rm -rf "$work"; else echo "kept for a look: $work"; fi
}
trap cleanup EXIT

start=$SECONDS
env -u DISPLAY "$wine64" wineboot -i </dev/null >/dev/null 2>&1
"$wineserver" -w
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
echo "Wine prefix made in $((SECONDS - start)) s"
mkdir -p "$work/prog"
cp "$build/tervalon.exe" "$build/tervalon-companion-host.exe" "$build/tests/windows/helpers/window_text.exe" "$work/prog/"
# What the browser's manifest names: the Windows host, in this prefix. It
# needs no display.
cat >"$work/host-launcher" <<LAUNCHER
#!/bin/sh
export WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
unset DISPLAY
exec '$wine64' '$work/prog/tervalon-companion-host.exe' "\$@"
LAUNCHER
chmod +x "$work/host-launcher"

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
source "$E2E_COMMON"
start_window_manager || { echo "FAIL: openbox did not start"; exit 1; }
start_panel --edge top --align right --widthtype pixel --width 48 --height 24 || { echo "FAIL: trayer did not start"; exit 1; }
exec python3 "$@"
INSIDE
chmod +x "$work/inside.sh"
timeout 900 xvfb-run -a -s "-screen 0 1280x800x24" "$work/inside.sh" "$here/companion_wine.py" "$family" "$work" \
    "$build/extension/$family"
status=$?
exit $status
