#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tervalon (without a desktop:
# a first run on a virtual display, see scripts/first_run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # No desktop to show it on: a demonstration on a virtual display instead.
    exec scripts/first_run.sh build/tervalon
fi
exec build/tervalon "$@"
