#!/usr/bin/env bash
# Makes the real browsers' profiles for the Windows build's profile tests,
# with the Linux Chromium and Firefox ESR (real_profile.py), into the folder
# given: <folder>/chromium and <folder>/firefox, each made again only when the
# browser's version changed. A browser that is not installed is left out (its
# tests skip).
set -euo pipefail
out=$1
script=$(dirname "$0")/real_profile.py
mkdir -p "$out"
exec 9>"$out/lock"
flock 9
for browser in chromium firefox; do
    case $browser in
        chromium) exe=/usr/lib/chromium/chromium ;;
        firefox) exe=/usr/bin/firefox-esr ;;
    esac
    [ -x "$exe" ] || continue
    version=$("$exe" --version 2>/dev/null || true)
    if [ "$(cat "$out/$browser.version" 2>/dev/null)" != "$version" ] || [ ! -f "$out/$browser/site-port" ]; then
        /usr/bin/python3 "$script" make "$browser" "$out/$browser"
        printf '%s' "$version" >"$out/$browser.version"
    fi
done
