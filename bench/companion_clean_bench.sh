#!/usr/bin/env bash
# A running browser cleaned through the companion, measured by hand (not part
# of ctest; a few minutes): the round trip of each kind's `clear` and of all
# four at once, in headless Chromium and Firefox ESR with the built extension,
# over 30 rounds (COMPANION_CLEAN_ROUNDS). Medians and 95th percentiles; the
# machine's other load shows in them.
#   companion_clean_bench.sh [build folder] [chromium] [firefox]   (default: build, both)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/lib/common.sh"  # the Python helpers
build=$(cd "${1:-$here/../build}" && pwd) || exit 1
shift || true
[ -d "$build/extension/chromium" ] || { echo "no extension in $build: build first"; exit 1; }
exec python3 "$here/companion_clean_bench.py" "$build/extension" "$@"
