#!/usr/bin/env bash
# Two start-up figures of tervalon on a virtual X display with a notification
# area (trayer):
#   - start-up to icon shown: from exec until the program's icon window is
#     embedded in trayer's panel (a fresh HOME/XDG folders each run);
#   - second instance: from exec until a second start has handed over to the
#     running first instance and ended.
# Prints every run and the medians in milliseconds.
#
#   bench/second_instance.sh [BUILD_DIR] [RUNS]     (defaults: build, 21)
set -euo pipefail

build=${1:-build}
runs=${2:-21}

if [ -z "${TERVALON_BENCH_INSIDE:-}" ]; then
    for tool in xvfb-run trayer xwininfo; do
        command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
    done
    export TERVALON_BENCH_INSIDE=1
    exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$build" "$runs"
fi

build=$(cd "$build" && pwd)
source "$(dirname "$0")/../tests/e2e/lib/common.sh"
[ -x "$build/tervalon" ] || { echo "missing $build/tervalon (build it first)" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=xcb

now_us() { echo $(($(date +%s%N) / 1000)); }
median() { sort -n | awk '{v[NR]=$1} END{ if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2 }'; }
ms() { awk '{printf "%.1f\n", $1/1000}'; }

fresh_user() {  # fresh_user <dir>: HOME and XDG folders of a user who never ran the program
    mkdir -p "$1/home" "$1/config" "$1/run"
    chmod 700 "$1/run"
    export HOME=$1/home XDG_CONFIG_HOME=$1/config XDG_RUNTIME_DIR=$1/run
}
icon_window() {
    xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/{p=1} p && /"tervalon": \("tervalon" "tervalon"\)/{print $1; exit}'
}

start_panel --edge top --align right --widthtype request --height 24 || { echo "trayer did not start" >&2; exit 1; }
pids+=("$E2E_PANEL_PID")

# Start-up to icon shown. The first start of each run warms the page cache
# only once: the run before it already loaded the same files.
: >"$work/icon.txt"
for i in $(seq 0 "$runs"); do
    fresh_user "$work/u$i"
    start=$(now_us)
    "$build/tervalon" >/dev/null 2>&1 &
    pid=$!
    until [ -n "$(icon_window)" ]; do
        sleep 0.005
        kill -0 "$pid" 2>/dev/null || { echo "tervalon ended before its icon was shown" >&2; exit 1; }
    done
    elapsed=$(($(now_us) - start))
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    [ "$i" -eq 0 ] || echo "$elapsed" >>"$work/icon.txt"   # run 0 warms up
    while [ -n "$(icon_window)" ]; do sleep 0.05; done
done

# Second instance: a first instance runs (window shown) while later starts
# hand over to it and end.
fresh_user "$work/second"
"$build/tervalon" >/dev/null 2>&1 &
first=$!
pids+=($first)
until [ -n "$(icon_window)" ]; do sleep 0.05; done
sleep 0.5
: >"$work/second.txt"
for i in $(seq 0 "$runs"); do
    start=$(now_us)
    "$build/tervalon" >/dev/null 2>&1 || { echo "second instance failed" >&2; exit 1; }
    elapsed=$(($(now_us) - start))
    [ "$i" -eq 0 ] || echo "$elapsed" >>"$work/second.txt"
done
kill -0 "$first" || { echo "the first instance ended" >&2; exit 1; }

echo "start-up to icon shown (ms): $(ms <"$work/icon.txt" | tr '\n' ' ')"
echo "second instance (ms):        $(ms <"$work/second.txt" | tr '\n' ' ')"
echo "median start-up to icon shown: $(median <"$work/icon.txt" | ms) ms over $runs runs"
echo "median second instance:        $(median <"$work/second.txt" | ms) ms over $runs runs"
