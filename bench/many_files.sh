#!/usr/bin/env bash
# A volume of many small files: a file table far larger than the MFT zone
# of a small destination. Times `tavolin copy` onto a volume as large as the
# source (ntfsclone beside it) and onto the smallest volume that holds its
# data (ntfsresize's smallest size for the source), and checks both copies
# with ntfsfix and ntfsresize.
#
#   bench/many_files.sh [FILES] [SIZE]    (default 1000000 files on 8G)
#
# The source is made once through ntfs-3g (minutes) and cached under
# build/bench-volumes.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-1000000}
size=${2:-8G}
[ "$(id -u)" -eq 0 ] || { echo "bench/many_files.sh: run as root (mounts)" >&2; exit 1; }
cmake --build build --target tavolin >/dev/null

work=build/bench-volumes/many-$files-$size
src=$work/source.img
if [ ! -f "$work/done" ]; then
  rm -rf "$work"; mkdir -p "$work/mnt"
  truncate -s "$size" "$src"
  mkntfs --quick --force --cluster-size 4096 "$src" >/dev/null 2>&1
  ntfs-3g -o noatime "$src" "$work/mnt"
  trap 'mountpoint -q "$work/mnt" && umount "$work/mnt"' EXIT
  # Files of 200 to 1200 bytes (resident in their records), 1000 a folder.
  python3 - "$work/mnt" "$files" <<'PY'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
payload = os.urandom(1200)
for n in range(files):
    d = os.path.join(root, f"d{n // 1000:04d}")
    if n % 1000 == 0:
        os.mkdir(d)
    with open(os.path.join(d, f"file-{n:07d}.txt"), "wb") as f:
        f.write(payload[: 200 + n % 1001])
PY
  head -c 256M /dev/urandom > "$work/mnt/data.bin"
  umount "$work/mnt"
  trap - EXIT
  touch "$work/done"
fi

tav=./build/tavolin
smallest=$(ntfsresize --info --force --no-progress-bar "$src" | sed -n 's/.*resize at \([0-9]*\) bytes.*/\1/p')
smallest=$(( (smallest + 4095) / 4096 * 4096 + 512 ))
echo "source: $src ($files files, $size); $($tav scan "$src" | grep -E 'file records in|bytes a copy' | tr -s ' ' | paste -sd ';')"

dst=$work/dest.img
drop() { sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true; }
check() {
  ntfsfix --no-action "$dst" >/dev/null && echo "  ntfsfix -n: clean" || echo "  ntfsfix -n: FAILED"
  ntfsresize --info --force --no-progress-bar "$dst" >/dev/null && echo "  ntfsresize --info: clean" || echo "  ntfsresize --info: FAILED"
}
timed() { drop; /usr/bin/time -f "  %e s, peak RSS %M KiB" bash -c '"$@" >/dev/null && sync' _ "$@"; }

for target in "$size" "$smallest"; do
  rm -f "$dst"; truncate -s "$target" "$dst"
  echo "tavolin copy onto $(numfmt --to=iec "$(stat -c %s "$dst")"):"
  timed $tav copy --no-check "$src" "$dst"
  echo "  \$MFT runs on the copy: $(ntfsinfo --force -v -i 0 "$dst" | sed -n '/\$DATA/,/Dumping/p' | grep -c '^[[:space:]]*0x')"
  check
done
rm -f "$dst"; truncate -s "$size" "$dst"
echo "ntfsclone onto $size:"
timed ntfsclone --overwrite "$dst" "$src"
rm -f "$dst"
