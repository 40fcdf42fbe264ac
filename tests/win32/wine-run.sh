#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine, in the build's own
# wine prefix (VOSTREL_WINE_PREFIX), so that nothing of the user's is used.
set -euo pipefail
: "${VOSTREL_WINE_PREFIX:?the wine prefix of the build}"
export WINEPREFIX="$VOSTREL_WINE_PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec /usr/lib/wine/wine64 "$@"
