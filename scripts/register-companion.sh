#!/usr/bin/env bash
# Registers the companion's native host with the user's browsers: a host
# manifest naming the host executable in every Chromium-family user-data
# folder found (the standard ones that exist and those listed in
# $XDG_CONFIG_HOME/Tervalon/browsers.ini) and in ~/.mozilla for Firefox.
#   register-companion.sh <host executable>   write the manifests
#   register-companion.sh --remove            remove them again
set -euo pipefail

name=org.tervalon.companion
chromium_origin=chrome-extension://ffdnekliahinfognjkighfcfgjkbfhag/
firefox_id=companion@tervalon.example.org

usage() { echo "usage: register-companion.sh <host executable> | --remove" >&2; exit 2; }
[ $# -eq 1 ] || usage
host=$1

home=${HOME:-}
[ "${home:0:1}" = / ] || home=$(getent passwd "$(id -u)" | cut -d: -f6)
config=${XDG_CONFIG_HOME:-}
[ "${config:0:1}" = / ] || config=$home/.config

# The user-data folders of section [Browsers] of browsers.ini, one a line:
# "name=folder" or a bare folder, ';' or '#' comments, "~/" the home folder,
# relative folders ignored (the same reading as Tervalon's own).
trimmed=
trim() {  # trim <text>: into $trimmed, without blanks, tabs and CR at either end
    trimmed=${1#"${1%%[! $'\t\r']*}"}
    trimmed=${trimmed%"${trimmed##*[! $'\t\r']}"}
}

listed_browsers() {
    local ini=$config/Tervalon/browsers.ini line value in_section=0
    [ -f "$ini" ] || return 0
    while IFS= read -r line || [ -n "$line" ]; do
        trim "$line"
        line=$trimmed
        case $line in '' | ';'* | '#'*) continue ;; esac
        if [ "${line:0:1}" = '[' ]; then
            value=${line#[}
            trim "${value%%]*}"
            [ "${trimmed,,}" = browsers ] && in_section=1 || in_section=0
            continue
        fi
        [ "$in_section" -eq 1 ] || continue
        value=$line
        if [ "${line:0:1}" != / ] && [ "${line:0:1}" != '~' ] && [[ $line == *=* ]]; then
            trim "${line#*=}"
            value=$trimmed
        fi
        if [ ${#value} -ge 2 ] && [ "${value:0:1}" = '"' ] && [ "${value: -1}" = '"' ]; then
            value=${value:1:${#value}-2}
        fi
        case $value in
        '~') value=$home ;;
        '~/'*) value=$home/${value:2} ;;
        /*) ;;
        *) continue ;;
        esac
        printf '%s\n' "${value%/}"
    done <"$ini"
}

standard_browsers() {
    local dir
    for dir in chromium google-chrome google-chrome-beta BraveSoftware/Brave-Browser microsoft-edge vivaldi; do
        [ -d "$config/$dir" ] && printf '%s\n' "$config/$dir"
    done
    return 0
}

# A JSON string for any text: backslash, quote and control characters escaped.
json_string() {
    local s=$1 c hex escaped i
    s=${s//\\/\\\\}
    s=${s//\"/\\\"}
    for ((i = 1; i < 32; i++)); do
        printf -v hex '%02x' "$i"
        printf -v c "\\x$hex"
        if [[ $s == *"$c"* ]]; then
            printf -v escaped '\\u%04x' "$i"
            s=${s//"$c"/$escaped}
        fi
    done
    printf '"%s"' "$s"
}

# Writes a file whole: a temporary file beside it, renamed over it.
write_file() {  # write_file <path> <content>
    local dir tmp
    dir=$(dirname "$1")
    mkdir -p "$dir"
    tmp=$(mktemp "$dir/.$name.XXXXXX")
    if printf '%s\n' "$2" >"$tmp" && chmod 644 "$tmp" && mv -f "$tmp" "$1"; then
        return 0
    fi
    rm -f "$tmp"
    return 1
}

manifest() {  # manifest <allowed key> <allowed value>
    printf '{\n  "name": "%s",\n  "description": "Tervalon companion",\n  "path": %s,\n  "type": "stdio",\n  "%s": [%s]\n}' \
        "$name" "$(json_string "$host")" "$1" "$(json_string "$2")"
}

# Only folders that exist: a browser makes its folder at its first start, and
# a mistyped line in browsers.ini should not leave folders behind.
chromium_dirs=()
while IFS= read -r dir; do
    if [ -d "$dir" ]; then
        chromium_dirs+=("$dir")
    elif [ "$host" != --remove ]; then
        echo "not yet there: $dir (run this again after that browser's first start)"
    fi
done < <({ standard_browsers; listed_browsers; } | awk '!seen[$0]++')
firefox_dir=$home/.mozilla/native-messaging-hosts
want_firefox=0
if [ -d "$home/.mozilla" ] || command -v firefox >/dev/null || command -v firefox-esr >/dev/null; then
    want_firefox=1
fi

if [ "$host" = --remove ]; then
    for dir in "${chromium_dirs[@]}"; do rm -f "$dir/NativeMessagingHosts/$name.json"; done
    rm -f "$firefox_dir/$name.json"
    echo "companion host unregistered"
    exit 0
fi

[ "${host:0:1}" = / ] || usage
[ -x "$host" ] || { echo "register-companion.sh: $host is not an executable" >&2; exit 1; }
if ! iconv -f UTF-8 -t UTF-8 <<<"$host" >/dev/null 2>&1; then
    echo "register-companion.sh: the host's path is not UTF-8 text, which a browser cannot read" >&2
    exit 1
fi

status=0
for dir in "${chromium_dirs[@]}"; do
    if write_file "$dir/NativeMessagingHosts/$name.json" "$(manifest allowed_origins "$chromium_origin")"; then
        echo "registered for $dir"
    else
        echo "register-companion.sh: could not write into $dir" >&2
        status=1
    fi
done
if [ "$want_firefox" -eq 1 ]; then
    if write_file "$firefox_dir/$name.json" "$(manifest allowed_extensions "$firefox_id")"; then
        echo "registered for Firefox"
    else
        echo "register-companion.sh: could not write into $firefox_dir" >&2
        status=1
    fi
fi
[ ${#chromium_dirs[@]} -gt 0 ] || [ "$want_firefox" -eq 1 ] || echo "no browser found to register with"
exit $status
