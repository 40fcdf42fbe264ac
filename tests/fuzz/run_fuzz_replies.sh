#!/usr/bin/env bash
# Runs the service reply fuzzer for a bounded time from the reference
# service's sample replies. usage: run_fuzz_replies.sh FUZZER WORK_DIR DATA_DIR SECONDS
set -euo pipefail
fuzzer="$1" work="$2" data="$3" seconds="$4"

rm -rf "$work"
mkdir -p "$work/corpus"
cp "$data"/*.json "$work/corpus/"
printf '{"state":"SUCCESS","url":"http://h/1.png"}' >"$work/corpus/upload.json"

# Crash reproducers land in the work folder. Leaks are not judged here: Qt 5's
# JSON parser itself leaks a few bytes on objects with repeated keys (the
# reports name only frames inside libQt5Core), which would fail the run on
# whatever input first repeats a key; crashes, hangs and our own checks count.
cd "$work"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
exec "$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -detect_leaks=0 \
  -print_final_stats=1 "$work/corpus"
