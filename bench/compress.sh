#!/usr/bin/env bash
# Times backups of a Windows-made volume at several zstd levels against a
# plain (uncompressed) one, and prints each image's size: the default
# level is the fastest that is no slower than plain while clearly smaller.
#
#   bench/compress.sh TAVOLIN [VOLUME.img.gz] [ROUNDS]
#
# The volume is unpacked into a scratch folder; each backup is made ROUNDS
# times (default 5) and the best time is kept. Run as root.
set -euo pipefail
tavolin=$(readlink -f "$1")
volume=${2:-$(dirname "$0")/../../shared/volumes/winxp-512-clusters-streams.img.gz}
rounds=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gunzip -c "$volume" > "$work/source.img"
echo "volume: $(basename "$volume") ($(stat -c %s "$work/source.img") bytes), best of $rounds"
printf '%-12s %10s %14s %8s\n' setting seconds "image bytes" ratio
plain_size=0
for setting in --no-compress 1 2 3 6 9; do
  opts=(--compress "$setting")
  [ "$setting" = --no-compress ] && opts=(--no-compress)
  best=
  for _ in $(seq "$rounds"); do
    rm -f "$work/image.tvb" "$work/image.tvb.xxh128"
    sync
    echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
    start=$(date +%s.%N)
    "$tavolin" backup "${opts[@]}" "$work/source.img" "$work/image.tvb" 2>/dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  size=$(stat -c %s "$work/image.tvb")
  [ "$setting" = --no-compress ] && plain_size=$size
  printf '%-12s %10.3f %14d %8.3f\n' "$setting" "$best" "$size" "$(echo "$size / $plain_size" | bc -l)"
done
