#!/usr/bin/env bash
# The reference service for the demo, on the port the program is built to use
# by default (VOSTREL_SERVICE_PORT, 18080).
#   run.sh [PORT]          in the foreground; Ctrl-C stops it
#   run.sh start [PORT]    in the background; waits until it listens
#   run.sh stop [PORT]     stops the one that "start" started
# Recorded requests go to /tmp/vostrel-refservice-PORT.log (JSON lines).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cmd="${1:-run}"
case "$cmd" in start|stop|run) shift || true ;; *) cmd=run ;; esac
port="${1:-18080}"
pidfile="/tmp/vostrel-refservice-$port.pid"
log="/tmp/vostrel-refservice-$port.log"

case "$cmd" in
  run)
    exec python3 "$here/refservice.py" --port "$port" --log "$log"
    ;;
  start)
    if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
      echo "reference service already running on port $port (pid $(cat "$pidfile"))"
      exit 0
    fi
    out="$(mktemp)"
    python3 "$here/refservice.py" --port "$port" --log "$log" >"$out" 2>&1 &
    pid=$!
    for _ in $(seq 50); do
      grep -q '^PORT ' "$out" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if ! grep -q '^PORT ' "$out"; then
      cat "$out" >&2; rm -f "$out"
      kill "$pid" 2>/dev/null || true
      echo "reference service did not start on port $port" >&2
      exit 1
    fi
    rm -f "$out"
    echo "$pid" >"$pidfile"
    echo "reference service on http://127.0.0.1:$port (pid $pid, log $log)"
    ;;
  stop)
    if [ -f "$pidfile" ]; then
      pid="$(cat "$pidfile")"
      # Only the process this script started, and only if it is still ours.
      if grep -q refservice.py "/proc/$pid/cmdline" 2>/dev/null; then kill "$pid"; fi
      rm -f "$pidfile"
    fi
    ;;
esac
