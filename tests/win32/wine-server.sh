#!/usr/bin/env bash
# start: makes the build's wine prefix when missing and keeps one wineserver
# running for it, so that each program of a test run starts in a second
# instead of three. stop: ends that server and the wine processes of this
# prefix only (the prefix is the build's own).
set -euo pipefail
: "${VOSTREL_WINE_PREFIX:?the wine prefix of the build}"
export WINEPREFIX="$VOSTREL_WINE_PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
log="$WINEPREFIX.log"
case "${1:-}" in
  start)
    mkdir -p "$WINEPREFIX"
    # The server and the services wine starts outlive this script: none of
    # them may keep the test's output open.
    # One that already runs for the prefix (kept by an outer run) is fine.
    wineserver -p </dev/null >>"$log" 2>&1 || true
    /usr/lib/wine/wine64 wineboot </dev/null >>"$log" 2>&1
    ;;
  stop)
    wineserver -k </dev/null >>"$log" 2>&1 || true
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
