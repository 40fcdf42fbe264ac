#!/usr/bin/env bash
# Packages sound but for a damaged ravu.iso (cut short, bytes of its volume
# descriptors and directories changed, sizes and extents set to the largest
# value), made onto a stick image for a bounded time. Every make ends with 0
# or a result code; one refused before its first write (7, 8, 21) leaves the
# stick byte for byte as it was; one that says "made" passes verify.
# usage: run_damaged_iso.sh VOSTREL_CLI VOSTREL_PACK DEMO_PACKAGE_DIR WORK_DIR SECONDS
set -euo pipefail
cli="$1" pack="$2" demo="$3" work="$4" seconds="$5"
rm -rf "$work"
mkdir -p "$work"
img="$work/stick.img"

fresh_stick() {
  rm -f "$img"
  truncate -s 2G "$img"
  echo 'start=2048, type=c' | sfdisk -q "$img"
  mkfs.fat -F 32 --offset 2048 -n STICK "$img" $(( (2 * 1024 * 1024 - 1024) )) >/dev/null
}

damage() {  # seed source target
  python3 - "$@" <<'PY'
import random, sys
seed, src, dst = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rnd = random.Random(seed)
data = bytearray(open(src, 'rb').read())
kind = seed % 3
if kind == 0:
    data = data[:rnd.randrange(1, len(data))]
elif kind == 1:
    for _ in range(rnd.randrange(1, 64)):
        data[rnd.randrange(32768, min(len(data), 32768 + 65536))] = rnd.randrange(256)
else:
    for _ in range(rnd.randrange(1, 8)):
        at = rnd.randrange(32768, min(len(data), 32768 + 65536) - 4)
        data[at:at + 4] = b'\xff\xff\xff\x7f'
open(dst, 'wb').write(data)
PY
}

fresh_stick
failures=0 runs=0 seed=$RANDOM
end=$(( $(date +%s) + seconds ))
while [ "$(date +%s)" -lt "$end" ]; do
  seed=$(( seed + 1 )) runs=$(( runs + 1 ))
  damage "$seed" "$demo/ravu.iso" "$work/ravu.iso"
  "$pack" create "$work/ZQV" --boot demo/core.img="$demo/core.img" ravu.iso="$work/ravu.iso" >/dev/null
  before=$(sha256sum <"$img")
  status=0
  out=$("$cli" make --package "$work/ZQV" --stick-image "$img" --yes 2>&1) || status=$?
  case "$status" in
    0)
      if ! "$cli" verify --package "$work/ZQV" --stick-image "$img" >"$work/verify.txt" 2>&1; then
        echo "FAIL seed $seed: made, but verify fails:"; cat "$work/verify.txt"; failures=$(( failures + 1 ))
      fi ;;
    7|8|21)
      if [ "$(sha256sum <"$img")" != "$before" ]; then
        echo "FAIL seed $seed: refused with $status but the stick changed"; failures=$(( failures + 1 ))
      fi ;;
    1|3|4|6) ;;
    *) echo "FAIL seed $seed: exit status $status"; echo "$out" | tail -5; failures=$(( failures + 1 )) ;;
  esac
  [ "$status" = 0 ] || [ "$status" = 7 ] || [ "$status" = 8 ] || [ "$status" = 21 ] || fresh_stick
  [ "$(sha256sum <"$img")" = "$before" ] || fresh_stick
done
echo "$runs damaged ISOs made, $failures failures"
rm -rf "$work"
[ "$failures" = 0 ]
