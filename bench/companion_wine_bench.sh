#!/usr/bin/env bash
# The companion on Windows (tervalon.exe and its host under wine64, as in
# the end-to-end test) against the companion on Linux, measured by hand (not
# part of ctest; about ten minutes a browser): pop-up lifetime over 100
# pop-ups each (COMPANION_BENCH_POPUPS), interleaved in rounds, and idle
# with 20 tabs over 60 s (COMPANION_BENCH_IDLE_SECONDS). Medians and 95th
# percentiles; the machine's other load shows in them.
#   companion_wine_bench.sh [Linux build] [Windows build] [chromium] [firefox]
#   (default: build and build-windows/x86_64, both browsers)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux=$(cd "${1:-$here/../build}" && pwd) || exit 1
windows=$(cd "${2:-$here/../build-windows/x86_64}" && pwd) || exit 1
shift 2 || shift $#
families=("$@")
[ ${#families[@]} -gt 0 ] || families=(chromium firefox)
[ -x "$linux/tervalon" ] && [ -s "$linux/companion-host-path" ] || { echo "no Linux build in $linux: build first"; exit 1; }
source "$here/../tests/e2e/lib/common.sh"
source "$here/../tests/e2e/wine_companion.sh"
wine_companion_skip "${families[@]}"
wine_companion_setup "$windows"
on_display "$here/companion_wine_bench.py" "$work" "$linux/tervalon" "$(cat "$linux/companion-host-path")" \
    "$windows/extension" "${families[@]}"
exit $status
