#!/usr/bin/env bash
# The companion's native host is registered with each browser of the user, in
# a private home: the standard Chromium-family folders that exist and those of
# browsers.ini (odd characters included) get a manifest naming the host by
# its absolute path with our extension's origin, Firefox one with our
# extension's id; files are whole and readable; --remove takes them away.
# With a build that has the host, `cmake --install` registers the installed
# host, and a staged install (DESTDIR) leaves the user's folders alone.
#   companion_registration.sh <source dir> [build dir] [cmake]
set -uo pipefail

source=${1:?usage: companion_registration.sh <source dir> [build dir] [cmake]}
build=${2:-}
cmake=${3:-cmake}
script=$source/scripts/register-companion.sh
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
home=$work/home
config=$home/.config
# A host path and folders that plain string pasting would break in JSON.
odd=$'odd "quoted" \\ back\tslash'
mkdir -p "$home/.mozilla" "$config/chromium" "$config/BraveSoftware/Brave-Browser" "$config/Tervalon" \
    "$work/$odd/bin" "$work/listed dir" "$work/$odd/profile"
host="$work/$odd/bin/tervalon-companion-host"
printf '#!/bin/sh\nexit 0\n' >"$host"
chmod +x "$host"
cat >"$config/Tervalon/browsers.ini" <<INI
; one named, one bare, one twice, one missing, one relative
[Browsers]
work = $work/listed dir/
$work/$odd/profile
again=~/.config/chromium
missing=$work/not there
relative/dir
[Other]
$work/other
INI
printf '[Browsers]\r\n\t crlf = %s/crlf dir \t\r\n' "$work" >>"$config/Tervalon/browsers.ini"  # a Windows editor's
mkdir -p "$work/other" "$work/crlf dir"

run() { env -u XDG_CONFIG_HOME HOME="$home" PATH=/usr/bin:/bin bash "$script" "$@"; }
run "$host" >"$work/out" 2>&1 || { cat "$work/out"; fail "registration failed"; }

chromium_dirs=("$config/chromium" "$config/BraveSoftware/Brave-Browser" "$work/listed dir" "$work/$odd/profile"
    "$work/crlf dir")
firefox_manifest=$home/.mozilla/native-messaging-hosts/org.tervalon.companion.json
check_manifest() {  # check_manifest <file> <key> <value>
    python3 - "$@" "$host" <<'PY' || fail "manifest $1 is wrong"
import json, os, stat, sys
path, key, value, host = sys.argv[1:]
with open(path, encoding="utf-8") as f:
    m = json.load(f)
want = {"name": "org.tervalon.companion", "description": "Tervalon companion", "path": host, "type": "stdio",
        key: [value]}
if m != want:
    sys.exit("%s:\n  got  %r\n  want %r" % (path, m, want))
if os.stat(path).st_mode & 0o777 != 0o644:
    sys.exit("%s: mode %o" % (path, os.stat(path).st_mode & 0o777))
PY
}
for dir in "${chromium_dirs[@]}"; do
    check_manifest "$dir/NativeMessagingHosts/org.tervalon.companion.json" allowed_origins \
        chrome-extension://ffdnekliahinfognjkighfcfgjkbfhag/
done
check_manifest "$firefox_manifest" allowed_extensions companion@tervalon.example.org
[ -e "$work/other/NativeMessagingHosts" ] && fail "a folder outside [Browsers] was registered"
[ -e "$work/not there" ] && fail "a missing folder of browsers.ini was made"
[ -e "$config/google-chrome" ] && fail "a browser that is not there was registered"
grep -q "not yet there: $work/not there" "$work/out" || fail "the missing folder was not named: $(cat "$work/out")"
leftovers=$(find "$home" "$work" -name '.org.tervalon.companion.*')
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"

# Registering again replaces each manifest whole.
printf 'broken' >"$config/chromium/NativeMessagingHosts/org.tervalon.companion.json"
run "$host" >/dev/null 2>&1 || fail "second registration failed"
check_manifest "$config/chromium/NativeMessagingHosts/org.tervalon.companion.json" allowed_origins \
    chrome-extension://ffdnekliahinfognjkighfcfgjkbfhag/

# What cannot be registered is refused with a reason.
for bad in relative/host "$work/no-such-host"; do
    if run "$bad" >"$work/out" 2>&1; then fail "registering '$bad' succeeded"; fi
done

run --remove >/dev/null 2>&1 || fail "--remove failed"
left=$(find "$home" "$work" -name org.tervalon.companion.json)
[ -z "$left" ] || fail "--remove left: $left"
echo "registration script: manifests written, escaped, replaced and removed"

# cmake --install of a build that has the host registers the installed host.
if [ -n "$build" ] && [ -f "$build/companion-host-path" ]; then
    prefix="$work/prefix with space"
    HOME="$home" XDG_CONFIG_HOME="$config" "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log"; fail "cmake --install"; }
    host=$prefix/bin/tervalon-companion-host
    [ -x "$host" ] || fail "no installed host $host"
    check_manifest "$config/chromium/NativeMessagingHosts/org.tervalon.companion.json" allowed_origins \
        chrome-extension://ffdnekliahinfognjkighfcfgjkbfhag/
    check_manifest "$firefox_manifest" allowed_extensions companion@tervalon.example.org
    for file in chromium/manifest.json chromium/companion.js firefox/manifest.json tervalon-companion.xpi; do
        [ -s "$prefix/share/tervalon/extension/$file" ] || fail "extension file $file not installed"
    done
    run --remove >/dev/null 2>&1
    HOME="$home" XDG_CONFIG_HOME="$config" DESTDIR="$work/stage" "$cmake" --install "$build" --prefix /usr \
        >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "staged cmake --install"; }
    [ -x "$work/stage/usr/bin/tervalon-companion-host" ] || fail "no staged host"
    left=$(find "$home" -name org.tervalon.companion.json)
    [ -z "$left" ] || fail "a staged install registered: $left"
    echo "cmake --install registers the installed host; a staged install does not"
fi
echo "PASS: companion host registration"
