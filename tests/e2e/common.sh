# Helpers of the end-to-end scripts, sourced by them (and by the parts they
# run inside a virtual display, through $E2E_COMMON).
# shellcheck shell=bash

E2E_COMMON=${E2E_COMMON:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/common.sh}
export E2E_COMMON

# need_tools <tool...>: skips the script (status 0) when one is missing.
need_tools() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "SKIP: $tool is not installed"
            exit 0
        fi
    done
}

# wait_for <seconds> <command...>: until the command succeeds, or the time is
# up (status 1). Nothing ever waits a fixed time for something to happen.
wait_for() {
    local end=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.1
    done
}

# The notification area (trayer) and the program's icon embedded in it.
panel_up() { xwininfo -root -tree | grep -q '"panel": ("panel" "trayer")'; }
icon_window() {
    xwininfo -root -tree |
        awk '/"panel": \("panel" "trayer"\)/{p=1} p && /"tervalon": \("tervalon" "tervalon"\)/{print $1; exit}'
}
has_icon() { [ -n "$(icon_window)" ]; }
icon_gone() { ! has_icon; }
icon_spot() {  # the middle of the icon, in screen pixels
    xwininfo -id "$(icon_window)" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x+11, y+11}'
}

# A shown window of the program other than its forms and its icon, at least
# <min> and less than <max> pixels tall: the icon's menu, or a tip.
shown_extra_window() {
    local min=$1 max=$2 w icon height
    icon=$(($(icon_window)))
    for w in $(xdotool search --onlyvisible --class tervalon 2>/dev/null); do
        [ "$w" -eq "$icon" ] && continue
        case "$(xdotool getwindowname "$w")" in "Tervalon  v2.1" | "Safe Sites List" | "Safe List") continue ;; esac
        height=$(xwininfo -id "$w" | awk '/Height:/{print $2}')
        [ "$height" -ge "$min" ] && [ "$height" -lt "$max" ] && return 0
    done
    return 1
}
menu_shown() { shown_extra_window 80 10000; }
tip_shown() { shown_extra_window 1 40; }
