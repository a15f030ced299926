#!/usr/bin/env bash
# Pop-up blocking in a real browser, measured by hand (not part of ctest):
#   1. pop-up lifetime over 50 pop-ups (POPUP_BENCH_POPUPS) opened at random moments of the 400 ms
#      scan period, with the real tervalon running: from window.open until
#      the browser reports the pop-up's end (its target destroyed, as seen
#      on the DevTools endpoint), and, a little later, until its opener sees
#      it closed (WindowProxy.closed);
#   2. idle cost with 20 tabs open and blocking on, over 60 s: the program's
#      own CPU, and the browser's CPU with and without the program;
#   3. one scan with 100 open pages (bench/popup_scan_bench.cpp).
# Every figure is printed as a median; the machine's other load shows in them.
#   popup_bench.sh [build folder]   (default: build)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd) || exit 1
exe=$build/tervalon
chromium=/usr/bin/chromium
idle_seconds=${POPUP_BENCH_IDLE_SECONDS:-60}
popups=${POPUP_BENCH_POPUPS:-50}  # more give a steadier median
[ -x "$exe" ] || { echo "no $exe: build first"; exit 1; }
[ -x "$chromium" ] || { echo "no $chromium"; exit 1; }

source "$here/../tests/e2e/lib/common.sh"
tools() { python3 "$here/popup_tools.py" "$@"; }
devtools() { python3 "$E2E_LIB/devtools.py" "$@"; }
e2e_workspace
title_of() { devtools list "$devport" | awk -F'\t' -v u="$site/$1" '$2 == u {print $3}'; }
ticks=$(getconf CLK_TCK)
percent() {  # percent <ticks> <seconds>: share of one core
    python3 -c "import sys; print('%.3f' % (100.0 * int(sys.argv[1]) / int(sys.argv[3]) / float(sys.argv[2])))" \
        "$1" "$2" "$ticks"
}

mkdir -p "$work/prog" "$work/home" "$work/config/Tervalon" "$work/run" "$work/site" "$work/profile"
chmod 700 "$work/run"
printf '<!doctype html><title>page</title><p>page</p>\n' >"$work/site/page.html"
cat >"$work/site/lifetime.html" <<'HTML'
<!doctype html><title>running</title>
<script>
// Opens pop-ups one after another, each at a random moment, and times each
// from window.open until its opener sees it closed. Also gives when each was
// opened (wall clock, as offsets from the first), so that the moment the
// browser reports its end can be matched to it by its address.
const sleep = ms => new Promise(r => setTimeout(r, ms));
(async () => {
  const n = Number(new URLSearchParams(location.search).get('n') || 50);
  const times = [], opened = [];
  let first = 0;
  for (let i = 0; i < n; ++i) {
    await sleep(100 + Math.random() * 400);
    const wall = Date.now();
    if (i === 0) first = wall;
    const start = performance.now();
    const w = window.open('/page.html?n=' + n + '&popup=' + i, '', 'width=300,height=200');
    if (!w) { document.title = 'failed: window.open refused'; return; }
    while (!w.closed && performance.now() - start < 5000) await sleep(2);
    if (!w.closed) { document.title = 'failed: pop-up ' + i + ' not closed'; return; }
    times.push(Math.round(performance.now() - start));
    opened.push(wall - first);
  }
  document.title = 'done ' + times.join(',') + ' ' + first + ' ' + opened.join(',');
})();
</script>
HTML

serve_pages "$work/site" "$work/site.port" || { echo "page server did not start"; exit 1; }

tracked "$chromium" --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --disable-popup-blocking \
    --remote-debugging-port=0 --user-data-dir="$work/profile" about:blank >/dev/null 2>&1
browser=$!
wait_for 30 test -s "$work/profile/DevToolsActivePort" || { echo "no DevTools endpoint"; exit 1; }
devport=$(head -n 1 "$work/profile/DevToolsActivePort")
wait_for 10 devtools list "$devport" || { echo "the endpoint does not answer"; exit 1; }

echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (shared; figures are noisy)"
echo "== $(chromium --version 2>/dev/null | tail -n 1)"

# --- 2a. idle, 20 tabs, no program ---
for i in $(seq 1 20); do devtools new "$devport" "$site/page.html?tab=$i"; done
sleep 30  # new tabs keep the browser busy for a while; measure it settled
b0=$(tools cpu "$browser")
sleep "$idle_seconds"
b1=$(tools cpu "$browser")
browser_alone=$((b1 - b0))

# --- the program, watching this browser ---
cp "$exe" "$work/prog/tervalon"
printf '[Browsers]\n%s\n' "$work/profile" >"$work/config/Tervalon/browsers.ini"
HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
    tracked "$work/prog/tervalon" >"$work/tervalon.log" 2>&1
tervalon=$!

# --- 1. pop-up lifetime ---
tracked python3 "$here/popup_tools.py" watch "$devport" "$work/ends.log"
watcher=$!
# Two pop-ups first, so the program is connected before anything is timed.
devtools new "$devport" "$site/lifetime.html?n=2"
wait_for 30 bash -c "python3 '$E2E_LIB/devtools.py' list '$devport' | grep -q 'lifetime.html?n=2.*done'" ||
    { echo "the program did not close the warm-up pop-ups"; exit 1; }
devtools new "$devport" "$site/lifetime.html?n=$popups"
wait_for $((popups * 24 / 10 + 1)) bash -c "python3 '$E2E_LIB/devtools.py' list '$devport' | grep 'lifetime.html?n=$popups' | grep -qv 'running'"
result=$(title_of "lifetime.html?n=$popups")
case $result in
done\ *)
    read -r _ opener_times first opened <<<"$result"
    ends=$(echo "$opened" | tools ends "$work/ends.log" "$site/page.html?n=$popups&popup=" "$first")
    echo "pop-up lifetime, ms, from window.open to the pop-up's end (target median <= 250, p95 <= 450):"
    echo "  $(echo "$ends" | tools stats)"
    echo "  until its opener sees it closed: $(echo "$opener_times" | tools stats)"
    ;;
*) echo "pop-up lifetime: $result" ;;
esac
kill "$watcher" 2>/dev/null
# Back to the 20 tabs.
devtools list "$devport" | awk -F'\t' '$2 !~ /tab=/ {print $1}' | while read -r id; do devtools close "$devport" "$id"; done

# --- 2b. idle, 20 tabs, the program running ---
sleep 5
t0=$(tools cpu "$tervalon")
b0=$(tools cpu "$browser")
sleep "$idle_seconds"
t1=$(tools cpu "$tervalon")
b1=$(tools cpu "$browser")
browser_with=$((b1 - b0))
echo "idle over ${idle_seconds} s with $(devtools list "$devport" | wc -l) tabs open:"
echo "  tervalon's own CPU: $(percent $((t1 - t0)) "$idle_seconds") % of one core (target <= 0.5)"
echo "  browser CPU without tervalon: $(percent "$browser_alone" "$idle_seconds") %, with: $(percent "$browser_with" "$idle_seconds") %"
echo "  browser's extra CPU: $(percent $((browser_with - browser_alone)) "$idle_seconds") % of one core (target <= 1)"

kill -TERM "$tervalon"
wait "$tervalon"
echo "tervalon exit status after SIGTERM: $?"

# --- 3. one scan with 100 open pages ---
if [ -x "$build/bench/popup_scan_bench" ]; then
    echo "one scan with 100 open pages (target <= 5 ms):"
    "$build/bench/popup_scan_bench" --benchmark_filter=BM_ScanOfHundredPages 2>/dev/null | grep -E '_(median|mean|stddev)|pages'
else
    echo "one scan with 100 open pages: build bench/popup_scan_bench first"
fi
