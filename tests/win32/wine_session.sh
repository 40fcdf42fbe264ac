# Sourced by the tests that install the release packs into a fresh wine
# prefix of their own (installer_test.sh, window_test.sh): the prefix in a
# scratch folder, an Xvfb display and the reference service when asked, and
# their end whatever happens (VOSTREL_KEEP_WINE_SESSION=1 keeps the folder
# for a look afterwards).
#   source wine_session.sh NAME SOURCE_DIR
session_src=$2
work="$(mktemp -d "/tmp/vostrel-$1.XXXXXX")"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
xvfb_pid="" service_pid="" port=""
requests="$work/requests.jsonl"
end_session() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
  wait 2>/dev/null || true
  [ -n "${VOSTREL_KEEP_WINE_SESSION:-}" ] || rm -rf "$work"
}
trap end_session EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
windows_path() { local p="Z:$1"; echo "${p//\//\\}"; }

# A display of our own: Xvfb picks a free number and tells it.
start_display() {  # WIDTHxHEIGHT
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(cat "$work/display")"
}

# The reference service on a free port ($port), every request in $requests.
start_service() {
  python3 "$session_src/tests/refservice/refservice.py" --port 0 --log "$requests" --watch-stdin \
    >"$work/service.out" 2>&1 < <(sleep 100000) &
  service_pid=$!
  for _ in $(seq 50); do grep -qs '^PORT ' "$work/service.out" && break; sleep 0.1; done
  port="$(awk '/^PORT /{print $2}' "$work/service.out")"
  [ -n "$port" ] || fail "the reference service did not start: $(cat "$work/service.out")"
}

# service.conf in the program's folder, as an administrator writes it: every
# address of the service at BASE.
service_settings() {  # PROGRAM_DIR BASE
  printf 'apiBase = %s\r\nstatsBase = %s\r\nuploadBase = %s\r\nsiteOrigin = %s\r\n' "$2" "$2" "$2" "$2" \
    >"$1/service.conf"
}

asked() { grep -qs "\"path\": \"$1\"" "$requests"; }
