#!/usr/bin/env bash
# Tervalon through the companion against the lower bound of closing a pop-up
# from inside a browser, measured by hand (not part of ctest; about ten
# minutes): in Chromium and in Firefox, a browser with the lower-bound
# extension (bench/bound_extension) beside one with the companion and the real
# tervalon (and, given an older build, one with that build's), taking turns:
# 120 pop-ups each (COMPANION_BOUND_POPUPS), 6 bursts of 30 (COMPANION_BOUND_BURSTS)
# and 3 rounds of the trick pages (COMPANION_BOUND_TRICK_ROUNDS). Medians, 95th
# percentiles and their ratios to the bound's; the machine's other load shows in them.
#   companion_bound_bench.sh [build folder] [older build folder] [chromium] [firefox]   (default: build, both)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/lib/common.sh"  # the Python helpers, the trick pages among them
args=()
for a in "$@"; do args+=("$a"); done
[ ${#args[@]} -eq 0 ] || [ "${args[0]}" = chromium ] || [ "${args[0]}" = firefox ] && args=("$here/../build" "${args[@]}")
exec python3 "$here/companion_bound_bench.py" "${args[@]}"
