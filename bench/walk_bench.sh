#!/usr/bin/env bash
# Loading the record list and walking a volume of 100,000 files: time and
# peak memory of `tavolin scan` (which loads the list, walks every record
# and reads every cluster a copy would carry).
#   bench/walk_bench.sh [FILES]        (default 100000; the volume is cached)
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-100000}
work=build/bench-volumes/files-$files
img=$work/volume.img
if [ ! -f "$work/done" ]; then
  rm -rf "$work"; mkdir -p "$work/mnt"
  # 2 KiB files are non-resident: each record owns a run.
  size=$(( (files * 8 / 1024 + 256) ))M
  truncate -s "$size" "$img"
  mkntfs --quick --force --cluster-size 4096 "$img" >/dev/null 2>&1
  ntfs-3g "$img" "$work/mnt"
  head -c 2048 /dev/urandom > "$work/seed"
  for d in $(seq 0 $(( (files - 1) / 1000 ))); do
    mkdir "$work/mnt/d$d"
    for i in $(seq 0 999); do
      n=$(( d * 1000 + i )); [ $n -ge "$files" ] && break
      cp "$work/seed" "$work/mnt/d$d/f$i"
    done
  done
  umount "$work/mnt"
  touch "$work/done"
fi
cmake --build build --target tavolin >/dev/null
echo "volume: $img ($files files)"
for run in 1 2 3; do
  /usr/bin/time -f "run $run: wall %e s, peak RSS %M KiB" ./build/tavolin scan "$img" | grep -E "records with|record list|whole scan|extents"
done
