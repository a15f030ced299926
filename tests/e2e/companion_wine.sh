#!/usr/bin/env bash
# End to end through the companion on Windows' own calls: the real Linux
# Chromium (headless, the unpacked extension) or Firefox ESR (the extension
# as a temporary add-on) starts tervalon-companion-host.exe under wine64
# through a launcher its host manifest names, and the host reaches
# tervalon.exe, under wine64 on a virtual display in the same Wine prefix,
# over the user's named pipe (see companion_wine.py for what is checked).
# Exits 77 when wine64, the browser or a tool of the display is missing.
# With `tricks`, every trick page of lib/trick_pages.py instead
# (companion_wine_tricks.py).
#   companion_wine.sh chromium|firefox <Windows build folder> [tricks]
set -uo pipefail
[ $# -eq 2 ] || { [ $# -eq 3 ] && [ "$3" = tricks ]; } ||
    { echo "usage: companion_wine.sh chromium|firefox <Windows build folder> [tricks]"; exit 2; }
family=$1
build=$(realpath "$2")
script=companion_wine.py
[ $# -eq 3 ] && script=companion_wine_tricks.py
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
source "$here/wine_companion.sh"
wine_companion_skip "$family"
[ -d "$build/extension/$family" ] || { echo "no $build/extension/$family: build first"; exit 1; }
wine_companion_setup "$build"
on_display "$here/$script" "$family" "$work" "$build/extension/$family"
exit $status
