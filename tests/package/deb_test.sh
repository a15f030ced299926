#!/usr/bin/env bash
# Debian's package of Tervalon, as an administrator and a user meet it:
# - the package itself: its files, their owners and modes, the links that
#   make Debian's Chromium and Firefox ESR load the companion, the host
#   manifests, the conffiles, the control fields; lintian (no error, no
#   warning), desktop-file-validate, appstreamcli validate --no-net;
# - a source install (cmake --install --prefix) beside it writes nothing
#   outside its prefix and the user's home (with a source build given);
# - installed with apt-get: nothing changes in a user's home; as that
#   unprivileged user, headless Chromium started through Debian's launcher and
#   Firefox ESR run the companion, in profiles made before and after the
#   install, and it starts the installed host (tests/package/browser_check.py);
#   the program starts;
# - upgraded over itself by a higher version, with the administrator's edit
#   of a conffile kept, installed again, and still working in the same
#   browser profiles;
# - removed (only the conffiles stay), then purged: every file it had is
#   gone, and nothing new is left in /etc, /usr or /opt.
# It installs system-wide, so it runs alone, as root; it purges the package
# and removes its user at the end, also when it fails. On a machine shared
# with others, run it inside tests/package/private_root.sh.
#   deb_test.sh <tervalon_VERSION_ARCH.deb> [source build folder]
set -uo pipefail

deb=$(realpath "${1:?usage: deb_test.sh <tervalon_VERSION_ARCH.deb> [source build folder]}")
build=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$deb" ] || { echo "FAIL: no package $deb"; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing the package needs root"
    exit 77
fi
for tool in dpkg-deb lintian desktop-file-validate appstreamcli python3 useradd runuser /usr/bin/chromium firefox-esr; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/package.sh installs it)"; exit 1; }
done

# It would replace and then purge a tervalon the machine has installed.
if dpkg-query -W -f='${Status}' tervalon 2>/dev/null | grep -qv "not-installed"; then
    echo "FAIL: tervalon is installed on this machine: remove it first, or run the test inside tests/package/private_root.sh"
    exit 1
fi

user=tervalon-pkgtest
work=$(mktemp -d /tmp/tervalon-deb-test.XXXXXX)
chmod 755 "$work"
failed=0
failures=0    # all of them
reported=0    # those before the last "ok"
fail() { echo "FAIL: $*"; failed=1; failures=$((failures + 1)); }
stop() { echo "FAIL: $*"; exit 1; }
ok() {  # what the checks since the last "ok" show, when none of them failed
    [ "$failures" -ne "$reported" ] || echo "ok: $*"
    reported=$failures
}

