#!/usr/bin/env bash
# End to end: "Internet Privacy" of tervalon.exe under wine64 on a virtual X
# display, on profiles that the real Linux Chromium and Firefox ESR made,
# placed where the browsers keep them on Windows (%LOCALAPPDATA%\Chromium\User
# Data, %APPDATA%\Mozilla\Firefox\Profiles named in profiles.ini). As a user
# would: "Internet Privacy" in the main window, the boxes ticked, "Delete All
# Checked", the one message read and closed. Twice, on fresh copies: all four
# boxes (the message names only what Wine lacks, Internet Explorer's
# history), then "Internet Cookies" alone (no message, the rest stays). The
# profiles are checked afterwards: the rows gone, every database whole
# (PRAGMA integrity_check), and the browsers open them again.
#   wine_privacy.sh <tervalon.exe> <message_box_text.exe> <real-profiles folder>
set -uo pipefail

exe=$(realpath "${1:?usage: wine_privacy.sh <tervalon.exe> <message_box_text.exe> <real-profiles folder>}")
reader=$(realpath "$2")
real=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
shots=$(dirname "$exe")/wine_privacy   # screenshots of a failure go beside the program
source "$here/lib/common.sh"
need_tools xvfb-run xdotool trayer openbox xwininfo import python3
wine_present || { echo "SKIP: wine64 is not installed"; exit 0; }
"$here/../profiles/make_real_profiles.sh" "$real" || { echo "FAIL: the real profiles could not be made"; exit 1; }
for browser in chromium firefox; do
    [ -f "$real/$browser/site-port" ] || { echo "SKIP: no profile of the real $browser"; exit 0; }
done

e2e_workspace
mkdir -p "$work/prog"
cp "$exe" "$work/prog/tervalon.exe"
cp "$reader" "$work/prog/message_box_text.exe"
wine_prefix "$work/prefix"

folder() {  # the Unix path of a folder of the user's, by its variable
    local windows
    windows=$(env -u DISPLAY "$wine64" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')
    env -u DISPLAY "$wine64" winepath -u "$windows" 2>/dev/null | tr -d '\r'
}
local_app_data=$(folder LOCALAPPDATA)
app_data=$(folder APPDATA)
# Wine's desktop started without a display must be gone before the program
# starts on the virtual one.
"$wineserver" -w
[ -d "$local_app_data" ] && [ -d "$app_data" ] || { echo "FAIL: no %LOCALAPPDATA% or %APPDATA% ($local_app_data, $app_data)"; exit 1; }
chromium_dir="$local_app_data/Chromium/User Data"
firefox_dir="$app_data/Mozilla/Firefox/Profiles/e2e.default-release"
echo "profiles in $chromium_dir and $firefox_dir"

install_profiles() {
    rm -rf "$local_app_data/Chromium" "$app_data/Mozilla"
    mkdir -p "$(dirname "$chromium_dir")" "$(dirname "$firefox_dir")"
    cp -r "$real/chromium" "$chromium_dir"
    cp -r "$real/firefox" "$firefox_dir"
    rm -f "$chromium_dir/site-port" "$firefox_dir/site-port"
    printf '[Profile0]\r\nName=default-release\r\nIsRelative=1\r\nPath=Profiles/e2e.default-release\r\nDefault=1\r\n\r\n[General]\r\nStartWithLastProfile=1\r\nVersion=2\r\n' \
        >"$app_data/Mozilla/Firefox/profiles.ini"
}

# What the databases hold: "<name> <count>" lines, and "whole" when every
# database passes its integrity check.
inspect() {
    python3 - "$chromium_dir/Default" "$firefox_dir" <<'PY'
import os, sqlite3, sys
chromium, firefox = sys.argv[1:3]
def one(path, sql):
    db = sqlite3.connect('file:' + path + '?mode=ro', uri=True)
    try:
        return db.execute(sql).fetchone()[0]
    finally:
        db.close()
def entries(folder):
    return sum(1 for n in (os.listdir(folder) if os.path.isdir(folder) else []) if len(n) == 18 and n[16] == '_')
print('chromium-urls', one(chromium + '/History', 'SELECT count(*) FROM urls'))
print('chromium-cookies', one(chromium + '/Cookies', 'SELECT count(*) FROM cookies'))
print('chromium-typed', one(chromium + '/History', 'SELECT count(*) FROM urls WHERE typed_count > 0'))
print('chromium-again', one(chromium + '/History', "SELECT count(*) FROM urls WHERE url LIKE '%/again'"))
print('chromium-cache', entries(chromium + '/Cache/Cache_Data'))
print('firefox-visits', one(firefox + '/places.sqlite', 'SELECT count(*) FROM moz_historyvisits'))
print('firefox-cookies', one(firefox + '/cookies.sqlite', 'SELECT count(*) FROM moz_cookies'))
whole = True
for path in [chromium + '/' + n for n in ('History', 'Cookies', 'Favicons', 'Shortcuts', 'Top Sites')] + \
            [firefox + '/' + n for n in ('places.sqlite', 'cookies.sqlite', 'favicons.sqlite')]:
    if os.path.exists(path) and one(path, 'PRAGMA integrity_check') != 'ok':
        print('damaged', path)
        whole = False
print('whole' if whole else 'not-whole')
PY
}
count() { grep "^$1 " <<<"$2" | awk '{print $2}'; }

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
source "$E2E_COMMON"
work=$1 wine64=$2 mode=$3 shots=$4
prog=$work/prog
fail() {
    echo "FAIL: $*"
    import -window root "$shots-failure-$mode.png" 2>/dev/null && echo "screen: $shots-failure-$mode.png"
    exit 1
}
named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null; }
dialog_shown() { [ -n "$(named 'Internet Privacy')" ]; }
dialog_gone() { ! dialog_shown; }
message() { "$wine64" "$prog/message_box_text.exe" "Internet Privacy" 2>/dev/null | tr -d '\r'; }
message_shown() { [ -n "$(message)" ]; }
# The dialog is a tool window whose small caption and border Wine draws
# itself: its client area (4290 x 1425 twips) lies inside the X window, below
# the caption.
in_dialog() {  # in_dialog <window> <x twips> <y twips>
    local width height border
    read -r width height < <(xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w, h}')
    border=$(((width - 4290 / 15) / 2))
    xdotool mousemove --window "$1" $((border + $2 / 15)) $((height - border - 1425 / 15 + $3 / 15)) click 1
}

