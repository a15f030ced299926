#!/usr/bin/env bash
# End to end under a real window manager (openbox on a virtual X display), as
# a user meets the windows:
#  - without a notification area: "Do not show this screen when program
#    starts" starts the main window minimised and in the taskbar, a second
#    start brings it forward, "Continue" and the close box minimise it; when a
#    notification area (trayer) appears, the icon appears and the window,
#    minimised in place of a hide, is hidden;
#  - a minimised main window comes back with a double click on the icon and
#    with "Show Options";
#  - Enter presses the focused button ("Close List" in the safe-sites editor);
#  - with the editor open (and minimised along with the main window), the
#    icon still answers: a double click brings both back, the editor on top,
#    and "Exit" closes the editor, keeping what was added in it, and ends the
#    program with status 0;
#  - "Help & Website" opens the help page beside the program.
#   window_manager.sh <path of the tervalon executable>
set -uo pipefail

exe=${1:?usage: window_manager.sh <tervalon executable>}
help_page=$(cd "$(dirname "$0")/../../resources/help" && pwd)/index.html
source "$(dirname "$0")/lib/common.sh"
need_tools xvfb-run openbox xdotool trayer xwininfo xprop

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prog" "$work/home" "$work/config/Tervalon" "$work/run" "$work/bin" "$work/share/tervalon/help"
chmod 700 "$work/run"
cp "$exe" "$work/prog/tervalon"
cp "$help_page" "$work/share/tervalon/help/index.html"
printf '[Options]\r\nHideOnStart=1\r\n' >"$work/config/Tervalon/settings.ini"
# The desktop's opener, standing in: it notes what it was asked to open.
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
source "$E2E_COMMON"
work=$1
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb
export PATH=$work/bin:$PATH
pids=()
fail() {
    echo "FAIL: $*"
    [ -f "$work/log" ] && { echo "--- program output ---"; cat "$work/log"; }
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
    exit 1
}
window_named() { xdotool search --name "$1" 2>/dev/null | head -n 1; }
main() { window_named '^Tervalon  v2\.1$'; }
editor() { window_named '^Safe Sites List$'; }
state() { xprop -id "$1" WM_STATE 2>/dev/null | awk '/window state:/{print $3}'; }
is_normal() { [ -n "$1" ] && [ "$(state "$1")" = Normal ] && xwininfo -id "$1" | grep -q IsViewable; }
is_iconic() { [ -n "$1" ] && [ "$(state "$1")" = Iconic ]; }
is_unmapped() { [ -n "$1" ] && xwininfo -id "$1" | grep -q IsUnMapped && [ -z "$(state "$1")" ]; }
in_taskbar() { ! xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR; }
gone() { [ -z "$(window_named "$1")" ] || ! xwininfo -id "$(window_named "$1")" | grep -q IsViewable; }
running() { kill -0 "$pid" 2>/dev/null; }
ended() { ! running; }
# The panel lays its icons out again when one comes or goes.
icon_settled() { wait_for 20 eval 'has_icon && steady "$(icon_window)"' || fail "the icon did not settle in the panel"; }
double_click_icon() {
    icon_settled
    read -r x y < <(icon_spot)
    xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
}
menu_closed() { ! menu_shown; }
choose_from_menu() {  # choose_from_menu <keys...>: right click on the icon, then the keys
    icon_settled
    read -r x y < <(icon_spot)
    xdotool mousemove "$x" "$y" click 3
    wait_for 20 menu_shown || fail "a right click on the icon opened no menu"
    xdotool key "$@"
}
# Where a window stands and how big it is; a window just mapped or restored
# may still be placed and sized by the window manager.
geometry() { xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left [XY]|Width|Height/{printf "%s ", $NF}'; }
steady() { local a; a=$(geometry "$1"); sleep 0.2; [ -n "$a" ] && [ "$a" = "$(geometry "$1")" ]; }
click_at() {  # click_at <window> <left twips> <top twips> <width twips> <height twips>
    wait_for 20 steady "$1" || fail "window $1 did not settle"
    xdotool mousemove --window "$1" $(( ($2 + $4 / 2) / 15 )) $(( ($3 + $5 / 2) / 15 )) click 1
}
# The last stacked of two windows is the upper one.
above() { xprop -root _NET_CLIENT_LIST_STACKING | tr -d ',' | awk -v a="$1" -v b="$2" '{for(i=1;i<=NF;i++){if($i+0==a+0)pa=i; if($i+0==b+0)pb=i}} END{exit !(pa>pb)}'; }

start_window_manager || fail "openbox did not start"
pids+=("$E2E_WM_PID")

# --- no notification area ---
"$work/prog/tervalon" >"$work/log" 2>&1 &
pid=$!
pids+=($pid)
wait_for 30 eval 'is_iconic "$(main)"' || fail "HideOnStart without a notification area: the window is not there minimised"
in_taskbar "$(main)" || fail "the minimised window is not in the taskbar"
timeout 30 "$work/prog/tervalon" || fail "the second start ended with status $?"
wait_for 20 eval 'is_normal "$(main)"' || fail "a second start did not bring the window forward"
running || fail "the first instance ended"
echo "no notification area: started minimised, in the taskbar; a second start brings it forward"

m=$(main)
click_at "$m" 2900 2880 1095 375   # "Continue"
wait_for 20 is_iconic "$m" || fail "Continue did not minimise the window"
xdotool windowactivate "$m" 2>/dev/null
wait_for 20 is_normal "$m" || fail "the window manager could not restore the window"
xdotool windowactivate --sync "$m" key alt+F4   # openbox's close
wait_for 20 is_iconic "$m" || fail "the close box did not minimise the window"
running || fail "the close box ended the program"
echo "no notification area: Continue and the close box minimise"

# --- a notification area appears ---
start_panel --edge top --align right --widthtype request --height 24 || fail "trayer did not start"
pids+=("$E2E_PANEL_PID")
wait_for 30 has_icon || fail "the icon did not appear when the notification area did"
wait_for 20 is_unmapped "$m" || fail "the window minimised in place of a hide was not hidden once the icon appeared"
echo "notification area appeared: icon shown, window hidden"

double_click_icon
wait_for 20 is_normal "$m" || fail "a double click on the icon did not show the window"
xdotool windowminimize "$m"
wait_for 20 is_iconic "$m" || fail "the window manager did not minimise the window"
double_click_icon
wait_for 20 is_normal "$m" || fail "a double click on the icon did not restore the minimised window"
xdotool windowminimize "$m"
wait_for 20 is_iconic "$m" || fail "the window manager did not minimise the window"
choose_from_menu Down Return   # "Show Options"
wait_for 20 is_normal "$m" || fail "Show Options did not restore the minimised window"
echo "a minimised window comes back with a double click and with Show Options"

# --- Enter on the focused button ---
click_at "$m" 120 2880 1095 375   # "Safe Sites"
wait_for 20 eval 'is_normal "$(editor)"' || fail "Safe Sites did not open the editor"
e=$(editor)
xdotool windowactivate --sync "$e" key Tab Tab Tab Return   # the list, Add URL, Delete URL, Close List
wait_for 20 gone '^Safe Sites List$' || fail "Enter on the focused Close List did not close the editor"
echo "Enter presses the focused button"

# --- the icon while the editor is open ---
click_at "$m" 120 2880 1095 375   # "Safe Sites"
wait_for 20 eval 'is_normal "$(editor)"' || fail "Safe Sites did not open the editor"
e=$(editor)
click_at "$e" 120 3000 1575 375   # "Add URL"
wait_for 20 eval 'is_normal "$(window_named "^Safe List$")"' || fail "Add URL did not ask for an address"
xdotool windowactivate --sync "$(window_named '^Safe List$')" type --delay 20 'http://kept.example'
xdotool key Return
wait_for 20 gone '^Safe List$' || fail "the input box did not close"
xdotool windowminimize "$e"
wait_for 20 is_iconic "$e" || fail "the window manager did not minimise the editor"
double_click_icon
wait_for 20 is_normal "$m" || fail "a double click on the icon did not bring the main window back"
wait_for 20 is_normal "$e" || fail "the editor did not come back with the main window"
wait_for 20 above "$e" "$m" || fail "the editor is not over the main window"
echo "while the editor is open, a double click on the icon brings both back, the editor on top"

choose_from_menu Down Down Down Return   # "Help & Website"
wait_for 20 test -s "$work/opened" || fail "Help & Website opened nothing"
[ "$(cat "$work/opened")" = "file://$work/share/tervalon/help/index.html" ] ||
    fail "Help & Website opened $(cat "$work/opened")"
wait_for 20 menu_closed || fail "the menu stayed open"
echo "Help & Website opens the help page beside the program"

choose_from_menu Up Return   # "Exit"
wait_for 30 ended || fail "Exit from the icon's menu did not end the program while the editor was open"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status after Exit"
tr -d '\r' <"$work/prog/tervalon.ini" | grep -qx '0=http://kept.example' ||
    fail "what was added in the editor was not saved: $(cat "$work/prog/tervalon.ini")"
for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
echo "PASS: no notification area, icon appearing, minimise and restore, Enter, the icon during a dialog, help, Exit"
INSIDE
chmod +x "$work/inside.sh"
timeout 600 xvfb-run -a -s "-screen 0 1024x768x24" "$work/inside.sh" "$work"
