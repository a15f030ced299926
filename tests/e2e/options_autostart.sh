#!/usr/bin/env bash
# End to end, as a user would: "Do not show this screen when program starts"
# stored keeps the main window unmapped at start; the tray icon shows it;
# checking "Run at StartUp" and choosing "Exit Program" stores the three
# options and writes the desktop's autostart entry; unchecking it and exiting
# again removes the entry.
#   options_autostart.sh <path of the tervalon executable>
set -uo pipefail

exe=${1:?usage: options_autostart.sh <tervalon executable>}
source "$(dirname "$0")/lib/common.sh"
need_tools xvfb-run xdotool trayer xwininfo desktop-file-validate import

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prog" "$work/home" "$work/config/Tervalon" "$work/run"
chmod 700 "$work/run"
cp "$exe" "$work/prog/tervalon"
printf '[Options]\r\nHideOnStart=1\r\n' >"$work/config/Tervalon/settings.ini"

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
source "$E2E_COMMON"
work=$1
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb
settings=$XDG_CONFIG_HOME/Tervalon/settings.ini
entry=$XDG_CONFIG_HOME/autostart/Tervalon.desktop
fail() { echo "FAIL: $*"; kill -9 "${pid:-0}" "${tray:-0}" 2>/dev/null; exit 1; }
visible_main() { [ -n "$(main_window)" ]; }
option() { tr -d '\r' <"$settings" | grep -qx "$1"; }
ended() { ! kill -0 "$pid" 2>/dev/null; }
# A picture of a check box: left, top, width, height in pixels of the window.
box_picture() { import -window "$main" -crop "$3x$4+$1+$2" png:- 2>/dev/null | md5sum; }
box_changed() { [ "$(box_picture "$@")" != "$box_before" ]; }

# Starts the program hidden, shows it from the tray, clicks "Run at StartUp"
# and "Exit Program".
toggle_start_up_and_exit() {
    "$work/prog/tervalon" &
    pid=$!
    wait_for 30 has_icon || fail "no icon in the notification area"
    # Hidden at start: for two seconds, while it runs, no main window is mapped.
    for _ in $(seq 1 20); do
        kill -0 "$pid" 2>/dev/null || fail "the program ended"
        visible_main && fail "the main window is shown although HideOnStart=1"
        sleep 0.1
    done
    echo "started hidden"
    read -r x y < <(icon_spot)
    xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
    wait_for 20 visible_main || fail "double click on the icon did not show the window"
    main=$(main_window)
    # "Run at StartUp": frame at (840, 360) twips, box at (240, 360) inside it.
    local box=($(( (840 + 240) / 15 )) $(( (360 + 360) / 15 )) 149 13)
    box_before=$(box_picture "${box[@]}")
    xdotool mousemove --window "$main" $(( box[0] + 6 )) $(( box[1] + 6 )) click 1
    wait_for 20 box_changed "${box[@]}" || fail "the click did not change Run at StartUp"
    # "Exit Program": (4320, 2880) twips, 1095 x 375.
    xdotool mousemove --window "$main" $(( (4320 + 1095 / 2) / 15 )) $(( (2880 + 375 / 2) / 15 )) click 1
    wait_for 20 ended || fail "Exit Program did not end the program"
    wait "$pid"
    local status=$?
    [ "$status" -eq 0 ] || fail "exit status $status"
}

start_panel --edge top --align right --widthtype request --height 24 || fail "trayer did not start"
tray=$E2E_PANEL_PID

toggle_start_up_and_exit
option 'Beep=[01]' || fail "settings.ini lacks Beep: $(tr -d '\r' <"$settings")"
option 'StartUp=1' || fail "settings.ini lacks StartUp=1: $(tr -d '\r' <"$settings")"
option 'HideOnStart=1' || fail "settings.ini lacks HideOnStart=1: $(tr -d '\r' <"$settings")"
[ -f "$entry" ] || fail "no autostart entry after checking Run at StartUp"
desktop-file-validate "$entry" || fail "the autostart entry does not validate"
grep -q "^Exec=.*$work/prog/tervalon" "$entry" || fail "the autostart entry does not start this program: $(cat "$entry")"
echo "Run at StartUp on: options stored, autostart entry valid"

toggle_start_up_and_exit
option 'StartUp=0' || fail "settings.ini lacks StartUp=0: $(tr -d '\r' <"$settings")"
option 'HideOnStart=1' || fail "settings.ini lacks HideOnStart=1 after the second run"
[ -e "$entry" ] && fail "the autostart entry is still there after unchecking Run at StartUp"
kill "$tray" 2>/dev/null
echo "PASS: hidden start, Run at StartUp on and off, options remembered"
INSIDE
chmod +x "$work/inside.sh"
xvfb-run -a -s "-screen 0 1024x768x24" "$work/inside.sh" "$work"
