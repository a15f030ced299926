# The Windows companion's setup for the end-to-end test and the benchmark,
# sourced by them (after lib/common.sh): a Wine prefix of the run's own with
# tervalon.exe and its native host in it, a launcher of the host for a Linux
# browser's host manifest, and a virtual display with a window manager and a
# notification area to run a Python script on.
# shellcheck shell=bash

# wine_companion_skip <family...>: exits 77 when wine64, a browser or a tool
# of the display is missing.
wine_companion_skip() {
    local tool family
    for tool in "$TERVALON_WINE64_BINARY" "$wineserver"; do
        [ -x "$tool" ] || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    for family in "$@"; do
        if [ "$family" = firefox ]; then
            command -v firefox-esr >/dev/null || command -v firefox >/dev/null || { echo "SKIP: no Firefox"; exit 77; }
        else
            [ -x /usr/bin/chromium ] || { echo "SKIP: no Chromium"; exit 77; }
        fi
    done
    for tool in xvfb-run xdotool openbox trayer xwininfo xprop python3; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
}

# wine_companion_setup <Windows build folder>: sets $work (kept when the run
# fails, else removed at exit) with prefix/, prog/ and host-launcher.
wine_companion_setup() {
    local build=$1 file
    for file in tervalon.exe tervalon-companion-host.exe tests/windows/helpers/window_text.exe; do
        [ -e "$build/$file" ] || { echo "no $build/$file: build first"; exit 1; }
    done
    work=$(mktemp -d /tmp/tervalon-wine-companion-XXXXXX)
    status=1
    trap wine_companion_cleanup EXIT
    wine_prefix "$work/prefix"
    mkdir -p "$work/prog"
    cp "$build/tervalon.exe" "$build/tervalon-companion-host.exe" "$build/tests/windows/helpers/window_text.exe" \
        "$work/prog/"
    # What the browser's manifest names: the Windows host, in this prefix,
    # with no display.
    cat >"$work/host-launcher" <<LAUNCHER
#!/bin/sh
export WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' TERVALON_WINE64_BINARY='$TERVALON_WINE64_BINARY'
unset DISPLAY
exec '$wine64' '$work/prog/tervalon-companion-host.exe' "\$@"
LAUNCHER
    chmod +x "$work/host-launcher"
}

wine_companion_cleanup() {
    "$wineserver" -k 2>/dev/null
    if [ "$status" -eq 0 ]; then rm -rf "$work"; else echo "kept for a look: $work"; fi
}

# on_display <python script> <arguments...>: runs it on a virtual display
# with openbox and trayer; sets $status.
on_display() {
    cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
source "$E2E_COMMON"
start_window_manager || { echo "FAIL: openbox did not start"; exit 1; }
start_panel --edge top --align right --widthtype pixel --width 48 --height 24 || { echo "FAIL: trayer did not start"; exit 1; }
exec python3 "$@"
INSIDE
    chmod +x "$work/inside.sh"
    timeout 1800 xvfb-run -a -s "-screen 0 1280x800x24" "$work/inside.sh" "$@"
    status=$?
}
