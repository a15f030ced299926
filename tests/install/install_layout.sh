#!/usr/bin/env bash
# `cmake --install` into a temporary DESTDIR puts the executable, the two
# icons in the hicolor theme, a valid menu entry and the help page where the
# desktop and the program find them. Exits 77 (skipped) without
# desktop-file-validate.
#   install_layout.sh <build dir> <source dir> [cmake]
set -uo pipefail

build=${1:?usage: install_layout.sh <build dir> <source dir> [cmake]}
source=${2:?usage: install_layout.sh <build dir> <source dir> [cmake]}
cmake=${3:-cmake}
if ! command -v desktop-file-validate >/dev/null; then
    echo "SKIP: desktop-file-validate is not installed"
    exit 77
fi

dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR=$dest "$cmake" --install "$build" --prefix /usr >"$dest.log" 2>&1 || { cat "$dest.log"; rm -f "$dest.log"; fail "cmake --install"; }
rm -f "$dest.log"
root=$dest/usr

[ -x "$root/bin/tervalon" ] || fail "no executable bin/tervalon"
icons=$root/share/icons/hicolor/32x32/apps
cmp -s "$icons/tervalon.png" "$source/resources/enabled.png" || fail "tervalon.png is not the enabled icon"
cmp -s "$icons/tervalon-disabled.png" "$source/resources/disabled.png" || fail "tervalon-disabled.png is not the disabled icon"

entry=$root/share/applications/tervalon.desktop
[ -f "$entry" ] || fail "no share/applications/tervalon.desktop"
desktop-file-validate "$entry" || fail "the menu entry does not validate"
for line in Type=Application Name=Tervalon Exec=tervalon Icon=tervalon 'Categories=Network;Utility;'; do
    grep -qxF "$line" "$entry" || fail "the menu entry lacks $line"
done
# The help page, where the installed program looks for it (bin/../share/tervalon).
cmp -s "$root/share/tervalon/help/index.html" "$source/resources/help/index.html" || fail "no share/tervalon/help/index.html"
echo "PASS: executable, icons, menu entry and help page installed"
