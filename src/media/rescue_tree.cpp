/*
 * Assembles the live system's root folder under `root` from the host's own files. Single files and
 * folder trees keep their host paths beneath it. Kernel modules come in with everything they
 * depend on, in load order. Busybox is installed with a link for every applet, and the DHCP hook
 * and /init are written as executable shell scripts. The exported functions return false with the
 * reason in `*error`. The /init script reads the /etc/tavolin/modules list that AddKernelModules
 * writes and hands udhcpc the script that WriteDhcpScript writes, so a bootable tree relies on all
 * three.
 */
#include "media/rescue_tree.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "platform/process.h"

namespace tav::media {

namespace fs = std::filesystem;

namespace {

// Creates any missing folders above `target`; folders that already exist are not an error.
bool MakeParent(const fs::path& target, std::string* error) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) *error = "cannot make " + target.parent_path().string() + ": " + ec.message();
    return !ec;
}

// Gives the key that modules.dep paths and requested names are matched by. For example,
// "kernel/drivers/ata/ahci-platform.ko.xz" gives "ahci_platform". Cutting at the first ".ko" also
// drops a compression suffix, and dashes become underscores so both spellings meet.
std::string ModuleName(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    const size_t dot = name.find(".ko");
    if (dot != std::string::npos) name.resize(dot);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

}  // namespace

bool CopyIntoTree(const std::string& root, const std::string& hostPath, std::string* error, const std::string& inTree) {
    // The leading "/" is dropped before joining, so "/usr/lib/x.so" copied under "/tmp/r" lands at
    // "/tmp/r/usr/lib/x.so".
    const fs::path target = fs::path(root) / fs::path(inTree.empty() ? hostPath : inTree).relative_path();
    if (!MakeParent(target, error)) return false;
    std::error_code ec;
    fs::copy_file(hostPath, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        *error = "cannot copy " + hostPath + ": " + ec.message();
        return false;
    }
    // Errors from reading or setting the mode do not change the result; by this point the content
    // is already in place.
    fs::permissions(target, fs::status(hostPath, ec).permissions(), ec);
    return true;
}

bool CopyFolderIntoTree(const std::string& root, const std::string& hostFolder, std::string* error) {
    const fs::path target = fs::path(root) / fs::path(hostFolder).relative_path();
    std::error_code ec;
    fs::create_directories(target, ec);
    // copy_symlinks makes links be recreated as links rather than followed, and overwrite_existing
    // lets a folder be added over files already placed there.
    fs::copy(hostFolder, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                                     fs::copy_options::overwrite_existing, ec);
    if (ec) *error = "cannot copy " + hostFolder + ": " + ec.message();
    return !ec;
}

bool AddKernelModules(const std::string& root, const std::string& modulesDir, const std::vector<std::string>& names,
                      std::string* error) {
    // Each modules.dep line reads "path: dep dep ...". The paths are relative to `modulesDir`, and
    // the dependencies are listed nearest first.
    std::ifstream dep(modulesDir + "/modules.dep");
    if (!dep) {
        *error = "cannot read " + modulesDir + "/modules.dep";
        return false;
    }
    // name -> (path, the paths it needs, nearest first)
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> modules;
    std::map<std::string, std::string> nameOfPath;
    std::string line;
    while (std::getline(dep, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string path = line.substr(0, colon);
        std::istringstream rest(line.substr(colon + 1));
        std::vector<std::string> needs;
        for (std::string p; rest >> p;) needs.push_back(p);
        // If two lines give the same module name, the later line replaces the earlier one.
        modules[ModuleName(path)] = {path, needs};
        nameOfPath[path] = ModuleName(path);
    }
    // Load order: what a module needs comes before it.
    std::vector<std::string> order;
    std::set<std::string> placed;
    // Depth-first, emitting each module after its dependencies. A path is marked placed before its
    // dependencies are visited, so a dependency cycle ends instead of recursing forever, and no
    // path is listed twice. Example: with "a.ko: b.ko c.ko", "b.ko: c.ko" and "c.ko:", placing a
    // visits c then b and yields c, b, a.
    std::function<void(const std::string&)> place = [&](const std::string& path) {
        if (placed.count(path)) return;
        placed.insert(path);
        // A path that has no line of its own maps to an empty name here. The lookup then misses,
        // and the path is still listed, just without dependencies.
        const auto it = modules.find(nameOfPath[path]);
        if (it != modules.end())
            for (auto d = it->second.second.rbegin(); d != it->second.second.rend(); ++d) place(*d);
        order.push_back(path);
    };
    // `name` is taken by value so that its dashes can be turned into underscores to match
    // ModuleName's keys.
    for (std::string name : names) {
        std::replace(name.begin(), name.end(), '-', '_');
        const auto it = modules.find(name);
        if (it != modules.end()) place(it->second.first);
    }
    std::ostringstream list;
    for (const std::string& path : order) {
        // The list holds the full host path. CopyIntoTree keeps that path under `root`, so the
        // same path resolves when the tree is the running system's root and init calls insmod on
        // it.
        const std::string host = modulesDir + "/" + path;
        if (!CopyIntoTree(root, host, error)) return false;
        list << host << "\n";
    }
    const fs::path listFile = fs::path(root) / "etc/tavolin/modules";
    if (!MakeParent(listFile, error)) return false;
    std::ofstream(listFile) << list.str();
    return true;
}

// The host's busybox prints each applet as a path relative to "/" (for example "sbin/ifconfig").
// Each becomes an absolute link to /bin/busybox, so the links resolve inside the booted system.
bool AddBusybox(const std::string& root, const std::string& busybox, std::string* error) {
    if (!CopyIntoTree(root, busybox, error, "/bin/busybox")) return false;
    const platform::ProcessOutcome listed = platform::RunProcess({busybox, "--list-full"});
    if (!listed.started || listed.exitCode != 0) {
        *error = "cannot list busybox's applets: " + listed.output;
        return false;
    }
    std::istringstream applets(listed.output);
    for (std::string applet; std::getline(applets, applet);) {
        if (applet.empty() || applet == "bin/busybox") continue;
        const fs::path link = fs::path(root) / applet;
        std::error_code ec;
        // symlink_status makes an existing link count even if it dangles. A program already copied
        // under an applet's name is kept rather than replaced by a link.
        if (fs::exists(fs::symlink_status(link, ec))) continue;
        if (!MakeParent(link, error)) return false;
        fs::create_symlink("/bin/busybox", link, ec);
        if (ec) {
            *error = "cannot link " + link.string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

namespace {

// Writes `text` and sets the mode to rwxr-xr-x, so the kernel can run /init and udhcpc can run its
// hook. The result reflects only the parent folder and the mode change.
bool WriteScript(const std::string& root, const std::string& inTree, const std::string& text, std::string* error) {
    const fs::path file = fs::path(root) / fs::path(inTree).relative_path();
    if (!MakeParent(file, error)) return false;
    std::ofstream(file) << text;
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, ec);
    if (ec) *error = "cannot write " + file.string() + ": " + ec.message();
    return !ec;
}

}  // namespace

bool WriteDhcpScript(const std::string& root, std::string* error) {
    // udhcpc passes the event in $1 and the lease in variables such as $interface, $ip, $mask,
    // $router and $dns. The old address is flushed first so that a renewal does not leave two
    // addresses. A missing mask defaults to /24, only the first router becomes the default route,
    // and resolv.conf is rebuilt from empty each time.
    return WriteScript(root, "/usr/share/udhcpc/default.script", R"(#!/bin/sh
# udhcpc's events: $1 is deconfig, bound, renew or leasefail.
case "$1" in
deconfig)
    ip addr flush dev "$interface"
    ip link set "$interface" up
    ;;
bound|renew)
    ip addr flush dev "$interface"
    ip addr add "$ip/${mask:-24}" ${broadcast:+broadcast "$broadcast"} dev "$interface"
    for r in $router; do ip route replace default via "$r" dev "$interface"; break; done
    : > /etc/resolv.conf
    [ -n "$domain" ] && echo "search $domain" >> /etc/resolv.conf
    for d in $dns; do echo "nameserver $d" >> /etc/resolv.conf; done
    echo "tavolin: $interface has $ip" > /dev/console
    ;;
esac
exit 0
)",
                       error);
}

