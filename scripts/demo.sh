#!/usr/bin/env bash
# Installs what is needed, builds Tavolin and shows its main job: two NTFS
# image files are made, the first is filled through an ntfs-3g mount and
# copied onto the second (which is smaller), and the copy is shown to read
# back the same and to pass ntfs-3g's own consistency check.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

work=$(mktemp -d /tmp/tavolin-demo-XXXXXX)
cleanup() {
  for m in "$work/src-mnt" "$work/dst-mnt"; do mountpoint -q "$m" 2>/dev/null && umount "$m"; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/src-mnt" "$work/dst-mnt"

echo "== making a 256 MiB NTFS source image and filling it"
truncate -s 256M "$work/source.img"
mkntfs --quick --force --label DEMO "$work/source.img" >/dev/null 2>&1
ntfs-3g "$work/source.img" "$work/src-mnt"
mkdir -p "$work/src-mnt/docs/letters" "$work/src-mnt/media"
for i in $(seq 1 300); do echo "letter $i from Tavolin" > "$work/src-mnt/docs/letters/letter-$i.txt"; done
head -c 40M /dev/urandom > "$work/src-mnt/media/video.bin"
head -c 3M /dev/urandom > "$work/src-mnt/media/photo.jpg"
truncate -s 64M "$work/src-mnt/sparse-disk.vhd"
echo "hello" | dd of="$work/src-mnt/sparse-disk.vhd" bs=1M seek=50 conv=notrunc status=none
umount "$work/src-mnt"

echo "== making a smaller, 128 MiB destination image"
truncate -s 128M "$work/dest.img"

echo "== tavolin copy source.img dest.img"
./build/tavolin copy "$work/source.img" "$work/dest.img"

echo "== reading both back through ntfs-3g"
ntfs-3g -o ro "$work/source.img" "$work/src-mnt"
ntfs-3g -o ro "$work/dest.img" "$work/dst-mnt"
if diff -r "$work/src-mnt" "$work/dst-mnt"; then
  echo "the copy reads back the same: $(find "$work/dst-mnt" -type f | wc -l) files, $(du -sh --apparent-size "$work/dst-mnt" | cut -f1)"
else
  echo "the copy differs from the source" >&2
  exit 1
fi
umount "$work/src-mnt" "$work/dst-mnt"

echo "== ntfs-3g's consistency check of the copy"
ntfsresize --info --force --no-progress-bar "$work/dest.img" | grep -E "Accounting|Cluster size|Current volume size|Space in use"

echo "== the application window"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "starting build/tavolin-gui (close it to end the demo)"
  ./build/tavolin-gui || true
else
  echo "no display here: on a desktop, start it with 'sudo build/tavolin-gui'"
  echo "(or 'xvfb-run build/tavolin-gui' to run it on a virtual screen; the"
  echo "test run leaves pictures of every page and dialog in build/screenshots/)"
fi
