#!/usr/bin/env bash
# End to end on the shell's browser windows: tervalon.exe under wine64 on a
# virtual X display (openbox, trayer) finds the pop-ups among the shell's
# windows and tells them to quit. Wine's own ShellWindows is a stub (and so
# is its iexplore), so the class is served by our scripted in-process server,
# registered in a fresh Wine prefix of this run's own: the windows come from
# a script file, each Quit is written to a file, and when the program ends
# the server writes the references still held on its objects.
# Checked: the pop-ups (an opener object, a null opener object) are told to
# quit, and a pop-up opened while the program runs as well; the safe site
# (in other letter case), the window with a menu bar, the ones without an
# opener and the XML document are left alone; the count line and the
# blocked list of the main window, read from its controls, show the
# pop-ups; each scan leaves only the collection held, after "Exit Program"
# no reference is left held or released twice, and the collection was made
# once.
#   wine_shell_windows.sh <tervalon.exe> <shell_test_server.dll> <main_window_texts.exe>
# wine64 and wineserver are taken from $TERVALON_WINE64 and
# $TERVALON_WINESERVER, else from /usr/lib/wine.
set -uo pipefail

usage="usage: wine_shell_windows.sh <tervalon.exe> <shell_test_server.dll> <main_window_texts.exe>"
exe=$(realpath "${1:?$usage}")
dll=$(realpath "${2:?$usage}")
texts_exe=$(realpath "${3:?$usage}")
source "$(dirname "$0")/lib/common.sh"
need_tools xvfb-run xdotool trayer openbox xwininfo xprop import
wine_present || { echo "SKIP: wine64 is not installed"; exit 0; }

e2e_workspace
mkdir -p "$work/prog" "$work/shell"
cp "$exe" "$work/prog/tervalon.exe"
cp "$dll" "$work/shell/shell_test_server.dll"
cp "$texts_exe" "$work/shell/main_window_texts.exe"
# One safe site, which the window's address has in other letter case.
printf '[SafeSites]\r\n0=http://safe.example/\r\n' >"$work/prog/tervalon.ini"
# The windows open at the start.
cat >"$work/shell/windows.txt" <<'WINDOWS'
# address                     document  menu bar  opener
http://ads.example/first      html      nomenu    object
http://SAFE.Example/page      html      nomenu    object
http://menu.example/          html      menu      object
http://own.example/           html      nomenu    empty
http://nullvalue.example/     html      nomenu    null
http://feed.example/rss       xml       nomenu    object
http://blank.example/         none      nomenu    object
http://ads.example/nullref    html      nomenu    null-object
WINDOWS
: >"$work/shell/quits.txt"

wine_prefix "$work/prefix"
# Our server in place of Wine's stub, for the 64-bit program. HKLM: Wine
# does not take this class from the current user's classes.
class='HKLM\Software\Classes\CLSID\{9BA05972-F6A8-11CF-A442-00A0C90A8F39}\InprocServer32'
env -u DISPLAY "$wine64" reg add "$class" /ve /d "$(windows_path "$work/shell/shell_test_server.dll")" /f \
    </dev/null >/dev/null 2>&1 || { echo "FAIL: could not register the scripted shell"; exit 1; }
env -u DISPLAY "$wine64" reg add "$class" /v ThreadingModel /d Apartment /f </dev/null >/dev/null 2>&1 ||
    { echo "FAIL: could not register the scripted shell's threading model"; exit 1; }
TERVALON_SHELL_SCRIPT=$(windows_path "$work/shell/windows.txt")
TERVALON_SHELL_QUITS=$(windows_path "$work/shell/quits.txt")
TERVALON_SHELL_LEDGER=$(windows_path "$work/shell/ledger.txt")
export TERVALON_SHELL_SCRIPT TERVALON_SHELL_QUITS TERVALON_SHELL_LEDGER
"$wineserver" -w
echo "the scripted shell registered"

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
source "$E2E_COMMON"
work=$1 wine64=$2
shell=$work/shell
texts() { "$wine64" "$shell/main_window_texts.exe" "Tervalon  v2.1" 2>/dev/null | tr -d '\r'; }
fail() {
    echo "FAIL: $*"
    echo "--- the main window shows:"
    texts
    echo "--- told to quit:"
    cat "$shell/quits.txt"
    import -window root "$work/failure.png" 2>/dev/null && cp "$work/failure.png" "$FAILURE_SHOT" 2>/dev/null
    exit 1
}
# The count line says <count>, and the blocked list holds the addresses
# given, in order, and nothing else.
shows() {
    local count=$1 got
    shift
    got=$(texts) || return 1
    grep -qxF "label $count popup ads have been blocked during this session." <<<"$got" || return 1
    [ "$(sed -n 's/^item //p' <<<"$got")" = "$(printf '%s\n' "$@")" ]
}
told_to_quit() { [ "$(tr -d '\r' <"$shell/quits.txt")" = "$(printf '%s\n' "$@")" ]; }

start_window_manager || fail "openbox did not start"
start_panel --edge top --align right --widthtype pixel --width 48 --height 24 || fail "trayer did not start"

"$wine64" "$work/prog/tervalon.exe" &
pid=$!
wait_for 90 main_shown || fail "no window named 'Tervalon  v2.1'"
main=$(main_window)

# The first scans: the two pop-ups, in the collection's order; the others stay.
wait_for 60 told_to_quit http://ads.example/first http://ads.example/nullref ||
    fail "the pop-ups were not told to quit (or others were)"
wait_for 30 shows 2 http://ads.example/first http://ads.example/nullref ||
    fail "the count line and the blocked list do not show the two pop-ups"
echo "two pop-ups told to quit, counted and listed; the safe site, the menu bar, no opener, XML and no document left alone"

# A pop-up opened while the program runs is closed at a later scan.
printf 'http://ads.example/late html nomenu object\nhttp://news.example/ html menu empty\n' >>"$shell/windows.txt"
wait_for 30 told_to_quit http://ads.example/first http://ads.example/nullref http://ads.example/late ||
    fail "the pop-up opened later was not told to quit"
wait_for 30 shows 3 http://ads.example/first http://ads.example/nullref http://ads.example/late ||
    fail "the count line and the blocked list do not show the third pop-up"
echo "a pop-up opened later told to quit, counted and listed"

# "Exit Program": the layer lets every reference go before the program ends;
# each scan let go of what it took.
click_at "$main" 4867 3067
wait_for 30 eval '! kill -0 "$pid" 2>/dev/null' || fail "Exit Program did not end the program"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status after Exit Program"
told_to_quit http://ads.example/first http://ads.example/nullref http://ads.example/late ||
    fail "windows told to quit later on"
ledger=$(tr -d '\r' <"$shell/ledger.txt" 2>/dev/null)
[ "$ledger" = "$(printf 'outstanding 0\noverReleases 0\nbetweenScans 1\ncollections 1')" ] ||
    fail "the scripted shell's references at the end: ${ledger:-nothing written}"
echo "PASS: pop-ups told to quit, counted and listed, the other windows left alone, every reference released once"
INSIDE
chmod +x "$work/inside.sh"
FAILURE_SHOT=$(dirname "$exe")/wine_shell_windows-failure.png
export FAILURE_SHOT
timeout 600 xvfb-run -a -s "-screen 0 1024x768x24" "$work/inside.sh" "$work" "$wine64"
