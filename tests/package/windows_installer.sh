#!/usr/bin/env bash
# The Windows installer under wine64, in a fresh prefix of this run's own, on
# a virtual X display with a window manager:
#   - a silent install: the files (the same as the build's), the Start-menu
#     shortcut, the uninstall key and its values, the companion's host
#     registered for every browser;
#   - tervalon.exe started through the shortcut from the installed folder,
#     ended with "Exit Program", its tervalon.ini beside it;
#   - the installer run again, then once more while Tervalon and a host of
#     the companion run (both ended, Tervalon started again): all in place,
#     tervalon.ini untouched;
#   - the uninstaller while Tervalon runs but does not answer: it stops and
#     says so, and everything is still in place and working;
#   - the uninstaller while Tervalon (its list editor open) and a host run,
#     then after a fresh install with nothing running: all removed (the files, the shortcut, the
#     keys, the host's registration, "Run at StartUp") but tervalon.ini, in
#     its folder.
#   windows_installer.sh [setup.exe]
# Without an installer given, scripts/package-windows.sh makes one.
# wine64 and wineserver are taken from $TERVALON_WINE64 and
# $TERVALON_WINESERVER, else from /usr/lib/wine.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source=$(dirname "$(dirname "$here")")
source "$source/tests/e2e/lib/common.sh"
need_tools xvfb-run xdotool openbox xprop
wine_present || { echo "SKIP: wine64 is not installed"; exit 0; }

