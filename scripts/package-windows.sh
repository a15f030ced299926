#!/usr/bin/env bash
# Makes Tervalon's Windows installer, packages/tervalon-<version>-setup.exe,
# with Debian's NSIS from the 64-bit cross build in <build>/x86_64 (default
# build-windows/; built first by scripts/build-windows.sh when its
# executables are missing). The installer is a 64-bit one, the one that can
# be tested here: a 32-bit NSIS installer under wine64 installs nothing and
# still ends with status 0.
#   package-windows.sh [build]
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build-windows}

if ! dpkg-query -W -f='${Status}' nsis 2>/dev/null | grep -q "install ok installed"; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nsis
fi

build=$root/x86_64
for needed in tervalon.exe tervalon-companion-host.exe help/index.html extension/tervalon-companion.xpi; do
    if [ ! -e "$build/$needed" ]; then
        scripts/build-windows.sh "$root"
        break
    fi
done

# The project's version, with the patch level only when there is one (2.1.0
# is 2.1), as the Debian package has it; the version record wants four parts.
IFS=. read -r major minor patch < <(sed -n 's/^project(Tervalon VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt) || true
[ -n "${major:-}" ] && [ -n "$minor" ] || { echo "package-windows: no project version in CMakeLists.txt" >&2; exit 1; }
version=$major.$minor
[ "${patch:-0}" -eq 0 ] || version+=.$patch
file_version=$major.$minor.${patch:-0}.0

mkdir -p packages
out=$PWD/packages/tervalon-$version-setup.exe
makensis -V2 -WX -DVERSION="$version" -DFILE_VERSION="$file_version" -DBUILD="$(realpath "$build")" \
    -DOUTFILE="$out" packaging/windows/tervalon.nsi
echo "$out"
