#!/usr/bin/env bash
# The Debian packages as a user gets them: built by cpack from this build,
# checked by lintian, installed onto this machine with apt (everything they
# depend on is already here from scripts/setup.sh: nothing is downloaded),
# and the installed programs run from /usr/bin: the version, the list of
# volumes, a copy of an NTFS volume file, the manual page, the completion,
# the rescue media's parts and a BitLocker volume read through the
# installed helper. The packages are purged again at the end.
#   debian_package_test.sh BUILD_DIR [WINDOWS_VOLUMES_DIR]
# Exits 77 (skipped) when not run as root.
set -euo pipefail
build=$(realpath "$1")
volumes=${2:-}

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing packages needs root"
    exit 77
fi
for p in tavolin tavolin-gui; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
        echo "FAIL: $p is already installed here; remove it first (apt-get purge tavolin tavolin-gui)" >&2
        exit 1
    fi
done

work=$(mktemp -d /var/tmp/tavolin-package-test.XXXXXX)
installed=()
cleanup() {
    if [ ${#installed[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${installed[@]}" >"$work/purge.log" 2>&1 ||
            cat "$work/purge.log" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check WHAT COMMAND...: runs it, says what failed
    if "${@:2}"; then
        echo "ok: $1"
    else
        echo "FAIL: $1" >&2
        failures=$((failures + 1))
    fi
}

# Built from this build's files, into a folder of the test's own.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; exit 1; }
cli=$(ls "$work"/deb/tavolin_*.deb)
gui=$(ls "$work"/deb/tavolin-gui_*.deb 2>/dev/null || true)
echo "built: $(basename "$cli") ${gui:+$(basename "$gui")}"
dpkg-deb -f "$cli" Version Depends

# lintian: warnings are shown, an error fails (its exit status, and no E:
# line either).
command -v lintian >/dev/null || { echo "FAIL: lintian is not installed (scripts/setup.sh)" >&2; exit 1; }
status=0
lintian --fail-on error --tag-display-limit 0 "$cli" $gui >"$work/lintian.txt" 2>&1 || status=$?
cat "$work/lintian.txt"
check "lintian reports no error" test "$status" -eq 0
check "lintian shows no E: line" bash -c "! grep -q '^E:' '$work/lintian.txt'"

# What they depend on must be here already: apt is asked first what it
# would install, and nothing but the two packages is downloaded.
apt-get install -s --no-install-recommends "$cli" $gui >"$work/plan.log" 2>&1 ||
    { cat "$work/plan.log" >&2; exit 1; }
if grep '^Inst ' "$work/plan.log" | grep -Ev '^Inst tavolin(-gui)? '; then
    echo "FAIL: the packages need the packages above, which scripts/setup.sh installs" >&2
    exit 1
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$cli" $gui \
    >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
installed=(tavolin)
[ -n "$gui" ] && installed+=(tavolin-gui)
tavolin=/usr/bin/tavolin
check "installed as /usr/bin/tavolin" test "$(dpkg -S "$tavolin" 2>/dev/null | cut -d: -f1)" = tavolin

# The version is the build's, and what --version prints is what -V prints.
expected=$("$build/tavolin" --version)
check "tavolin --version: $expected" test "$("$tavolin" --version)" = "$expected"
check "tavolin -V" test "$("$tavolin" -V)" = "$expected"
if [ -n "$gui" ]; then
    check "tavolin-gui --version" test "$(/usr/bin/tavolin-gui --version)" = "tavolin-gui ${expected#tavolin }"
fi

# The volumes, as a table and as JSON.
check "tavolin list" "$tavolin" list
check "tavolin list --json is JSON" bash -c "'$tavolin' list --json | python3 -c 'import json, sys; json.load(sys.stdin)'"

# A copy of an NTFS volume file onto a blank one, read back by ntfs-3g's
# own tools (with -f: the check after the copy, ntfsfix, leaves the volume
# marked for Windows to check it too).
head -c 3000000 /dev/urandom >"$work/data.bin"
printf 'a file copied by the installed program\n' >"$work/note.txt"
truncate -s 64M "$work/source.img"
mkntfs -F -Q -q -L PackageTest "$work/source.img" 2>/dev/null
ntfscp -q "$work/source.img" "$work/data.bin" /data.bin
ntfscp -q "$work/source.img" "$work/note.txt" /note.txt
truncate -s 64M "$work/copy.img"
check "tavolin copy" "$tavolin" copy "$work/source.img" "$work/copy.img"
for f in data.bin note.txt; do
    check "the copy holds $f as it was" bash -c "ntfscat -f '$work/copy.img' /$f 2>/dev/null | cmp - '$work/$f'"
done
check "the copy keeps the label" test "$(ntfslabel -f "$work/copy.img" 2>/dev/null)" = PackageTest

# The manual page: shown without a warning, and holding every command the
# help names.
page=/usr/share/man/man1/tavolin.1.gz
check "man -w tavolin finds $page" test "$(man -w tavolin)" = "$page"
LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$work/man.txt" 2>"$work/man.err"
check "man -l shows it without a warning" test ! -s "$work/man.err"
cat "$work/man.err"
while read -r first second _; do
    command=$first
    [[ $second =~ ^[a-z]+$ ]] && command="$first $second"
    check "the manual page names '$command'" grep -q -- "tavolin $command" "$work/man.txt"
done < <("$tavolin" --help | grep -E '^  [a-z]')
for section in "EXIT STATUS" FILES "SEE ALSO"; do
    check "the manual page has $section" grep -q "^$section" "$work/man.txt"
done

# The completion loads in bash and completes commands, options, images and
# block devices.
completion=/usr/share/bash-completion/completions/tavolin
mkdir "$work/images"
touch "$work/images/disk.tvb" "$work/images/notes.txt"
complete_line() {  # complete_line WORD...: what completing the last word offers
    (cd "$work/images" && bash -c 'source "$0"; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _tavolin; echo "${COMPREPLY[*]}"' "$completion" "$@")
}
check "tavolin di completes to disk" test "$(complete_line tavolin di)" = disk
check "tavolin backup --sp completes to --split" test "$(complete_line tavolin backup --sp)" = --split
check "an image is a .tvb file" test "$(complete_line tavolin probe "")" = disk.tvb
devices=$(complete_line tavolin disk copy /dev/)
echo "block devices offered: $devices"
for d in $devices; do check "$d is a block device" test -b "$d"; done

# The rescue media's parts, found from the installed paths.
"$tavolin" make-media --check >"$work/media.txt" 2>&1 || true
cat "$work/media.txt"
check "make-media finds tavolin in /usr/bin" grep -Eq '^  tavolin +/usr/bin/tavolin$' "$work/media.txt"
check "make-media finds tavolin-fve in /usr/libexec/tavolin" \
    grep -Eq '^  tavolin-fve +/usr/libexec/tavolin/tavolin-fve$' "$work/media.txt"
if [ -n "$gui" ]; then
    check "make-media finds tavolin-gui in /usr/bin" grep -Eq '^  tavolin-gui +/usr/bin/tavolin-gui$' "$work/media.txt"
fi

# A BitLocker volume Windows made, read through the installed helper.
locked=$volumes/bitlocker/password-xts128.img.gz
if [ -f "$locked" ]; then
    gunzip -c "$locked" >"$work/bitlocker.img"
    check "a BitLocker volume is read through /usr/libexec/tavolin/tavolin-fve" \
        bash -c "'$tavolin' info --password 'password12!@' '$work/bitlocker.img' | grep -q 'unlocked (read in clear)'"
else
    echo "no BitLocker volume at $locked: its check is left out"
fi

# Purged: nothing of the packages is left.
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${installed[@]}" >"$work/purge.log" 2>&1 ||
    { cat "$work/purge.log" >&2; exit 1; }
installed=()
check "purged: no /usr/bin/tavolin" test ! -e "$tavolin"
check "purged: dpkg knows no tavolin" bash -c "! dpkg-query -W -f='\${Status}' tavolin 2>/dev/null | grep -q installed"

echo "$((failures)) failed"
[ "$failures" -eq 0 ]
