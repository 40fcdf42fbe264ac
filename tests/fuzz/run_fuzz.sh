#!/usr/bin/env bash
# Runs a fuzzer for a bounded time. The package directory fuzzer starts from
# seeds that vostrel-pack builds; with "-" in its place the fuzzer starts from
# nothing. usage: run_fuzz.sh FUZZER WORK_DIR VOSTREL_PACK|- SECONDS
set -euo pipefail
fuzzer="$1" work="$2" pack="$3" seconds="$4"

rm -rf "$work"
mkdir -p "$work/corpus" "$work/src"

if [ "$pack" != "-" ]; then
  printf 'x' >"$work/src/one"
  head -c 1500 /dev/urandom >"$work/src/boot"
  "$pack" create "$work/corpus/seed-one" a.txt="$work/src/one" >/dev/null
  members=()
  for i in $(seq 1 12); do
    members+=("files/member-$i-with-a-name-long-enough-to-cross-sectors.bin=$work/src/one")
  done
  "$pack" create "$work/corpus/seed-many" --boot demo/core.img="$work/src/boot" \
    --extended --value 7 ravu.iso="$work/src/one" "${members[@]}" >/dev/null
fi

# Crash reproducers land in the work folder.
cd "$work"
exec "$fuzzer" -max_total_time="$seconds" -max_len=32768 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$work/corpus"
