#!/usr/bin/env bash
# Installs what is missing, builds, registers the browser companion's host
# with the user's browsers, and starts Tervalon (without a desktop:
# a first run on a virtual display, see scripts/first_run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
# The browsers' companion extension reaches Tervalon through the native host
# just built: register it with the user's browsers (see the README).
if [ -s build/companion-host-path ]; then
    scripts/register-companion.sh "$(cat build/companion-host-path)" || echo "the companion host was not registered"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # No desktop to show it on: a demonstration on a virtual display instead.
    exec scripts/first_run.sh build/tervalon
fi
exec build/tervalon "$@"
