#!/usr/bin/env bash
# The engine helper runs as root: it must carry no network code. It may link
# no Qt library at all, and import none of the calls that open or resolve a
# network connection (its one socket is the pair the window hands it).
set -euo pipefail
helper="$1"
needed="$(readelf -d "$helper" | awk '/NEEDED/ {print $NF}')"
if grep -Ei 'qt|curl|ssl|crypto|resolv' <<<"$needed"; then
  echo "the helper links a library it must not: see above" >&2
  exit 1
fi
calls="$(nm -D --undefined-only "$helper" | awk '{print $NF}' | sed 's/@.*//')"
if grep -Ex 'socket|connect|bind|listen|accept4?|getaddrinfo|gethostbyname2?(_r)?|sendto|recvfrom' <<<"$calls"; then
  echo "the helper imports network calls: see above" >&2
  exit 1
fi
echo "no network code in $helper"