remove_user() {
    id "$user" >/dev/null 2>&1 || return 0
    local pids
    pids=$(pgrep -u "$user")
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null
    sleep 0.2
    find /tmp /var/tmp /dev/shm -xdev -mindepth 1 -maxdepth 1 -user "$user" -exec rm -rf {} + 2>/dev/null
    userdel -r "$user" >/dev/null 2>&1
}
cleanup() {
    if dpkg-query -W -f='${Status}' tervalon 2>/dev/null | grep -qv "not-installed"; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tervalon >/dev/null 2>&1 || dpkg --purge tervalon >/dev/null 2>&1
    fi
    remove_user
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$(basename "$deb")" = "tervalon_${version}_${arch}.deb" ] || fail "the file name $(basename "$deb") is not tervalon_${version}_${arch}.deb"

# --- the package's contents ---
host=/usr/bin/tervalon-companion-host
firefox_app='{ec8030f7-c20a-464f-9b0e-13a3a9e97384}'
chromium_manifest=/etc/chromium/native-messaging-hosts/org.tervalon.companion.json
firefox_manifest=/usr/lib/mozilla/native-messaging-hosts/org.tervalon.companion.json
firefox_prefs=/etc/firefox-esr/tervalon.js
# mode owner path [-> target]; folders are checked apart (all root's, 755).
expected=$(LC_ALL=C sort <<EOF
-rw-r--r-- root/root $chromium_manifest
-rw-r--r-- root/root $firefox_prefs
-rwxr-xr-x root/root /usr/bin/tervalon
-rwxr-xr-x root/root $host
-rw-r--r-- root/root $firefox_manifest
-rw-r--r-- root/root /usr/share/applications/tervalon.desktop
lrwxrwxrwx root/root /usr/share/chromium/extensions/tervalon-companion -> ../../tervalon/extension/chromium
-rw-r--r-- root/root /usr/share/doc/tervalon/changelog.gz
-rw-r--r-- root/root /usr/share/doc/tervalon/copyright
-rw-r--r-- root/root /usr/share/icons/hicolor/32x32/apps/tervalon-disabled.png
-rw-r--r-- root/root /usr/share/icons/hicolor/32x32/apps/tervalon.png
-rw-r--r-- root/root /usr/share/man/man1/tervalon-companion-host.1.gz
-rw-r--r-- root/root /usr/share/man/man1/tervalon.1.gz
-rw-r--r-- root/root /usr/share/metainfo/org.tervalon.tervalon.metainfo.xml
lrwxrwxrwx root/root /usr/share/mozilla/extensions/$firefox_app/companion@tervalon.example.org -> ../../../tervalon/extension/firefox
-rw-r--r-- root/root /usr/share/tervalon/extension/chromium/companion.js
-rw-r--r-- root/root /usr/share/tervalon/extension/chromium/icon-32.png
-rw-r--r-- root/root /usr/share/tervalon/extension/chromium/manifest.json
-rw-r--r-- root/root /usr/share/tervalon/extension/firefox/companion.js
-rw-r--r-- root/root /usr/share/tervalon/extension/firefox/icon-32.png
-rw-r--r-- root/root /usr/share/tervalon/extension/firefox/manifest.json
-rw-r--r-- root/root /usr/share/tervalon/extension/tervalon-companion.xpi
-rw-r--r-- root/root /usr/share/tervalon/help/index.html
-rwxr-xr-x root/root /usr/share/tervalon/register-companion.sh
EOF
)
listing=$(dpkg-deb -c "$deb") || stop "dpkg-deb -c failed"
# "mode owner size date time ./path [-> target]" -> "mode owner /path [-> target]"
entries=$(awk '{ $3 = $4 = $5 = ""; sub(/^\.\//, "/", $6); print }' <<<"$listing" | tr -s ' ' | LC_ALL=C sort)
files=$(grep -v '^d' <<<"$entries")
[ "$files" = "$expected" ] || fail "the package's files differ from what is expected:
$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$files"))"
folders=$(grep '^d' <<<"$entries" | grep -v '^drwxr-xr-x root/root ')
[ -z "$folders" ] || fail "folders not root's or not 755: $folders"
ok "dpkg-deb -c lists the $(wc -l <<<"$files") expected files and links"

control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | LC_ALL=C sort | tr '\n' ' ')
[ "$control_files" = "conffiles control md5sums " ] || fail "control archive holds '$control_files' (no maintainer scripts expected)"
conffiles=$(dpkg-deb -I "$deb" conffiles | tr '\n' ' ')
[ "$conffiles" = "$chromium_manifest $firefox_prefs " ] || fail "conffiles are '$conffiles'"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libasound2 libsqlite3-0; do
    grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library: $depends"
done

unpacked=$work/unpacked
dpkg-deb -x "$deb" "$unpacked" || stop "dpkg-deb -x failed"
# The host manifests admit only our extension and name the installed host;
# the Chromium id follows from the key in the extension's manifest.
python3 - "$unpacked" "$host" <<'PY' || fail "host manifests or extension manifests are wrong"
import base64, hashlib, json, sys
root, host = sys.argv[1:]
def load(path):
    with open(root + path, encoding="utf-8") as f:
        return json.load(f)
origin, firefox_id = "chrome-extension://ffdnekliahinfognjkighfcfgjkbfhag/", "companion@tervalon.example.org"
base = {"name": "org.tervalon.companion", "description": "Tervalon companion", "path": host, "type": "stdio"}
problems = []
for path, extra in (("/etc/chromium/native-messaging-hosts/org.tervalon.companion.json", {"allowed_origins": [origin]}),
                    ("/usr/lib/mozilla/native-messaging-hosts/org.tervalon.companion.json",
                     {"allowed_extensions": [firefox_id]})):
    if load(path) != dict(base, **extra):
        problems.append("%s: %r" % (path, load(path)))
key = load("/usr/share/tervalon/extension/chromium/manifest.json").get("key")
digest = hashlib.sha256(base64.b64decode(key)).hexdigest()[:32] if key else ""
chromium_id = "".join(chr(ord("a") + int(c, 16)) for c in digest)
if origin != "chrome-extension://%s/" % chromium_id:
    problems.append("the Chromium manifest's key gives the id %r" % chromium_id)
gecko = load("/usr/share/tervalon/extension/firefox/manifest.json")["browser_specific_settings"]["gecko"]["id"]
if gecko != firefox_id:
    problems.append("the Firefox manifest's id is %r" % gecko)
if problems:
    sys.exit("\n".join(problems))
PY
ok "host manifests name $host for our extension only (Chromium id from the manifest's key)"

lintian_out=$(lintian --display-info --fail-on error,warning "$deb" 2>&1)
lintian_status=$?
lintian_tags=$(grep -E '^[EWIP]: ' <<<"$lintian_out")
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings:
$lintian_out"
ok "lintian: no error, no warning${lintian_tags:+; informational:
$lintian_tags}"
desktop-file-validate "$unpacked/usr/share/applications/tervalon.desktop" || fail "the menu entry does not validate"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/org.tervalon.tervalon.metainfo.xml" >"$work/appstream.log" 2>&1 ||
    fail "the AppStream entry does not validate: $(cat "$work/appstream.log")"
