#!/usr/bin/env bash
# End to end, as a user would: the notification icon in a real notification
# area (trayer on a virtual X display), its menu, switching blocking off, a
# double click that shows the window, a second instance that hands over and
# ends without writing anything, and "Exit" from the menu.
#   tray_and_instance.sh <path of the tervalon executable>
set -uo pipefail

exe=${1:?usage: tray_and_instance.sh <tervalon executable>}
source "$(dirname "$0")/lib/common.sh"
need_tools xvfb-run xdotool trayer xwininfo import convert

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prog" "$work/home" "$work/config" "$work/run"
chmod 700 "$work/run"
cp "$exe" "$work/prog/tervalon"
# A safe site, so the program has a settings file whose bytes can be compared.
printf '[SafeSites]\r\n0=http://safe.example\r\n' >"$work/prog/tervalon.ini"

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
source "$E2E_COMMON"
work=$1
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb
fail() { echo "FAIL: $*"; kill -9 "${pid:-0}" "${tray:-0}" 2>/dev/null; exit 1; }
visible_main() { xdotool search --onlyvisible --name '^Tervalon  v2\.1$' | grep -q .; }
# Hovers the icon until its tip shows. A tip waits for the pointer to move
# over the icon and then rest; one warp onto it is not always enough, so the
# pointer moves by a pixel whenever a second has passed without a tip.
hover_shows_tip() {
    tip_shown && return 0
    local now
    now=$(date +%s%N)
    if [ $(( now - nudged )) -gt 1000000000 ]; then
        nudge=$(( 1 - nudge ))
        xdotool mousemove "$(( x + nudge ))" "$(( y + nudge ))"
        nudged=$now
    fi
    return 1
}
tip_image() {  # hover the icon and keep a picture of the tip that appears
    read -r x y < <(icon_spot)
    xdotool mousemove 0 300
    wait_for 20 eval '! tip_shown' || fail "a tip stayed shown away from the icon"
    nudge=0 nudged=0
    wait_for 30 hover_shows_tip || fail "no tip over the icon"
    import -window root -crop 160x40+$((x-120))+$((y+10)) "$1"
}

start_panel --edge top --align right --widthtype request --height 24 || fail "trayer did not start"
tray=$E2E_PANEL_PID
"$work/prog/tervalon" &
pid=$!
wait_for 30 has_icon || fail "no icon in the notification area"
wait_for 30 visible_main || fail "main window not shown"
echo "icon shown"

tip_image "$work/tip-on.png"
read -r x y < <(icon_spot)
xdotool mousemove "$x" "$y" click 3
wait_for 20 menu_shown || fail "right click opened no menu"
echo "menu open"
xdotool key Down Down Return   # the second item: "Disable"
tip_image "$work/tip-off.png"
if [ "$(compare -metric AE "$work/tip-on.png" "$work/tip-off.png" null: 2>&1)" = "0" ]; then
    fail "the tip did not change after Disable"
fi
echo "blocking switched off, tip changed"

# "Continue" hides the window; a double click on the icon shows it again.
main=$(xdotool search --onlyvisible --name '^Tervalon  v2\.1$' | head -n 1)
xdotool mousemove --window "$main" 229 204 click 1   # "Continue" (2900, 2880 twips; 1095 x 375)
wait_for 20 bash -c '! xdotool search --onlyvisible --name "^Tervalon  v2\.1$" | grep -q .' || fail "window still shown"
read -r x y < <(icon_spot)
xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
wait_for 20 visible_main || fail "double click did not show the window"
echo "double click shows the window"

sums() { find "$work/prog/tervalon.ini" "$work/config" "$work/home" -type f -print0 | sort -z | xargs -0 md5sum; }
before_files=$(sums)
start=$(date +%s%N)
timeout 30 "$work/prog/tervalon"
status=$?
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
# How fast it hands over is measured by bench/second_instance.sh; the
# timeout above only catches a hang.
[ "$status" -eq 0 ] || fail "second instance exit status $status"
[ "$(sums)" = "$before_files" ] || fail "the second instance wrote files"
[ "$(xwininfo -root -tree | grep -c '"tervalon": ("tervalon" "tervalon")  22x22')" -le 1 ] || fail "a second icon"
kill -0 "$pid" || fail "the first instance ended"
echo "second instance ended after ${elapsed} ms, nothing written"

read -r x y < <(icon_spot)
xdotool mousemove "$x" "$y" click 3
wait_for 20 menu_shown || fail "right click opened no menu"
xdotool key Up Return   # the last item: "Exit"
wait_for 20 eval '! kill -0 "$pid"' || fail "Exit did not end the program"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status after Exit"
wait_for 20 icon_gone || fail "the icon is still there"
kill "$tray" 2>/dev/null
echo "PASS: tray icon, menu, switch, double click, second instance and Exit"
INSIDE
chmod +x "$work/inside.sh"
xvfb-run -a -s "-screen 0 1024x768x24" "$work/inside.sh" "$work"
