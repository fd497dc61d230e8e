#!/usr/bin/env bash
# Installs the Debian packages Tavolin needs to build, test and run.
# Non-interactive and idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libinih-dev libblkid-dev nlohmann-json3-dev libxxhash-dev xxhash
  libhivex-dev libhivex-bin syslinux-common mtools
  ntfs-3g attr fdisk gdisk dosfstools util-linux strace
  clang libclang-rt-14-dev
  time partclone python3
  # the application window: Qt 6 Widgets, its SVG support, the X platform,
  # the translation tools, Qt's own Chinese texts, fonts for both languages,
  # and an X server for the window's tests and screenshots
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n
  fonts-dejavu-core fonts-noto-cjk fonts-droid-fallback fontconfig
  xvfb xauth
  # the rescue media: the kernel and the tools it is built from, libarchive
  # for its initramfs, and qemu to boot it in the tests
  linux-image-amd64 kmod busybox-static grub-common grub-pc-bin grub-efi-amd64-bin
  xorriso mtools libarchive-dev qemu-system-x86 seabios ipxe-qemu
  # UEFI and Secure Boot for the rescue media: the firmware for qemu, and
  # Debian's signed boot chain (shim, grub; the kernel above is signed)
  ovmf shim-signed grub-efi-amd64-signed sbsigntool
  # network shares and DHCP in the rescue system, and a share served to it in
  # the tests; udpcast carries one image to many machines
  cifs-utils nfs-common samba isc-dhcp-client udpcast iproute2
  # an NFS server in user space, for the tests that keep images on an export
  nfs-ganesha nfs-ganesha-vfs
  # BitLocker volumes (both libraries are kept for the comparison in bench/),
  # compressed images, and browsing an image through FUSE
  libbde-dev libbde-utils libdislocker0-dev dislocker
  libzstd-dev zstd libfuse3-dev fuse3
  # crc32 for the GPT's checksums
  zlib1g-dev
  # the Debian packages (cpack): their check, and their manual pages shown
  lintian man-db
)

if [ "$(id -u)" -ne 0 ]; then
  echo "setup.sh: run as root (it installs packages, and Tavolin needs root for raw devices)" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup.sh: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # The kernel is only a part for the rescue media: no initramfs of this
  # machine's own is made for it.
  export INITRD=No
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# FUSE for ntfs-3g mounts and loop devices for test disks.
[ -e /dev/fuse ] || modprobe fuse 2>/dev/null || true
[ -e /dev/loop-control ] || modprobe loop 2>/dev/null || true
echo "setup.sh: ready"
