#!/usr/bin/env bash
# End to end on Windows' own calls: tervalon.exe under wine64 on a virtual X
# display, with a window manager (openbox) and a notification area (trayer,
# where Wine docks the icons of its notification area). As a user would: the
# main window (a screenshot of it), the tray icon's menu, switching blocking
# off, "Continue" and a double click on the icon, a second start that brings
# the first instance forward and ends, a safe site added through the list
# editor while the tray icon stays live, "Exit Program" writing tervalon.ini
# beside the program and the options and the Run value to the registry, and
# the end of the session saving the same way.
#   wine_tervalon.sh <tervalon.exe> [screenshot.png]
# wine64 and wineserver are taken from $TERVALON_WINE64 and
# $TERVALON_WINESERVER, else from /usr/lib/wine.
set -uo pipefail

exe=$(realpath "${1:?usage: wine_tervalon.sh <tervalon.exe> [screenshot.png]}")
shot=$(realpath -m "${2:-$(dirname "$exe")/wine_main_window.png}")
source "$(dirname "$0")/lib/common.sh"
need_tools xvfb-run xdotool trayer openbox xwininfo import convert compare
wine_present || { echo "SKIP: wine64 is not installed"; exit 0; }

e2e_workspace
mkdir -p "$work/prog"
cp "$exe" "$work/prog/tervalon.exe"

wine_prefix "$work/prefix"

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
source "$E2E_COMMON"
work=$1 shot=$2 wine64=$3
prog=$work/prog
fail() {
    echo "FAIL: $*"
    import -window root "$work/failure.png" 2>/dev/null && cp "$work/failure.png" "${shot%.png}-failure.png"
    exit 1
}
main_hidden() { [ -z "$(main_window)" ]; }
shown() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
# Wine's icon: a window of its explorer docked in trayer's panel.
wine_icon() {
    xwininfo -root -tree |
        awk '/"panel": \("panel" "trayer"\)/{p=1} p && /\("explorer.exe" "explorer.exe"\)/{print $1; exit}'
}
icon_count() {
    xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/{p=1} p && /\("explorer.exe" "explorer.exe"\)/{n++} END{print n+0}'
}
icon_spot() {
    xwininfo -id "$(wine_icon)" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width/{w=$2} /Height/{h=$2} END{print x+int(w/2), y+int(h/2)}'
}
# The tray menu: a shown window of the program, not one of its forms.
menu_window() {
    local w height
    for w in $(xdotool search --onlyvisible --class 'tervalon.exe' 2>/dev/null); do
        case "$(xdotool getwindowname "$w" 2>/dev/null)" in "Tervalon  v2.1" | "Safe Sites List" | "Safe List") continue ;; esac
        height=$(xwininfo -id "$w" | awk '/Height:/{print $2}')
        [ "$height" -ge 80 ] && [ "$height" -lt 400 ] && { echo "$w"; return 0; }
    done
    return 1
}
menu_shown() { menu_window >/dev/null; }
menu_gone() { ! menu_shown; }
# Picks a tray menu item by its place: "Show Options", "Disable", "Help &
# Website", then after the line "Hide Menu" and "Exit".
menu_pick() {
    local offsets=(10 28 45 71 88) w
    w=$(menu_window) || fail "no menu to pick from"
    xdotool mousemove --window "$w" 40 "${offsets[$1]}" click 1
    wait_for 20 menu_gone || fail "the menu stayed open"
}
painted() { [ "$(import -window "$(main_window)" png:- 2>/dev/null | convert png:- -format %k info:)" -gt 8 ]; }
icon_picture() { import -window "$(wine_icon)" "$1" 2>/dev/null; }
icon_differs_from() {
    icon_picture "$work/icon-now.png" &&
        [ "$(compare -metric AE "$1" "$work/icon-now.png" null: 2>&1)" != "0" ]
}
reg_value() {  # key, value name: the data as reg query shows it
    "$wine64" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v n="$2" '$1 == n {sub(/^ *[^ ]+ +REG_SZ +/, ""); print}'
}

start_window_manager || fail "openbox did not start"
# A panel of a fixed width: Wine places its icon by the panel's size when it
# docks, and a panel that grows to fit the icon right then leaves the icon
# where Wine neither paints it nor takes its clicks.
start_panel --edge top --align right --widthtype pixel --width 48 --height 24 || fail "trayer did not start"

"$wine64" "$prog/tervalon.exe" &
pid=$!
wait_for 90 main_shown || fail "no window named 'Tervalon  v2.1'"
wait_for 60 eval '[ -n "$(wine_icon)" ]' || fail "no icon in the notification area"
wait_for 30 painted || fail "the main window did not paint"
main=$(main_window)
echo "main window $main: $(xdotool getwindowgeometry "$main" | tr '\n' ' ')"
import -frame -window "$main" "$shot" || fail "no screenshot"
echo "screenshot $shot"