start_window_manager || fail "openbox did not start"
start_panel --edge top --align right --widthtype pixel --width 48 --height 24 || fail "trayer did not start"
"$wine64" "$prog/tervalon.exe" &
pid=$!
wait_for 90 main_shown || fail "no main window"
main=$(main_window)
click_at "$main" 2047 1747   # "Internet Privacy"
wait_for 30 dialog_shown || fail "Internet Privacy did not open"
dialog=$(named 'Internet Privacy' | head -n 1)
# A first click on a bare spot of the dialog, which may only activate it.
in_dialog "$dialog" 4200 1350
case $mode in
    all) boxes="247 532 802 1087" ;;
    cookies) boxes="532" ;;
esac
for y in $boxes; do in_dialog "$dialog" 520 "$y"; done
import -window "$dialog" "$shots-ticked-$mode.png" 2>/dev/null
in_dialog "$dialog" 3187 607   # "Delete All Checked"
if [ "$mode" = all ]; then
    wait_for 300 message_shown || fail "no message after the clean"
    message >"$work/message-$mode.txt"
    xdotool key Return
fi
wait_for 300 dialog_gone || fail "the dialog did not close"
[ "$mode" = all ] || ! message_shown || fail "a message: $(message)"
click_at "$main" 4867 3067   # "Exit Program"
wait_for 30 eval '! kill -0 "$pid" 2>/dev/null' || fail "Exit Program did not end the program"
echo "cleaned ($mode)"
INSIDE
chmod +x "$work/inside.sh"

revisit() {  # the browser opens the cleaned profile and browses on
    python3 "$here/../profiles/real_profile.py" revisit "$1" "$2" >/dev/null 2>&1
}

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

# All four boxes.
install_profiles
timeout 600 xvfb-run -a -s "-screen 0 1024x768x24" "$work/inside.sh" "$work" "$wine64" all "$shots" || exit 1
told=$(cat "$work/message-all.txt")
echo "told: $(tr '\n' ' ' <<<"$told")"
grep -q "Not deleted in Internet Explorer: Internet History" <<<"$told" || fail "the message does not name Internet Explorer's history"
grep -Eq "Chromium|Firefox" <<<"$told" && fail "the message names a browser profile"
after=$(inspect)
for what in chromium-urls chromium-cookies chromium-cache firefox-visits firefox-cookies; do
    [ "$(count "$what" "$after")" = 0 ] || fail "$what: $(count "$what" "$after") left"
done
grep -qx whole <<<"$after" || fail "a damaged database: $after"
revisit chromium "$chromium_dir" || fail "Chromium did not open the cleaned profile"
revisit firefox "$firefox_dir" || fail "Firefox did not open the cleaned profile"
[ "$(count chromium-again "$(inspect)")" = 1 ] || fail "Chromium did not record its visit after the clean"
echo "all four: every trace gone, the databases whole, both browsers open the profiles"

# Cookies alone.
install_profiles
before=$(inspect)
timeout 600 xvfb-run -a -s "-screen 0 1024x768x24" "$work/inside.sh" "$work" "$wine64" cookies "$shots" || exit 1
after=$(inspect)
for what in chromium-cookies firefox-cookies; do
    [ "$(count "$what" "$after")" = 0 ] || fail "$what: $(count "$what" "$after") left"
done
for what in chromium-urls chromium-typed chromium-cache firefox-visits; do
    [ "$(count "$what" "$after")" = "$(count "$what" "$before")" ] || fail "$what changed: $(count "$what" "$before") -> $(count "$what" "$after")"
done
grep -qx whole <<<"$after" || fail "a damaged database: $after"
revisit chromium "$chromium_dir" || fail "Chromium did not open the profile"
echo "cookies alone: only the cookies gone"

[ "$status" -eq 0 ] && echo "PASS: Internet Privacy under Wine on the real browsers' profiles"
exit $status