bool WriteInit(const std::string& root, const std::string& programDir, std::string* error) {
    // The order matters here: /proc, /sys and /dev are mounted before the modules are loaded and
    // the network cards are scanned. A test's steps file is checked before the kernel line and
    // then powers off. If the framebuffer GUI exits, control falls through to the console shell.
    // @DIR@ marks the program folder.
    const std::string init = R"(#!/bin/sh
# Tavolin's rescue system: everything runs from memory.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mkdir -p /proc /sys /dev /run /tmp /mnt
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts && mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
while read -r module; do insmod "$module" 2>/dev/null; done < /etc/tavolin/modules
# Let the disks the modules found settle.
sleep 2
# Network cards: wired (eth*, en*) and virtio ones ask for an address in
# the background, and keep asking while there is no lease.
for dev in /sys/class/net/*; do
    name=${dev##*/}
    [ "$name" = lo ] && continue
    [ -e "$dev/device" ] || continue
    [ -d "$dev/wireless" ] && continue
    udhcpc -b -q -t 5 -T 3 -A 10 -i "$name" -s /usr/share/udhcpc/default.script >/dev/null 2>&1
done
ip link set lo up
# How this machine started it: BIOS or UEFI, and whether Secure Boot holds.
if [ -d /sys/firmware/efi ]; then firmware=UEFI; else firmware=BIOS; fi
secure=$(dmesg | grep -o 'Secure boot [a-z]*' | head -n 1)
echo "tavolin: started by $firmware${secure:+, $secure}"
export HOME=/root XDG_RUNTIME_DIR=/run/tavolin LANG=C.UTF-8
mkdir -p /root /run/tavolin && chmod 700 /run/tavolin
cd @DIR@
# The steps of a test that boots this system: only a test puts this file
# in (as a further archive beside the initramfs); built media never hold it.
if [ -x /etc/tavolin/test-steps ]; then
    /etc/tavolin/test-steps
    sync
    poweroff -f
fi
case " $(cat /proc/cmdline) " in
*" tavolin.run=list "*)
    echo "tavolin: the volumes of this machine"
    ./tavolin list
    echo "tavolin: done"
    sync
    poweroff -f
    ;;
esac
if [ -e /dev/fb0 ]; then
    export QT_QPA_PLATFORM=linuxfb QT_QPA_FB_NO_LIBINPUT=1 QT_QPA_FONTDIR=/usr/share/fonts
    ./tavolin-gui
fi
echo "tavolin: type 'tavolin list', 'tavolin copy ...' or 'tavolin --help'; 'poweroff -f' ends."
export PATH=@DIR@:$PATH
exec setsid cttyhack sh
)";
    std::string text = init;
    // "@DIR@" is five characters long. Each pass replaces the first occurrence still left, so both
    // the cd line and the PATH line receive `programDir`.
    for (size_t at; (at = text.find("@DIR@")) != std::string::npos;) text.replace(at, 5, programDir);
    return WriteScript(root, "/init", text, error);
}

}  // namespace tav::media
