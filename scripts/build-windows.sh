#!/usr/bin/env bash
# Cross-builds Tervalon for Windows with MinGW-w64 into build-windows/ (or the
# folder given), by the configurations windows-x86_64 and windows-i686 of
# CMakePresets.json, with any extra CMake options:
#   x86_64/  64-bit, with its tests: `ctest --test-dir build-windows/x86_64`
#            runs them under wine64, in a Wine prefix of that folder's own
#   i686/    32-bit, the program's own platform: the executable only, since
#            a 32-bit Wine cannot start on the build machines
# Then checks that each executable needs no DLL but those of Windows itself.
#
# SQLite comes from Debian's sqlite3 source package (scripts/fetch-sqlite.sh,
# into <folder>/sqlite3). The differential INI test compares with the Linux
# layer, through a tool of the Linux build in $TERVALON_LINUX_BUILD (default
# build/); without that build, the test is left out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build-windows}
shift || true

# DLLs that come with every Windows the program runs on.
system_dlls='^(advapi32|comctl32|comdlg32|gdi32|imm32|kernel32|msvcrt|ole32|oleaut32|shell32|shlwapi|urlmon|user32|uxtheme|version|wininet|winmm)\.dll$'

check_imports() {
    local exe=$1 dll status=0
    echo "$exe imports:"
    while read -r dll; do
        if [[ ${dll,,} =~ $system_dlls ]]; then
            echo "  $dll"
        else
            echo "  $dll: not a DLL of Windows itself" >&2
            status=1
        fi
    done < <("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p')
    return $status
}

linux_options=()
linux_build=${TERVALON_LINUX_BUILD:-build}
if [ -f "$linux_build/build.ninja" ] || [ -f "$linux_build/Makefile" ]; then
    cmake --build "$linux_build" --target ini_linux_transcript
    linux_options=(-DTERVALON_LINUX_INI_TRANSCRIPT="$(realpath "$linux_build/tests/ini_differential/ini_linux_transcript")")
fi

# SQLite, from Debian's own source package, compiled into both builds.
scripts/fetch-sqlite.sh "$root/sqlite3"
sqlite_dir=$(realpath "$root/sqlite3")

status=0
for arch in x86_64 i686; do
    # Each is a configuration of CMakePresets.json, in the folder given.
    options=(-B "$root/$arch" -DTERVALON_SQLITE_DIR="$sqlite_dir")
    [ "$arch" = i686 ] || options+=("${linux_options[@]}")
    cmake --preset "windows-$arch" "${options[@]}" "$@" >/dev/null
    cmake --build "$root/$arch" --parallel "$(nproc)"
    objdump=$arch-w64-mingw32-objdump
    for exe in tervalon.exe tervalon-companion-host.exe; do
        check_imports "$root/$arch/$exe" || status=1
    done
done
exit $status
