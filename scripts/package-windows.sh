#!/usr/bin/env bash
# Makes Tervalon's Windows installer, packages/tervalon-<version>-setup.exe,
# with Debian's NSIS from the 64-bit cross build in <build>/x86_64 (default
# build-windows/; built first by scripts/build-windows.sh when its
# executables are missing). The installer is a 64-bit one: a 32-bit NSIS
# installer does not run under the 64-bit Wine the tests have.
#   package-windows.sh [build]
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build-windows}

if ! command -v makensis >/dev/null; then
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

# The project's version, without a patch level of 0: 2.1.0 is 2.1.
full=$(sed -n 's/^project(Tervalon VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$full" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }
version=${full%.0}
file_version=$full
while [ "$(tr -cd . <<<"$file_version" | wc -c)" -lt 3 ]; do file_version+=.0; done

mkdir -p packages
out=$PWD/packages/tervalon-$version-setup.exe
makensis -V2 -WX -DVERSION="$version" -DFILE_VERSION="$file_version" -DBUILD="$(realpath "$build")" \
    -DOUTFILE="$out" packaging/windows/tervalon.nsi
echo "$out"
