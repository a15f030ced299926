#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and layer
# tests (also under AddressSanitizer and UndefinedBehaviorSanitizer), the
# end-to-end scripts, the Windows build's tests under Wine, and a short
# fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
status=0

scripts/build.sh default
ctest --test-dir build --output-on-failure -j2 || status=1

# The Debian package: built on its own, then checked, installed, used by
# Debian's Chromium and Firefox ESR as an unprivileged user, upgraded and
# purged. It installs system-wide, so it runs alone, between the other steps.
if scripts/package.sh deb; then
    tests/package/deb_test.sh "packages/tervalon_$(cat build-package/package-version)_$(dpkg --print-architecture).deb" \
        build || status=1
else
    status=1
fi

# Windows: both cross builds with their imports checked, and the 64-bit
# tests under wine64 in a private Wine prefix (the differential INI
# test takes the Linux half from build/).
scripts/build-windows.sh build-windows || status=1
ctest --test-dir build-windows/x86_64 --output-on-failure -j2 --timeout 600 || status=1
tests/package/windows_installer.sh || status=1

# Under the sanitizers, everything but the end-to-end scripts, the tests
# against a real Chromium included (they wait on it more patiently there),
# which run after the others, by themselves.
scripts/build.sh sanitize
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
ctest --test-dir build-sanitize --output-on-failure -j2 -LE "e2e|browser" || status=1
ctest --test-dir build-sanitize --output-on-failure -j2 -L browser -LE e2e || status=1
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

# The fuzz target over the INI reader and the safe-sites load, built with
# clang and run for a short while from its seed inputs (new finds go to a
# scratch folder, not into the repository).
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target ini_file_fuzzer
finds=$(mktemp -d)
build-fuzz/fuzz/ini_file_fuzzer -max_total_time="${TERVALON_FUZZ_SECONDS:-30}" "$finds" fuzz/corpus || status=1
rm -rf "$finds"

exit $status
