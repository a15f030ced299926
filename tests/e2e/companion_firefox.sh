#!/usr/bin/env bash
# End to end through the companion: the real tervalon and native host beside
# headless Firefox ESR with the extension installed as a temporary add-on over WebDriver BiDi
# (see companion_e2e.py for what is checked). Exits 77 when a part is missing.
#   companion_firefox.sh <tervalon> <tervalon-companion-host> <extension folder> <register script>
set -uo pipefail
[ $# -eq 4 ] || { echo "usage: companion_firefox.sh <tervalon> <host> <extension folder> <register script>"; exit 2; }
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
exec python3 "$(dirname "$0")/companion_e2e.py" firefox "$@"