if [ $# -ge 1 ]; then
    setup=$(realpath "$1")
else
    # What it says goes on to stderr as it is: not through /dev/stderr,
    # whose opening would cut short a log file that stderr writes to.
    made=$("$source/scripts/package-windows.sh") || {
        echo "$made" >&2
        echo "FAIL: scripts/package-windows.sh"
        exit 1
    }
    echo "$made" >&2
    setup=$(tail -n 1 <<<"$made")
fi
[ -f "$setup" ] || { echo "FAIL: no installer $setup"; exit 1; }
# The build it was made from, to compare the installed files with.
build=${TERVALON_WINDOWS_BUILD:-$source/build-windows/x86_64}
# The version it carries: the project's, with the patch level only when
# there is one.
IFS=. read -r major minor patch < <(sed -n 's/^project(Tervalon VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
version=$major.$minor
[ "${patch:-0}" -eq 0 ] || version+=.$patch

e2e_workspace
# No menu entries on this machine's desktop for the prefix's shortcuts.
wine_prefix "$work/prefix" winemenubuilder.exe=d

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
source "$E2E_COMMON"
work=$1 setup=$2 build=$3 version=$4 wine64=$5
shot=$build/windows_installer-failure.png

fail() {
    echo "FAIL: $*"
    import -window root "$shot" 2>/dev/null && echo "the screen: $shot"
    exit 1
}
# reg_value <key> <name>, "" for the key's default value: its data.
reg_value() {
    local name=${2:-(Default)} query=(/v "$2")
    [ -n "$2" ] || query=(/ve)
    "$wine64" reg query "$1" "${query[@]}" 2>/dev/null | tr -d '\r' |
        awk -v n="$name" 'index($0, "    " n "    REG_") == 1 {s = substr($0, length(n) + 9); sub(/^REG_[A-Z_]+    /, "", s); print s}'
}
key_exists() { "$wine64" reg query "$1" >/dev/null 2>&1; }

local_app_data=$(unix_path "$("$wine64" cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')")
inst=$local_app_data/Programs/Tervalon
winst=$(windows_path "$inst")
start_menu=$(unix_path "$("$wine64" cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')")/Microsoft/Windows/Start\ Menu/Programs
shortcut=$start_menu/Tervalon.lnk
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tervalon'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
# The browsers' keys and the manifest each one names.
host_keys=(
    'HKCU\Software\Google\Chrome\NativeMessagingHosts\org.tervalon.companion|chromium'
    'HKCU\Software\Chromium\NativeMessagingHosts\org.tervalon.companion|chromium'
    'HKCU\Software\Microsoft\Edge\NativeMessagingHosts\org.tervalon.companion|chromium'
    'HKCU\Software\BraveSoftware\Brave-Browser\NativeMessagingHosts\org.tervalon.companion|chromium'
    'HKCU\Software\Mozilla\NativeMessagingHosts\org.tervalon.companion|firefox'
)

# Processes whose command line matches an extended regular expression, of
# this prefix (other runs on the machine use the same Windows paths).
prefix_pids() {
    local p
    for p in /proc/[0-9]*; do
        grep -qzE "$1" "$p/cmdline" 2>/dev/null || continue
        grep -qzxF "WINEPREFIX=$WINEPREFIX" "$p/environ" 2>/dev/null && echo "${p#/proc/}"
    done
}
tervalon_pids() { prefix_pids 'Tervalon[\\/]tervalon\.exe'; }
host_pids() { prefix_pids 'Tervalon[\\/]tervalon-companion-host\.exe'; }
none_of() { [ -z "$("$@")" ]; }
main_window() { xdotool search --onlyvisible --name "^Tervalon  v${version//./\\.}\$" 2>/dev/null | head -n 1; }
main_shown() { [ -n "$(main_window)" ]; }

install() {  # a silent install, which must succeed
    "$wine64" "$setup" /S >"$work/setup.out" 2>&1
    local status=$?
    [ "$status" -eq 0 ] || fail "the installer ended with $status: $(cat "$work/setup.out")"
}
start_tervalon() {
    "$wine64" "$inst/tervalon.exe" >/dev/null 2>&1 &
    wait_for 90 main_shown || fail "tervalon.exe showed no window"
}
start_host() {  # a host as a Chromium starts it, with its input kept open
    [ -p "$work/host-in" ] || mkfifo "$work/host-in"
    exec 7<>"$work/host-in"
    "$wine64" "$inst/tervalon-companion-host.exe" chrome-extension://ffdnekliahinfognjkighfcfgjkbfhag/ \
        <"$work/host-in" >/dev/null 2>>"$work/host.log" &
    wait_for 30 eval '[ -n "$(host_pids)" ]' || fail "the installed host did not start"
}
exit_program() {
    local main
    main=$(main_window)
    xdotool mousemove --window "$main" $((4867 / 15)) $((3067 / 15)) click 1
    wait_for 30 none_of tervalon_pids || fail "Exit Program did not end Tervalon"
}
# The uninstaller as the uninstall key gives it, with /S: it runs from a copy
# of itself in the temporary folder, which is waited for.
uninstall() {
    "$wine64" "$inst/uninstall.exe" /S || fail "the uninstaller did not start"
    wait_for 120 none_of prefix_pids '_\?=' || fail "the uninstaller did not end"
}

# Everything installed, whole and where it belongs, and nothing else.
check_installed() {
    local f entry key family expected extra
    for f in tervalon.exe tervalon-companion-host.exe \
        $(cd "$build" && find help extension -type f | sort); do
        cmp -s "$build/$f" "$inst/$f" || fail "$f is not installed as built"
    done
    for f in uninstall.exe org.tervalon.companion.chromium.json org.tervalon.companion.firefox.json; do
        [ -s "$inst/$f" ] || fail "no $f"
    done
    extra=$(cd "$inst" && find . -type f | sed 's|^\./||' | grep -vxE \
        'tervalon(-companion-host)?\.exe|uninstall\.exe|tervalon\.ini|org\.tervalon\.companion\.(chromium|firefox)\.json|(help|extension)/.*')
    [ -z "$extra" ] || fail "not ours in the folder: $extra"
    for family in chromium firefox; do
        grep -qF "\"path\": \"${winst//\\/\\\\}\\\\tervalon-companion-host.exe\"" \
            "$inst/org.tervalon.companion.$family.json" || fail "the $family manifest does not name the installed host"
    done
    [ -f "$shortcut" ] || fail "no Start-menu shortcut"
    grep -qaF "$winst\\tervalon.exe" "$shortcut" || fail "the shortcut does not name the installed tervalon.exe"
    while IFS='|' read -r name expected; do
        actual=$(reg_value "$uninstall_key" "$name")
        [ "$actual" = "$expected" ] || fail "$name is '$actual', not '$expected'"
    done <<VALUES
DisplayName|Tervalon
DisplayVersion|$version
Publisher|The Tervalon developers
UninstallString|"$winst\\uninstall.exe"
QuietUninstallString|"$winst\\uninstall.exe" /S
DisplayIcon|$winst\\tervalon.exe,0
InstallLocation|$winst
VALUES
    for entry in "${host_keys[@]}"; do
        key=${entry%|*} family=${entry#*|}
        expected="$winst\\org.tervalon.companion.$family.json"
        actual=$(reg_value "$key" "")
        if [ "$actual" != "$expected" ]; then
            # What the key holds, as reg shows it, before fail ends the run.
            "$wine64" reg query "$key" 2>&1 | cat -A
            fail "$key: '$actual', not '$expected'"
        fi
    done
}

# All gone but the user's safe sites, in their folder.
check_removed() {
    local left entry
    left=$(cd "$inst" 2>/dev/null && find . -mindepth 1 | sed 's|^\./||')
    [ "$left" = tervalon.ini ] || fail "left in the folder: ${left:-nothing, tervalon.ini gone}"
    cmp -s "$inst/tervalon.ini" "$work/saved.ini" || fail "tervalon.ini changed: $(cat -A "$inst/tervalon.ini")"
    [ ! -e "$shortcut" ] || fail "the Start-menu shortcut is still there"
    ! key_exists "$uninstall_key" || fail "the uninstall key is still there"
    for entry in "${host_keys[@]}"; do
        ! key_exists "${entry%|*}" || fail "${entry%|*} is still there"
    done
    [ -z "$(reg_value "$run_key" Tervalon)" ] || fail "the Run value is still there"
    [ -z "$(tervalon_pids)$(host_pids)" ] || fail "still running: $(tervalon_pids) $(host_pids)"
}

start_window_manager || fail "openbox did not start"

install
check_installed
echo "installed: the files, the shortcut, the uninstall key and the host's registration"

# As a user starts it: the shortcut. Its safe sites live beside it.
printf '[SafeSites]\r\n0=http://safe.example.org/\r\n' >"$inst/tervalon.ini"
"$wine64" start "$(windows_path "$shortcut")" >/dev/null 2>&1 || fail "the shortcut did not start"
wait_for 90 main_shown || fail "no window named 'Tervalon  v$version' from the shortcut"
[ -n "$(tervalon_pids)" ] || fail "what runs is not the installed tervalon.exe"
exit_program
tr -d '\r' <"$inst/tervalon.ini" | grep -qx '0=http://safe.example.org/' || fail "tervalon.ini: $(cat "$inst/tervalon.ini")"
cp "$inst/tervalon.ini" "$work/saved.ini"
echo "the installed tervalon.exe runs from the shortcut and ends with Exit Program"

install
check_installed
cmp -s "$inst/tervalon.ini" "$work/saved.ini" || fail "the second install changed tervalon.ini"
echo "installed again over it: all in place, the safe sites kept"

# An upgrade in place while both run: each is ended, Tervalon (having saved)
# runs again.
start_tervalon
start_host
old_tervalon=$(tervalon_pids) old_host=$(host_pids)
install
for pid in $old_tervalon $old_host; do
    [ ! -e "/proc/$pid" ] || [ "$(cut -d' ' -f3 "/proc/$pid/stat")" = Z ] || fail "process $pid still runs"
done
wait_for 90 main_shown || fail "Tervalon did not run again after the upgrade"
check_installed
cmp -s "$inst/tervalon.ini" "$work/saved.ini" || fail "the upgrade changed tervalon.ini"
echo "installed again while Tervalon and a host ran: both ended, Tervalon runs again, the safe sites kept"

# A Tervalon that does not answer: the uninstaller, run in place to see how it
# ends, stops before it changes anything, and says so.
pid=$(tervalon_pids)
[ -n "$pid" ] || fail "no Tervalon"
kill -STOP $pid
"$wine64" "$inst/uninstall.exe" /S "_?=$winst" >"$work/uninstall.out" 2>&1
status=$?
kill -CONT $pid
[ "$status" -ne 0 ] || fail "the uninstaller reported success while Tervalon ran"
grep -q "Tervalon is still running; nothing was changed" "$work/uninstall.out" ||
    fail "the uninstaller did not say why: $(cat "$work/uninstall.out")"
check_installed
[ "$(tervalon_pids)" = "$pid" ] && main_shown || fail "Tervalon does not run on"
echo "uninstaller while Tervalon did not answer: stopped (status $status), all in place and running"

# While Tervalon, with its list editor open, and a host run: both ended, all
# removed but the safe sites.
xdotool mousemove --window "$(main_window)" $((667 / 15)) $((3067 / 15)) click 1
wait_for 20 eval '[ -n "$(xdotool search --onlyvisible --name "^Safe Sites List\$")" ]' ||
    fail "Safe Sites did not open its list"
start_host
uninstall
check_removed
echo "uninstalled while Tervalon (its list editor open) and a host ran: all removed, tervalon.ini kept"

# Installed again, the safe sites still there; "Run at StartUp" set as the
# program sets it; the uninstaller with nothing running.
install
check_installed
cmp -s "$inst/tervalon.ini" "$work/saved.ini" || fail "installing again changed tervalon.ini"
"$wine64" reg add "${run_key}" /v Tervalon /t REG_SZ /d "\"$winst\\tervalon.exe\"" /f >/dev/null 2>&1 ||
    fail "cannot set the Run value"
uninstall
check_removed
echo "PASS: installed, run, installed again (also while running), uninstalled (also while running); tervalon.ini kept throughout"
INSIDE
chmod +x "$work/inside.sh"
timeout 900 xvfb-run -a -s "-screen 0 1024x768x24" "$work/inside.sh" "$work" "$setup" "$build" "$version" "$wine64"
