#!/usr/bin/env bash
# Where a pop-up's lifetime goes, stage by stage, with the companion and the
# real tervalon (by hand, not part of ctest; see companion_timeline.py).
#   companion_timeline.sh [build folder] chromium|firefox single|burst N   (default: build)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/lib/common.sh"  # the Python helpers
args=("$@")
[ ${#args[@]} -gt 0 ] && { [ "${args[0]}" = chromium ] || [ "${args[0]}" = firefox ]; } && args=("$here/../build" "${args[@]}")
exec python3 "$here/companion_timeline.py" "${args[@]}"
