#!/usr/bin/env bash
# Runs an online test program as an unprivileged user (nobody), in a folder of
# its own, as the window's online parts run on Linux: the window runs as the
# user and only the disk engine as root. Run by a user already, it just runs.
#   run_as_user.sh PROGRAM [ARGS...]
set -euo pipefail
if [ "$(id -u)" != 0 ]; then exec "$@"; fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/vostrel-online-user.XXXXXX")
trap 'rm -rf "$dir"' EXIT
chown nobody "$dir"
cd "$dir"
setpriv --reuid=nobody --regid=nogroup --clear-groups -- env -i HOME="$dir" TMPDIR="$dir" \
  PATH=/usr/bin:/bin LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen "$@"
