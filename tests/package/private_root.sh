#!/usr/bin/env bash
# Runs a command as on a machine of its own: /etc, /home, /opt, /usr and /var
# become copy-on-write layers in a mount namespace of the command's own,
# thrown away when it ends. A package test run this way installs, uses and
# purges the package without changing the machine for anyone else (other
# users' browsers and tests on a shared machine). Needs root and overlayfs.
#   private_root.sh <command> [argument...]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: private_root.sh <command> [argument...]"; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "private_root.sh: needs root"; exit 1; }

# The layers live outside the folders they cover.
layers=$(mktemp -d /tmp/tervalon-private-root.XXXXXX)
trap 'rm -rf "$layers"' EXIT
status=0
unshare --mount --propagation private -- bash -c '
    set -e
    layers=$1
    shift
    for dir in /etc /home /opt /usr /var; do
        name=${dir#/}
        mkdir -p "$layers/$name/upper" "$layers/$name/work"
        mount -t overlay overlay -o "lowerdir=$dir,upperdir=$layers/$name/upper,workdir=$layers/$name/work" "$dir"
    done
    exec "$@"' private-root "$layers" "$@" || status=$?
exit $status
