#!/usr/bin/env bash
# The real program killed (SIGKILL) at random moments while it saves its
# safe sites at exit: tervalon.ini is always the old file or the new one,
# whole, never a mix or a part.
#   kill_while_saving.sh <path of the tervalon executable> [rounds]
set -uo pipefail
source "$(dirname "$0")/lib/common.sh"

exe=${1:?usage: kill_while_saving.sh <tervalon executable> [rounds]}
rounds=${2:-25}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prog" "$work/home" "$work/config" "$work/run"
chmod 700 "$work/run"
cp "$exe" "$work/prog/tervalon"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen

# The old file has keys the program does not write, so old and new differ in
# every line; the new one is what a whole save makes of it.
old=$work/old.ini
new=$work/new.ini
{
    printf '[Other]\r\nkeep=me\r\n[SafeSites]\r\n'
    for i in $(seq 1 20000); do printf 'site%d=http://site-%d.example/path/%d\r\n' "$i" "$i" "$i"; done
} >"$old"
{
    printf '[Other]\r\nkeep=me\r\n[SafeSites]\r\n'
    for i in $(seq 1 20000); do printf '%d=http://site-%d.example/path/%d\r\n' "$((i - 1))" "$i" "$i"; done
} >"$new"

# Whether the program catches SIGTERM yet: from then on a SIGTERM is handled
# by its event loop, which runs only once the start (the list's load) is over.
catches_term() {
    local mask
    mask=$(awk '/^SigCgt:/{print $2}' "/proc/$1/status" 2>/dev/null) || return 1
    [ -n "$mask" ] && [ $(( (0x$mask >> 14) & 1 )) -eq 1 ]
}
# Whether it has settled in its event loop: it used less than 50 ms of CPU in
# the last half second (loading the list keeps it busy).
settled() {
    local now ticks
    now=$(date +%s%N)
    ticks=$(awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null) || return 1
    if [ -z "${window_start:-}" ] || [ $(( ticks - window_ticks )) -ge 5 ]; then
        window_start=$now window_ticks=$ticks
        return 1
    fi
    [ $(( now - window_start )) -ge 500000000 ]
}

saw_old=0 saw_new=0
for round in $(seq 1 "$rounds"); do
    cp "$old" "$work/prog/tervalon.ini"
    rm -rf "$work/config/Tervalon"
    "$work/prog/tervalon" 2>/dev/null &
    pid=$!
    wait_for 60 catches_term "$pid" || { echo "FAIL: round $round: the program did not start"; exit 1; }
    window_start=
    wait_for 60 settled "$pid"      # started: the list is loaded (else the kill only comes earlier)
    kill -TERM "$pid"               # the save begins at once
    sleep "0.$(printf '%04d' $((RANDOM % 2000)))"   # 0 to 200 ms: cut short somewhere, or not
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    if cmp -s "$work/prog/tervalon.ini" "$old"; then
        saw_old=$((saw_old + 1))
    elif cmp -s "$work/prog/tervalon.ini" "$new"; then
        saw_new=$((saw_new + 1))
    else
        echo "FAIL: round $round left a file that is neither the old nor the new one"
        head -c 300 "$work/prog/tervalon.ini"
        exit 1
    fi
done
leftovers=$(find "$work/prog" -name '.tervalon.ini.*' | wc -l)
if [ "$leftovers" -gt 1 ]; then
    echo "FAIL: $leftovers temporary files left beside tervalon.ini"
    exit 1
fi
echo "PASS: $rounds kills while saving: old file $saw_old times, new file $saw_new times, never a mix"