ok "desktop-file-validate and appstreamcli validate --no-net pass"

# --- the user, and a snapshot of the machine before ---
remove_user  # one left by an interrupted run
useradd --create-home --shell /bin/bash "$user" || stop "useradd $user"
home=$(getent passwd "$user" | cut -d: -f6)
mkdir -p "$work/user" && chown "$user:" "$work/user"
runuser -u "$user" -- mkdir -m 700 "$work/user/run"
as_user() {
    runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        XDG_RUNTIME_DIR="$work/user/run" XDG_CONFIG_HOME="$work/user/config" "$@"
}
# Browser profiles from before the package (the browsers also write to the home folder).
for family in chromium firefox; do
    as_user python3 "$here/browser_check.py" $family-profile "$work/user/$family-old" "$work/user/run" >/dev/null ||
        stop "could not make a $family profile before installing"
done
home_state() { find "$home" -printf '%p %y %s %m %T@\n' | LC_ALL=C sort; }
home_state >"$work/home-before"
snapshot() { find /etc /usr /opt -xdev 2>/dev/null | LC_ALL=C sort; }
snapshot >"$work/before"

# --- a source install beside it stays in its prefix (and the user's home) ---
if [ -n "$build" ]; then
    prefix=$work/source-install
    HOME=$work/source-home XDG_CONFIG_HOME=$work/source-home/.config cmake --install "$build" --prefix "$prefix" \
        >"$work/source-install.log" 2>&1 || fail "cmake --install --prefix: $(cat "$work/source-install.log")"
    outside=$(grep -v "^$prefix/" "$build/install_manifest.txt")
    [ -z "$outside" ] || fail "a source install wrote outside its prefix: $outside"
    [ -x "$prefix/bin/tervalon-companion-host" ] || fail "the source install has no host"
    new=$(LC_ALL=C comm -13 "$work/before" <(snapshot))
    [ -z "$new" ] || fail "a source install wrote into /etc, /usr or /opt: $new"
    ok "a source install (cmake --install --prefix) wrote only into its prefix and home"
fi

# --- installing ---
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -q --no-install-recommends "$@" >>"$work/apt.log" 2>&1; }
apt_get install "$deb" || stop "apt-get install $deb: $(tail -n 20 "$work/apt.log")"
[ "$(dpkg-query -W -f='${Status} ${Version}' tervalon)" = "install ok installed $version" ] ||
    stop "tervalon $version is not installed: $(dpkg-query -W -f='${Status} ${Version}' tervalon)"
verified=$(dpkg --verify tervalon 2>&1)
[ -z "$verified" ] || fail "dpkg --verify finds installed files changed: $verified"
for entry in /usr/share/chromium/extensions/* /usr/share/chromium/extensions/.[!.]*; do
    [ ! -e "$entry" ] || [ "$entry" = /usr/share/chromium/extensions/tervalon-companion ] ||
        fail "/usr/share/chromium/extensions holds more than our extension: $entry"
done
[ -d /usr/share/chromium/extensions/tervalon-companion/ ] && [ -f /usr/share/chromium/extensions/tervalon-companion/manifest.json ] ||
    fail "the Chromium link does not lead to the extension"
[ -f "/usr/share/mozilla/extensions/$firefox_app/companion@tervalon.example.org/manifest.json" ] ||
    fail "the Firefox link does not lead to the extension"
diff "$work/home-before" <(home_state) >/dev/null || fail "installing changed $home: $(diff "$work/home-before" <(home_state))"
ok "apt-get install: tervalon $version installed, files verified, $home unchanged"

browser() {  # browser <when> <family> <profile>: the companion in that browser and profile
    local out
    rm -rf "$work/user/run/Tervalon"
    if out=$(as_user python3 "$here/browser_check.py" "$2" "$work/user/$3" "$work/user/run"); then
        ok "$1: $out"
    else
        fail "$1: $out"
        tail -n 30 "$work/user/$2.log" 2>/dev/null
    fi
}
for family in chromium firefox; do
    browser "after install, a profile from before" $family $family-old
    browser "after install, a new profile" $family $family-new
done

# The installed program starts for the user: it opens its companion socket.
rm -rf "$work/user/run/Tervalon"
as_user env QT_QPA_PLATFORM=offscreen /usr/bin/tervalon >"$work/tervalon.log" 2>&1 &
runner=$!
for _ in $(seq 1 100); do [ -S "$work/user/run/Tervalon/companion" ] && break; sleep 0.1; done
program=$(pgrep -u "$user" -x tervalon)
if [ -S "$work/user/run/Tervalon/companion" ] && [ -n "$program" ]; then
    ok "/usr/bin/tervalon starts for the user and listens for the companion"
else
    fail "/usr/bin/tervalon did not start: $(cat "$work/tervalon.log")"
fi
[ -z "$program" ] || kill -TERM $program
wait "$runner" 2>/dev/null

# --- upgrading over it, with the administrator's edit of the conffile ---
edited='"description": "Tervalon companion (edited by the administrator)",'
sed -i "s|\"description\": \"Tervalon companion\",|$edited|" "$chromium_manifest"
grep -qF "$edited" "$chromium_manifest" || stop "could not edit $chromium_manifest"
next_version=$version+upgrade1
dpkg-deb -R "$deb" "$work/next" || stop "dpkg-deb -R"
sed -i "s/^Version: .*/Version: $next_version/" "$work/next/DEBIAN/control"
next=$work/tervalon_${next_version}_$arch.deb
dpkg-deb --root-owner-group --build "$work/next" "$next" >/dev/null || stop "could not build $next"
apt_get install "$next" || stop "apt-get install $next: $(tail -n 20 "$work/apt.log")"
[ "$(dpkg-query -W -f='${Version}' tervalon)" = "$next_version" ] || fail "the upgrade to $next_version did not happen"
grep -qF "$edited" "$chromium_manifest" || fail "the upgrade replaced the administrator's $chromium_manifest"
# Installed again: the same version twice, and once more by --reinstall.
apt_get install "$next" || fail "apt-get install of the installed version failed"
apt_get install --reinstall "$next" || fail "apt-get install --reinstall failed"
[ "$(dpkg-query -W -f='${Status} ${Version}' tervalon)" = "install ok installed $next_version" ] ||
    fail "after installing again: $(dpkg-query -W -f='${Status} ${Version}' tervalon)"
