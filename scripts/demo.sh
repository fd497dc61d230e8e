#!/usr/bin/env bash
# Installs what is needed, builds Tavolin and runs it on a small NTFS image
# made here: the image is formatted with mkntfs, filled through an ntfs-3g
# mount, and Tavolin reads its geometry below the file system.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

work=$(mktemp -d /tmp/tavolin-demo-XXXXXX)
cleanup() {
  mountpoint -q "$work/mnt" 2>/dev/null && umount "$work/mnt"
  rm -rf "$work"
}
trap cleanup EXIT

echo "== making a 64 MiB NTFS image at $work/source.img"
truncate -s 64M "$work/source.img"
mkntfs --quick --force --cluster-size 4096 --label DEMO "$work/source.img" >/dev/null
mkdir "$work/mnt"
ntfs-3g "$work/source.img" "$work/mnt"
mkdir "$work/mnt/docs"
echo "hello from Tavolin" > "$work/mnt/docs/hello.txt"
head -c 8M /dev/urandom > "$work/mnt/random.bin"
umount "$work/mnt"

echo "== tavolin info"
./build/tavolin info "$work/source.img"
