# Helpers of the end-to-end scripts, sourced by them (and by the parts they
# run inside a virtual display, through $E2E_COMMON).
# shellcheck shell=bash

E2E_LIB=${E2E_LIB:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)}
E2E_COMMON=${E2E_COMMON:-$E2E_LIB/common.sh}
export E2E_LIB E2E_COMMON
# The Python of the tests and benchmarks imports these helpers as `lib`; no
# caches are written into the source tree.
export PYTHONPATH="${E2E_LIB%/*}${PYTHONPATH:+:$PYTHONPATH}" PYTHONDONTWRITEBYTECODE=1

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

# e2e_workspace: a folder of the run's own in $work; when the script ends,
# every process started with `tracked` ends (newest first, so a display goes
# last; each with what it started, as each runs in a session of its own) and
# the folder goes. $E2E_AT_EXIT, when set, is run before the folder goes.
E2E_PIDS=()
e2e_workspace() {
    work=$(mktemp -d)
    trap e2e_cleanup EXIT
}
# tracked <command...>: in the background, in a session of its own ($! is
# its pid); redirections given to tracked apply to the command.
tracked() {
    setsid "$@" &
    E2E_PIDS+=($!)
}
# track <pid...>: a process started otherwise that must end with the run.
track() { E2E_PIDS+=("$@"); }
e2e_stop_all() {
    local i p
    for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
        kill -TERM -- "-${E2E_PIDS[i]}" "${E2E_PIDS[i]}" 2>/dev/null
    done
    wait_for 2 e2e_none_left
    for p in "${E2E_PIDS[@]}"; do kill -KILL -- "-$p" "$p" 2>/dev/null; done
    wait 2>/dev/null
    E2E_PIDS=()
}
e2e_none_left() {
    local p
    for p in "${E2E_PIDS[@]}"; do kill -0 "$p" 2>/dev/null && return 1; done
    return 0
}
e2e_cleanup() {
    e2e_stop_all
    [ -z "${E2E_AT_EXIT:-}" ] || eval "$E2E_AT_EXIT"
    [ -z "${work:-}" ] || rm -rf "$work"
}

# Wine: wine64 and wineserver from $TERVALON_WINE64 and $TERVALON_WINESERVER,
# else from /usr/lib/wine; $wine64 runs that wine64 through lib/wine64, which
# turns address randomization off for it. wine_prefix <folder> [more DLL
# overrides] makes a prefix of the run's own there and exports WINEPREFIX
# (quiet, without Mono and Gecko); with e2e_workspace, its wineserver ends
# with the run.
export TERVALON_WINE64_BINARY=${TERVALON_WINE64_BINARY:-${TERVALON_WINE64:-/usr/lib/wine/wine64}}
wine64=$E2E_LIB/wine64
wineserver=${TERVALON_WINESERVER:-/usr/lib/wine/wineserver}
wine_present() { [ -x "$TERVALON_WINE64_BINARY" ] && [ -x "$wineserver" ]; }
wine_prefix() {
    export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=${2:+;$2}"
    E2E_AT_EXIT='"$wineserver" -k 2>/dev/null'
    local start=$SECONDS
    env -u DISPLAY "$wine64" wineboot -i </dev/null >/dev/null 2>&1
    "$wineserver" -w
    # Wine looks for the fonts it ships (MS Sans Serif, the forms' font,
    # among them) in the prefix's Fonts folder.
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    echo "Wine prefix made in $((SECONDS - start)) s"
}

windows_path() { "$wine64" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
unix_path() { "$wine64" winepath -u "$1" 2>/dev/null | tr -d '\r'; }

# The program's main window, shown; a click on a control of a form, at a
# spot given in twips of its client area (Wine's window under a window
# manager is the client area).
main_window() { xdotool search --onlyvisible --name '^Tervalon  v2\.1$' 2>/dev/null | head -n 1; }
main_shown() { [ -n "$(main_window)" ]; }
click_at() { xdotool mousemove --window "$1" $(($2 / 15)) $(($3 / 15)) click 1; }

# serve_pages <folder> <port file> [report file]: the folder's files on
# loopback (see page_server.py); returns once the port is known, in $site.
serve_pages() {
    tracked python3 "$E2E_LIB/page_server.py" "$@" >/dev/null 2>&1
    wait_for 10 test -s "$2" || return 1
    site="http://127.0.0.1:$(cat "$2")"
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

# The window manager (openbox) and the notification area (trayer), started
# one after the other: a trayer started while openbox is still taking over
# the screen sometimes never maps its panel, and a panel that is not mapped
# takes no icons. A panel that has not mapped after a while is started
# again, and so is an openbox that ended before it took the screen over
# (what it said is shown). Both return once what they started is up, or fail.
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wm_up_or_ended() { wm_ready || ! kill -0 "$E2E_WM_PID" 2>/dev/null; }
start_window_manager() {  # sets E2E_WM_PID
    local attempt log
    log=$(mktemp /tmp/tervalon-openbox-XXXXXX)
    for attempt in 1 2 3; do
        openbox >"$log" 2>&1 &
        E2E_WM_PID=$!
        wait_for 30 wm_up_or_ended
        if wm_ready; then
            rm -f "$log"
            return 0
        fi
        if kill -0 "$E2E_WM_PID" 2>/dev/null; then
            echo "openbox did not take the screen over in 30 s: $(head -c 500 "$log")" >&2
            break
        fi
        wait "$E2E_WM_PID" 2>/dev/null
        echo "openbox ended before it was up (attempt $attempt): $(head -c 500 "$log")" >&2
    done
    rm -f "$log"
    return 1
}
panel_window() { xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/{print $1; exit}'; }
panel_up() {
    local panel
    panel=$(panel_window)
    [ -n "$panel" ] && xwininfo -id "$panel" 2>/dev/null | grep -q 'Map State: IsViewable'
}
start_panel() {  # start_panel <trayer options...>: sets E2E_PANEL_PID
    local attempt
    for attempt in 1 2 3 4 5; do
        trayer "$@" >/dev/null 2>&1 &
        E2E_PANEL_PID=$!
        wait_for 10 panel_up && return 0
        echo "trayer did not map its panel (attempt $attempt); starting it again" >&2
        kill "$E2E_PANEL_PID" 2>/dev/null
        wait "$E2E_PANEL_PID" 2>/dev/null
    done
    return 1
}

# The program's icon embedded in the panel.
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
