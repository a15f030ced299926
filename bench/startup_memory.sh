#!/usr/bin/env bash
# Start-up time and peak memory of tervalon against a bare Qt Widgets program.
#
#   bench/startup_memory.sh [BUILD_DIR] [RUNS]     (defaults: build, 15)
#
# Needs the targets tervalon, bare_qt and startup_probe in BUILD_DIR. Runs on
# a private X server (xvfb-run) unless DISPLAY is already set: a real X server
# is needed, because the ready mark is a real window being mapped.
#
# Both programs are measured the same way, by startup_probe: start-up is the
# time from fork until the program maps its top-level window with its title
# ("Tervalon  v2.1" and "Bare Qt"), seen through X MapNotify events; memory is
# VmHWM (peak resident set) from /proc/PID/status after 2 s idle. Each run gets
# a fresh empty HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR, so
# tervalon starts with its defaults (window shown, blocking on) and does not
# meet another running instance. The two programs run alternately, after one
# unmeasured warm-up start each. Prints the medians and tervalon/bare ratios.
set -euo pipefail

build=${1:-build}
runs=${2:-15}
idle_ms=2000
timeout_ms=30000

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$build" "$runs"
fi

build=$(cd "$build" && pwd)
for f in tervalon bench/bare_qt bench/startup_probe; do
  [ -x "$build/$f" ] || { echo "missing $build/$f (build it first)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

title_of() { if [ "$1" = tervalon ]; then printf 'Tervalon  v2.1'; else printf 'Bare Qt'; fi; }
path_of() { if [ "$1" = tervalon ]; then printf '%s' "$build/tervalon"; else printf '%s' "$build/bench/bare_qt"; fi; }

# One measured start; prints "startup_ms=.. hwm_kb=.. rss_kb=..".
measure() {
  local name=$1 run=$2 dir
  dir="$work/$name-$run"
  mkdir -p "$dir/home" "$dir/config" "$dir/cache" "$dir/runtime"
  chmod 700 "$dir/runtime"
  env HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/runtime" \
    QT_QPA_PLATFORM=xcb "$build/bench/startup_probe" "$(title_of "$name")" "$idle_ms" "$timeout_ms" \
    "$(path_of "$name")" 2>>"$work/stderr.log"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }

measure tervalon warmup >/dev/null || true
measure bare warmup >/dev/null || true

: >"$work/tervalon.txt"
: >"$work/bare.txt"
for ((i = 1; i <= runs; i++)); do
  for name in tervalon bare; do
    if line=$(measure "$name" "$i"); then
      echo "$line" >>"$work/$name.txt"
      printf '%-8s run %2d: %s\n' "$name" "$i" "$line"
    else
      printf '%-8s run %2d: no window seen\n' "$name" "$i"
    fi
  done
done

report() {
  local what=$1 unit=$2 t b
  t=$(field "$what" <"$work/tervalon.txt" | median)
  b=$(field "$what" <"$work/bare.txt" | median)
  awk -v w="$what" -v u="$unit" -v t="$t" -v b="$b" 'BEGIN {
    r = (t == "nan" || b == "nan" || b == 0) ? "n/a" : sprintf("%.2fx", t / b)
    printf "%-10s tervalon %8s %s   bare %8s %s   ratio %s\n", w, t, u, b, u, r }'
}
echo
echo "medians of $(wc -l <"$work/tervalon.txt") tervalon and $(wc -l <"$work/bare.txt") bare runs (of $runs each):"
report startup_ms ms
report hwm_kb kB
report rss_kb kB
if [ -s "$work/stderr.log" ]; then
  echo
  echo "messages from the programs (first lines):"
  sort "$work/stderr.log" | uniq -c | sort -rn | head -5
fi