# Right click: the menu; "Disable" changes the icon.
icon_picture "$work/icon-on.png"
read -r x y < <(icon_spot)
xdotool mousemove "$x" "$y" click 3
wait_for 20 menu_shown || fail "right click opened no menu"
import -window "$(menu_window)" "${shot%.png}-menu.png"
menu_pick 1
wait_for 20 icon_differs_from "$work/icon-on.png" || fail "the icon did not change after Disable"
echo "menu: Disable switched the icon"

# "Continue" hides the window; a double click on the icon shows it again.
click_at "$main" 3447 3067
wait_for 20 main_hidden || fail "Continue did not hide the window"
read -r x y < <(icon_spot)
xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
wait_for 20 main_shown || fail "a double click on the icon did not show the window"
echo "Continue hides, a double click shows"

# Two options: "Run at StartUp" and "Beep on Block".
click_at "$main" 1200 820
click_at "$main" 1200 1118

# A second start ends at once and leaves the first alone: one icon, the
# window shown and in front; a hidden window stays hidden.
timeout 60 "$wine64" "$prog/tervalon.exe"
status=$?
[ "$status" -eq 0 ] || fail "second start: exit status $status"
[ "$(icon_count)" -eq 1 ] || fail "a second icon"
kill -0 "$pid" || fail "the first instance ended"
[ "$(xdotool getactivewindow)" = "$main" ] || fail "the first instance's window is not in front"
click_at "$main" 3447 3067
wait_for 20 main_hidden || fail "Continue did not hide the window"
timeout 60 "$wine64" "$prog/tervalon.exe" || fail "second start while hidden"
main_hidden || fail "the second start showed a hidden window"
[ -e "$prog/tervalon.ini" ] && fail "the second start wrote tervalon.ini"
read -r x y < <(icon_spot)
xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
wait_for 20 main_shown || fail "the window did not come back"
echo "a second start brings the first forward and ends"

# A safe site through the list editor and the input box; the tray icon and
# its menu stay live meanwhile ("Hide Menu" only closes the menu).
click_at "$main" 667 3067
wait_for 20 eval '[ -n "$(shown "Safe Sites List")" ]' || fail "Safe Sites did not open its list"
editor=$(shown "Safe Sites List")
read -r x y < <(icon_spot)
xdotool mousemove "$x" "$y" click 3
wait_for 20 menu_shown || fail "no menu while the list editor is open"
menu_pick 3
click_at "$editor" 907 3187
wait_for 20 eval '[ -n "$(shown "Safe List")" ]' || fail "Add URL opened no input box"
xdotool type --delay 20 "http://safe.example.org/"   # over the proposed "http://", which is selected
xdotool key Return
wait_for 20 eval '[ -z "$(shown "Safe List")" ]' || fail "Enter did not close the input box"
click_at "$editor" 4747 3187
wait_for 20 eval '[ -z "$(shown "Safe Sites List")" ]' || fail "Close List did not close the list"
echo "a safe site added while the tray stayed live"

# "Exit Program" saves and ends.
click_at "$main" 4867 3067
wait_for 30 eval '! kill -0 "$pid" 2>/dev/null' || fail "Exit Program did not end the program"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status after Exit Program"
wait_for 20 eval '[ -z "$(wine_icon)" ]' || fail "the icon is still there"
tr -d '\r' <"$prog/tervalon.ini" | grep -qx '0=http://safe.example.org/' || fail "tervalon.ini: $(cat "$prog/tervalon.ini" 2>&1)"
options='HKCU\Software\Tervalon\Options'
run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
[ "$(reg_value "$options" Beep)" = 1 ] || fail "Beep is not 1"
[ "$(reg_value "$options" StartUp)" = 1 ] || fail "StartUp is not 1"
[ "$(reg_value "$options" HideOnStart)" = 0 ] || fail "HideOnStart is not 0"
expected_run="\"$("$wine64" winepath -w "$prog/tervalon.exe" 2>/dev/null | tr -d '\r')\""
[ "$(reg_value "$run" Tervalon)" = "$expected_run" ] || fail "Run value $(reg_value "$run" Tervalon), not $expected_run"
echo "Exit Program: tervalon.ini, options and Run value written"

# The end of the session saves as "Exit Program" does: "Run at StartUp"
# cleared, then the session ends.
"$wine64" "$prog/tervalon.exe" &
pid=$!
wait_for 90 main_shown || fail "no window at the second run"
main=$(main_window)
click_at "$main" 1200 820
"$wine64" wineboot --end-session
wait_for 30 eval '! kill -0 "$pid" 2>/dev/null' || fail "the end of the session did not end the program"
[ "$(reg_value "$options" StartUp)" = 0 ] || fail "StartUp is not 0 after the end of the session"
[ -z "$(reg_value "$run" Tervalon)" ] || fail "the Run value is still there"
tr -d '\r' <"$prog/tervalon.ini" | grep -qx '0=http://safe.example.org/' || fail "the safe site was lost"
echo "PASS: window, tray icon and menu, second start, list editor, Exit Program and the end of the session"
INSIDE
chmod +x "$work/inside.sh"
timeout 600 xvfb-run -a -s "-screen 0 1024x768x24" "$work/inside.sh" "$work" "$shot" "$wine64"
