#!/usr/bin/env bash
# End to end through the companion: the real tervalon and native host beside
# headless Chromium with the unpacked extension and the host registered in its user-data folder
# (see companion_e2e.py for what is checked). Exits 77 when a part is missing.
#   companion_chromium.sh <tervalon> <tervalon-companion-host> <extension folder> <register script>
set -uo pipefail
[ $# -eq 4 ] || { echo "usage: companion_chromium.sh <tervalon> <host> <extension folder> <register script>"; exit 2; }
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
exec python3 "$(dirname "$0")/companion_e2e.py" chromium "$@"
