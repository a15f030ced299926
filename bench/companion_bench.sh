#!/usr/bin/env bash
# Pop-up blocking through the companion extension, measured by hand (not part
# of ctest; about ten minutes): pop-up lifetime over 100 pop-ups
# (COMPANION_BENCH_POPUPS) in headless Chromium through the companion and,
# in the same run, through the DevTools way, and in Firefox through the
# companion; idle cost with 20 tabs over 60 s (COMPANION_BENCH_IDLE_SECONDS).
# Medians and 95th percentiles; the machine's other load shows in them.
#   companion_bench.sh [build folder] [chromium] [firefox]   (default: build, both)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/lib/common.sh"  # the Python helpers
build=$(cd "${1:-$here/../build}" && pwd) || exit 1
shift || true
[ -x "$build/tervalon" ] || { echo "no $build/tervalon: build first"; exit 1; }
[ -s "$build/companion-host-path" ] || { echo "no companion host in $build: build first"; exit 1; }
exec python3 "$here/companion_bench.py" "$build/tervalon" "$(cat "$build/companion-host-path")" \
    "$build/extension" "$here/../scripts/register-companion.sh" "$@"
