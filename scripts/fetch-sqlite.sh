#!/usr/bin/env bash
# Makes SQLite's one-file form (sqlite3.c and sqlite3.h) from Debian's own
# sqlite3 source package, for the Windows build to compile with the cross
# compiler, into the folder given (default build-windows/sqlite3). Quick when
# it is there already for the version Debian has now.
#
# `apt-get source` needs a deb-src entry for the archive the binary packages
# come from: when there is none, one is added beside the binary entries
# (tervalon-deb-src.sources, the same archives, suites and components), and
# the package lists are updated once.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=${1:-build-windows/sqlite3}
mkdir -p "$dest"
dest=$(realpath "$dest")

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

source_version() {
    { apt-cache showsrc sqlite3 2>/dev/null || true; } | sed -n 's/^Version: //p' | sort -V | tail -n 1
}

# The deb-src twin of every binary Debian entry, in deb822 form.
mirrored_entries() {
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -e "$file" ] || continue
        [ "$(basename "$file")" = tervalon-deb-src.sources ] && continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             {
                 binary = 0; debian = 0; out = ""
                 for (i = 1; i <= NF; i++) {
                     if ($i ~ /^#/) continue
                     if ($i ~ /^Types:/) { if ($i ~ /[ \t]deb([ \t]|$)/) binary = 1; $i = "Types: deb-src" }
                     if ($i ~ /^URIs:/ && $i ~ /debian/) debian = 1
                     out = out $i "\n"
                 }
                 if (binary && debian) printf "%s\n", out
             }' "$file"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\(\[[^]]*\][[:space:]]\+\)\?[^[:space:]]*debian[^[:space:]]*[[:space:]].*\)$/\1/p' \
            /etc/apt/sources.list |
            while read -r line; do
                set -- $line
                options=""
                if [[ $1 == \[* ]]; then options=$1; shift; fi
                uri=$1 suite=$2
                shift 2
                printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n' "$uri" "$suite" "$*"
                [[ $options =~ signed-by=([^] ]+) ]] && printf 'Signed-By: %s\n' "${BASH_REMATCH[1]}"
                printf '\n'
            done
    fi
}

version=$(source_version)
if [ -z "$version" ]; then
    entries=$(mirrored_entries)
    if [ -z "$entries" ]; then
        echo "fetch-sqlite.sh: no Debian archive in the apt sources to fetch sqlite3's source from" >&2
        exit 1
    fi
    printf '%s\n' "$entries" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/tervalon-deb-src.sources >/dev/null
    "${sudo_cmd[@]}" apt-get update -qq
    version=$(source_version)
fi
if [ -z "$version" ]; then
    echo "fetch-sqlite.sh: apt knows no sqlite3 source package" >&2
    exit 1
fi

if [ -f "$dest/sqlite3.c" ] && [ -f "$dest/sqlite3.h" ] && [ "$(cat "$dest/source-version.txt" 2>/dev/null)" = "$version" ]; then
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(
    cd "$work"
    # The package's own patches are applied as it is unpacked.
    apt-get source -qq "sqlite3=$version" >/dev/null 2>&1 || apt-get source -qq "sqlite3=$version"
    tree=$(find . -maxdepth 1 -type d -name 'sqlite3-*' | head -n 1)
    mkdir build
    cd build
    # The one-file form is made by the tree's own tools (host compiler and tclsh).
    "../$tree/configure" --disable-tcl >configure.log 2>&1 || { cat configure.log >&2; exit 1; }
    make -j"$(nproc)" sqlite3.c >make.log 2>&1 || { tail -n 40 make.log >&2; exit 1; }
    cp sqlite3.c sqlite3.h "$dest/"
    cp "../$tree/LICENSE.md" "$dest/" 2>/dev/null || true
)
# (Named so that it is no header: the folder is on the compiler's include path.)
echo "$version" >"$dest/source-version.txt"
echo "SQLite $version from Debian's source package in $dest"
