#!/usr/bin/env bash
# Builds the packages people install, into packages/ at the checkout's root:
#   packages/tervalon_<version>_amd64.deb   Debian's package
#   packages/tervalon-<version>-setup.exe   the Windows installer (made by
#                                           scripts/package-windows.sh)
#   package.sh [deb|windows]                one of them; both without
# The program is built on its own in build-package/ with Debian's compiler
# flags and laid out by `cmake --install` with TERVALON_PACKAGE=DEB (the
# browsers' system-wide folders); this script adds what makes it a Debian
# package: stripped programs, dependencies from the shared libraries, the
# control file, the conffiles and the checksums.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
which=${1:-both}
case $which in deb | windows | both) ;; *) echo "usage: package.sh [deb|windows]" >&2; exit 2 ;; esac
# What Debian's package and its checks need beyond the build.
debian_tools=()
[ "$which" = windows ] || debian_tools=(lintian appstream desktop-file-utils)
scripts/install-deps.sh "${debian_tools[@]}"
if [ "$which" = windows ]; then
    exec scripts/package-windows.sh
fi

build="build-package"  # the folder of the preset "package"
out=packages
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
mkdir -p "$out"

# --- The Debian package ---
# Debian's flags, every hardening feature on (lintian checks for them).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake --preset package -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build --preset package --parallel "$jobs"

version=$(cat "$build/package-version")
logged=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
if [ "$logged" != "$version" ]; then
    echo "package: the program is version $version, packaging/debian/changelog's newest entry $logged: add an entry" >&2
    exit 1
fi
# The package's files are dated by the changelog, not by the build.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/debian/changelog -S Timestamp)
export SOURCE_DATE_EPOCH
arch=$(dpkg --print-architecture)

stage=$top/$build/deb-root
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" >/dev/null
mkdir "$stage/DEBIAN"
# As dh_strip does for programs: no symbols, no compiler notes.
for program in "$stage"/usr/bin/*; do
    [ -L "$program" ] || strip --remove-section=.comment --remove-section=.note "$program"
done
chmod -R u+rwX,go-w,go+rX "$stage"

# Dependencies from the shared libraries the programs link to
# (dpkg-shlibdeps wants a debian/control to stand in).
shlibs=$(mktemp -d)
trap 'rm -rf "$shlibs"' EXIT
mkdir "$shlibs/debian"
printf 'Source: tervalon\n\nPackage: tervalon\nArchitecture: any\n' >"$shlibs/debian/control"
depends=$(cd "$shlibs" && dpkg-shlibdeps -O --warnings=0 "${stage}"/usr/bin/*)
depends=${depends#shlibs:Depends=}
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

# The installed size in KiB, counted as dpkg-gencontrol does (each file
# rounded up, one for each folder and link).
size=$(cd "$stage" && find . -path ./DEBIAN -prune -o \( -type f -printf '%s\n' \) -o -printf '1024\n' |
    awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }')

control=$(<packaging/debian/control.in)
shopt -u patsub_replacement 2>/dev/null || true  # a '&' in a replacement is a plain '&'
control=${control//@VERSION@/$version}
control=${control//@ARCH@/$arch}
control=${control//@SIZE@/$size}
control=${control//@DEPENDS@/$depends}
printf '%s\n' "$control" >"$stage/DEBIAN/control"
# Every file in /etc is the administrator's to change: a conffile, kept on
# upgrade when changed; dpkg keeps their checksums itself.
(cd "$stage" && find etc -type f | LC_ALL=C sort | sed 's|^|/|') >"$stage/DEBIAN/conffiles"
(cd "$stage" && find . -path ./DEBIAN -prune -o -path ./etc -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage"/DEBIAN/*
find "$stage" -newermt "@$SOURCE_DATE_EPOCH" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +

deb=$out/tervalon_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "package: $deb"

# --- The Windows installer ---
# From Debian's nsis, out of the 64-bit Windows build: a per-user installer
# into %LOCALAPPDATA%\Programs\Tervalon.
[ "$which" = deb ] || scripts/package-windows.sh
