#!/bin/bash
# Which BitLocker library unlocks which volume: libbde (through bdemount) and
# libdislocker (through dislocker-fuse), each with every key kind it takes,
# against the Windows-made volumes. A volume counts as unlocked when its
# clear first sector reads as NTFS. Prints a table.
# Usage: bench/bitlocker_compare.sh [VOLUMES_DIR]   (run as root: FUSE mounts)
set -u
dir=${1:-/work/shared/volumes/bitlocker}
work=$(mktemp -d)
trap 'for m in "$work"/m*; do fusermount -u "$m" 2>/dev/null || umount "$m" 2>/dev/null; done; rm -rf "$work"' EXIT

password='password12!@'
recovery='284867-596541-514998-422114-660297-261613-215424-199408'
bek="$dir/bek-xts128.bek"

# clear_is_ntfs FILE: the decrypted volume's boot sector says NTFS.
clear_is_ntfs() { [ "$(dd if="$1" bs=1 skip=3 count=8 status=none 2>/dev/null)" = "NTFS    " ]; }

# try LIB VOLUME KIND SECRET -> yes/no
try() {
    local lib=$1 vol=$2 kind=$3 secret=$4 m="$work/m$RANDOM" ok=no
    mkdir -p "$m"
    if [ "$lib" = libbde ]; then
        local opt=()
        case $kind in password) opt=(-p "$secret");; recovery) opt=(-r "$secret");; bek) opt=(-s "$secret");; none) ;; esac
        if timeout 30 bdemount "${opt[@]}" "$vol" "$m" >/dev/null 2>&1; then
            clear_is_ntfs "$m/bde1" && ok=yes
            fusermount -u "$m" 2>/dev/null || umount "$m"
        fi
    else
        local opt=()
        case $kind in password) opt=(-u"$secret");; recovery) opt=(-p"$secret");; bek) opt=(-f "$secret");; none) opt=(-c);; esac
        if timeout 30 dislocker-fuse -r -V "$vol" "${opt[@]}" -- "$m" >/dev/null 2>&1; then
            clear_is_ntfs "$m/dislocker-file" && ok=yes
            fusermount -u "$m" 2>/dev/null || umount "$m"
        fi
    fi
    rmdir "$m" 2>/dev/null
    echo $ok
}

printf '%-34s %-10s %-8s %-12s\n' volume key libbde libdislocker
for gz in "$dir"/*.img.gz; do
    img="$work/$(basename "$gz" .gz)"
    gunzip -c "$gz" >"$img"
    for kind in password recovery bek none wrong; do
        case $kind in
            password) s=$password;; recovery) s=$recovery;; bek) s=$bek;; none) s=;;
            wrong) s='not-the-password';;
        esac
        k=$kind; [ $kind = wrong ] && k=password
        printf '%-34s %-10s %-8s %-12s\n' "$(basename "$gz" .img.gz)" "$kind" "$(try libbde "$img" $k "$s")" \
            "$(try libdislocker "$img" $k "$s")"
    done
    rm -f "$img"
done
