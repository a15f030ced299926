#!/usr/bin/env bash
# Hostile peers against the real program, measured by hand (not part of ctest):
# the program runs with blocking on and watches a "browser" whose DevTools
# endpoint is a hostile peer, or has a FIFO in place of its DevToolsActivePort,
# or has its instance socket dripped into. Meanwhile a probe asks the program
# what a later instance asks, every 100 ms; the program's event loop answers
# it, so the longest answer time is the longest the window went unanswered.
# Printed per attack: that longest time (and the median answer), how much the
# program's peak memory rose above its resident memory before the attack, and
# when the program dropped the connection (if it did).
#   attack_bench.sh [build folder] [another build folder, e.g. an older one, run side by side]
# ATTACK_BENCH_SECONDS sets how long each attack runs, ATTACK_BENCH_CASES which
# of them run (the names in `labels` below).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
seconds=${ATTACK_BENCH_SECONDS:-6}
export ATTACK_BENCH_SECONDS=$seconds  # the pop-up flood lasts as long
cases=${ATTACK_BENCH_CASES:-small binary endless masked targets popups fifo drip}
builds=("$(cd "${1:-$here/../build}" && pwd)")
[ $# -ge 2 ] && builds+=("$(cd "$2" && pwd)")
for b in "${builds[@]}"; do [ -x "$b/tervalon" ] || { echo "no $b/tervalon: build first"; exit 1; }; done

source "$here/../tests/e2e/lib/common.sh"
tools() { python3 "$here/attack_tools.py" "$@"; }
e2e_workspace

# run_case <build> <attack>: one fresh program under one attack.
run_case() {
    local build=$1 attack=$2 run
    run=$(mktemp -d "$work/run.XXXXXX")
    mkdir -p "$run/home" "$run/config/Tervalon" "$run/runtime" "$run/browser"
    chmod 700 "$run/runtime"
    printf '[Browsers]\n%s\n' "$run/browser" >"$run/config/Tervalon/browsers.ini"
    local socket=$run/runtime/Tervalon/instance.sock peer=
    case $attack in
    fifo) mkfifo "$run/browser/DevToolsActivePort" ;;
    drip) ;;
    *)
        tracked python3 "$here/attack_tools.py" peer "$attack" "$run/browser/DevToolsActivePort" "$run/peer.log"
        peer=$!
        disown "$peer"
        wait_for 5 test -s "$run/browser/DevToolsActivePort" || { echo "$attack: the peer did not start"; return; }
        ;;
    esac
    HOME="$run/home" XDG_CONFIG_HOME="$run/config" XDG_RUNTIME_DIR="$run/runtime" QT_QPA_PLATFORM=offscreen \
        tracked "$build/tervalon" >"$run/tervalon.log" 2>&1
    local program=$!
    disown "$program"
    wait_for 10 test -S "$socket" || { echo "$attack: the program did not start"; return; }
    local before
    before=$(tools memory "$program" | cut -d' ' -f1)
    [ -n "$peer" ] && wait_for 5 grep -q started "$run/peer.log"
    if [ "$attack" = drip ]; then
        tracked python3 "$here/attack_tools.py" drip "$socket" "$seconds"
        disown $!
    fi
    local answers peak dropped=-
    answers=$(tools probe "$socket" "$seconds")
    peak=$(tools memory "$program" 2>/dev/null | cut -d' ' -f2)
    if [ -n "$peer" ] && grep -q gone "$run/peer.log"; then
        dropped=$(awk '/^gone/ {printf "%.0f ms, after %.1f MB", $2 * 1000, $3 / 1048576}' "$run/peer.log")
    fi
    # A program stuck on a FIFO serves no signal either.
    kill -TERM "$program" 2>/dev/null
    wait_for 2 bash -c "! kill -0 $program 2>/dev/null" || kill -9 "$program" 2>/dev/null
    [ -n "$peer" ] && kill -9 "$peer" 2>/dev/null
    [ -n "$peer" ] && [ -n "${ATTACK_BENCH_VERBOSE:-}" ] && cat "$run/peer.log" >&2
    read -r longest median <<<"$answers"
    printf '  %-34s %10s %10s %12s   %s\n' "${labels[$attack]}" "$longest" "$median" \
        "$(( (${peak:-0} - ${before:-0}) / 1024 ))" "$dropped"
}

declare -A labels=(
    [small]="small messages, a flood" [binary]="binary frames, a flood" [endless]="a message that never ends"
    [masked]="a masked frame" [targets]="50,000 pages ended at once" [popups]="100,000 new pop-ups a second"
    [fifo]="a FIFO as DevToolsActivePort"
    [drip]="instance socket: dripped, silent"
)
echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (shared; figures are noisy)"
echo "== each attack runs ${seconds} s; answer times in ms; memory: peak minus resident before, MB"
for build in "${builds[@]}"; do
    echo "$build/tervalon:"
    printf '  %-34s %10s %10s %12s   %s\n' attack longest median "memory" "connection dropped"
    for attack in $cases; do run_case "$build" "$attack"; done
done