grep -qF "$edited" "$chromium_manifest" || fail "installing again replaced the administrator's $chromium_manifest"
# Only the administrator's edit differs from the package.
verified=$(dpkg --verify tervalon 2>&1)
[ "$verified" = "??5?????? c $chromium_manifest" ] || fail "dpkg --verify after the upgrade: $verified"
ok "upgraded to $next_version and installed twice more: the edited conffile kept, files verified"
for family in chromium firefox; do
    browser "after the upgrade, a profile of the older version" $family $family-new
done

# --- removing, then purging ---
dpkg -L tervalon >"$work/owned" || fail "dpkg -L tervalon"
left_over() {  # left_over <path kept...>: the package's paths still there, but those kept (into $left)
    local path
    left=()
    while IFS= read -r path; do
        [ -n "$path" ] && [ "$path" != /. ] || continue
        if [ -d "$path" ] && [ ! -L "$path" ]; then
            dpkg -S "$path" >/dev/null 2>&1 || left+=("$path/")  # a folder of ours alone must go
        elif [ -e "$path" ] || [ -L "$path" ]; then
            [[ " $* " == *" $path "* ]] || left+=("$path")
        fi
    done <"$work/owned"
}
# Removing keeps the conffiles, as Debian does, and nothing else.
apt_get remove tervalon || fail "apt-get remove: $(tail -n 20 "$work/apt.log")"
[ "$(dpkg-query -W -f='${Status}' tervalon)" = "deinstall ok config-files" ] ||
    fail "after apt-get remove: $(dpkg-query -W -f='${Status}' tervalon)"
left_over $conffiles
taken=()
for path in $conffiles; do [ -f "$path" ] || taken+=("$path"); done
if [ ${#left[@]} -gt 0 ]; then
    fail "apt-get remove left: ${left[*]}"
elif [ ${#taken[@]} -gt 0 ]; then
    fail "apt-get remove took the conffiles ${taken[*]}"
else
    ok "removed: only the conffiles are left"
fi
apt_get purge tervalon || fail "apt-get purge: $(tail -n 20 "$work/apt.log")"
dpkg-query -W -f='${Status}' tervalon 2>/dev/null | grep -qv "not-installed" &&
    fail "after the purge dpkg still knows tervalon: $(dpkg-query -W -f='${Status}' tervalon)"
left_over
new=$(LC_ALL=C comm -13 "$work/before" <(snapshot))
if [ ${#left[@]} -gt 0 ]; then
    fail "the purge left: ${left[*]}"
elif [ -n "$new" ]; then
    fail "the purge left new files in /etc, /usr or /opt: $new"
else
    ok "purged: the $(wc -l <"$work/owned") paths it had are gone, nothing new in /etc, /usr or /opt"
fi

if [ "$failed" -eq 0 ]; then
    echo "PASS: the Debian package $(basename "$deb")"
fi
exit $failed
