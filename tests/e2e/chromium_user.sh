#!/usr/bin/env bash
# End to end, as a user would: the real program (offscreen, one safe site in
# its tervalon.ini) beside a headless Chromium whose DevTools endpoint is open,
# checked from the browser's side only. A page opens two pop-up windows, a
# pop-up on the safe site and a tab; the two pop-ups are closed and the rest
# stays open; the program still runs and SIGTERM ends it with status 0.
#   chromium_user.sh <path of the tervalon executable>
set -uo pipefail

exe=${1:?usage: chromium_user.sh <tervalon executable>}
chromium=/usr/bin/chromium
[ -x "$chromium" ] || { echo "SKIP: $chromium is not installed"; exit 0; }
[ -x "$exe" ] || { echo "SKIP: $exe is not built"; exit 0; }
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 0; }

source "$(dirname "$0")/lib/common.sh"
e2e_workspace
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/prog" "$work/home" "$work/config/Tervalon" "$work/run" "$work/site" "$work/profile"
chmod 700 "$work/run"

# --- pages, served on loopback ---
cat >"$work/site/opener.html" <<'HTML'
<!doctype html><title>opener</title>
<script>
const features = 'width=300,height=200';
const opened = [window.open('/popup-1.html', '', features), window.open('/popup-2.html', '', features),
                window.open('/spared.html', '', features), window.open('/tab.html')];
document.title = 'opened ' + opened.filter(w => w).length;
</script>
HTML
cat >"$work/site/warmup.html" <<'HTML'
<!doctype html><title>warmup</title>
<script>document.title = window.open('/warmup-popup.html', '', 'width=300,height=200') ? 'opened 1' : 'none';</script>
HTML
for page in popup-1 popup-2 spared tab warmup-popup; do
    printf '<!doctype html><title>%s</title><p>%s</p>\n' "$page" "$page" >"$work/site/$page.html"
done
serve_pages "$work/site" "$work/site.port" || fail "the page server did not start"

# DevTools HTTP endpoint: "list" gives each page's id, url and title; "new
# URL" opens a page as the user would (no opener).
devtools() { python3 "$E2E_LIB/devtools.py" "$1" "$devport" "${@:2}"; }

# --- the browser, its endpoint open on loopback ---
tracked "$chromium" --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --disable-popup-blocking \
    --remote-debugging-port=0 --user-data-dir="$work/profile" about:blank >/dev/null 2>&1
wait_for 30 test -s "$work/profile/DevToolsActivePort" || fail "Chromium's DevTools endpoint did not come up"
devport=$(head -n 1 "$work/profile/DevToolsActivePort")
wait_for 10 devtools list || fail "the DevTools endpoint does not answer"

# --- the program, with one safe site written in other letter case ---
cp "$exe" "$work/prog/tervalon"
printf '[SafeSites]\r\n0=%s/Spared\r\n' "${site^^}" >"$work/prog/tervalon.ini"
printf '[Browsers]\n%s\n' "$work/profile" >"$work/config/Tervalon/browsers.ini"
HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
    "$work/prog/tervalon" >"$work/tervalon.log" 2>&1 &
tervalon=$!
track "$tervalon"

# Once a first pop-up is closed, the program is watching this browser.
title_is() { devtools list | awk -F'\t' -v u="$site/$1" '$2 == u {print $3}' | grep -qxF "$2"; }
gone() {  # a page is gone only when the endpoint answers without it
    local seen
    seen=$(devtools list) || return 1
    ! printf '%s\n' "$seen" | cut -f2 | grep -qxF "$site/$1"
}
devtools new "$site/warmup.html"
wait_for 10 title_is warmup.html "opened 1" || fail "the warm-up page did not open its pop-up"
wait_for 30 gone warmup-popup.html || fail "the program never closed the warm-up pop-up"

# --- the run itself ---
# How fast pop-ups go is measured by bench/popup_bench.sh; here the program
# must close them, and only them, within a generous deadline.
devtools new "$site/opener.html"
status=0
both_gone() { gone popup-1.html && gone popup-2.html; }
wait_for 10 title_is opener.html "opened 4" || { echo "FAIL: the opener page did not open its four windows"; status=1; }
wait_for 30 both_gone || { echo "FAIL: the pop-ups are still open after 30 seconds"; status=1; }
seen=$(devtools list) || fail "the DevTools endpoint stopped answering"
echo "pages once the pop-ups were gone:"
printf '%s\n' "$seen" | cut -f2- | sed 's/^/  /'

for kept in spared.html tab.html opener.html warmup.html; do
    if ! printf '%s\n' "$seen" | cut -f2 | grep -qxF "$site/$kept"; then
        echo "FAIL: $kept was closed"; status=1
    fi
done

kill -0 "$tervalon" 2>/dev/null || fail "the program is no longer running"
kill -TERM "$tervalon"
wait "$tervalon"
code=$?
[ "$code" -eq 0 ] || { echo "FAIL: exit status $code after SIGTERM"; status=1; }
if [ "$status" -ne 0 ]; then
    echo "--- program output ---"; cat "$work/tervalon.log"
    exit 1
fi
echo "PASS: pop-ups closed, the safe-site pop-up and the tab stay, exit status 0 after SIGTERM"
