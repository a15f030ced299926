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

scripts/build.sh build-sanitize -DTERVALON_SANITIZE=ON -DTERVALON_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  ctest --test-dir build-sanitize --output-on-failure -j2 -LE e2e || status=1

exit $status
