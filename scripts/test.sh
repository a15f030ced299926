#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and layer
# tests (also under AddressSanitizer and UndefinedBehaviorSanitizer) and the
# end-to-end scripts.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
status=0

scripts/build.sh build
ctest --test-dir build --output-on-failure -j2 || status=1

# Under the sanitizers, everything but the end-to-end scripts and the tests
# against a real Chromium: an unoptimised build answers the browser too slowly
# for the browser layer's call timeouts, so those run in the build above.
scripts/build.sh build-sanitize -DTERVALON_SANITIZE=ON -DTERVALON_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  ctest --test-dir build-sanitize --output-on-failure -j2 -LE "e2e|browser" || status=1

exit $status
