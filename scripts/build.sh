#!/usr/bin/env bash
# Builds Tervalon by a configuration of CMakePresets.json (default: the one in
# build/), with any extra CMake options.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
shift || true
cmake --preset "$preset" "$@" >/dev/null
cmake --build --preset "$preset" --parallel "$(nproc)"
