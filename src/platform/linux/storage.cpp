#include "platform/storage.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <map>

#include "platform/linux/mount_table.h"
#include "platform/linux/open_files.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "platform/linux/sysfs.h"

namespace tav::platform {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kToEnd = UINT64_MAX;

std::string DevText(dev_t d) { return std::to_string(major(d)) + ":" + std::to_string(minor(d)); }

bool ParseDev(const std::string& text, dev_t* d) {
    unsigned ma = 0, mi = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &ma, &mi) != 2) return false;
    *d = makedev(ma, mi);
    return true;
}

std::string FileObject(dev_t device, ino_t inode) { return "file " + DevText(device) + ":" + std::to_string(inode); }

void AddUnique(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// A disk's partitions, as the sysfs directories below it.
std::vector<std::string> PartitionDirs(const std::string& diskDir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(diskDir, ec))
        if (fs::exists(e.path() / "partition", ec)) out.push_back(e.path().string());
    return out;
}

// The disk `name` (its sysfs name) and its partitions, as device nodes.
void AddDiskAndPartitions(std::vector<std::string>& list, const std::string& name) {
    AddUnique(list, "/dev/" + name);
    for (const std::string& p : PartitionDirs("/sys/block/" + name)) AddUnique(list, "/dev/" + fs::path(p).filename().string());
}

// What the loop driver says a bound loop device reaches: the identity of
// the file it holds open (whatever that file is called now, if anything)
// and the window of it.
struct LoopBacking {
    dev_t device = 0;  // the backing file's filesystem
    ino_t inode = 0;
    dev_t rdev = 0;    // when the backing is a block device: that device
    std::uint64_t offset = 0;
    std::uint64_t sizeLimit = 0;  // 0: to its end
};

enum class LoopState { kBound, kUnbound, kUnknown };

// Asks the loop driver through the device node of `name` (whose numbers
// must be `dev`) what it is bound to.
LoopState ReadLoopBacking(const std::string& name, dev_t dev, LoopBacking* backing, std::string* error) {
    const std::string node = "/dev/" + name;
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int err = errno;
        std::error_code ec;
        // A loop device removed meanwhile reaches nothing any more.
        if (err == ENXIO || err == ENODEV || !fs::exists("/sys/block/" + name, ec)) return LoopState::kUnbound;
        *error = "cannot open " + node + " to ask what it is bound to: " + std::strerror(err);
        return LoopState::kUnknown;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != dev) {
        ::close(fd);
        *error = node + " is not the loop device " + DevText(dev);
        return LoopState::kUnknown;
    }
    loop_info64 info {};
    const int rc = ::ioctl(fd, LOOP_GET_STATUS64, &info);
    const int err = errno;
    ::close(fd);
    if (rc != 0) {
        if (err == ENXIO) return LoopState::kUnbound;
        *error = "the loop driver does not say what " + node + " is bound to: " + std::strerror(err);
        return LoopState::kUnknown;
    }
    // The driver encodes device numbers as the kernel's 32-bit form.
    auto decode = [](std::uint64_t d) {
        return makedev(static_cast<unsigned>((d & 0xfff00) >> 8), static_cast<unsigned>((d & 0xff) | ((d >> 12) & 0xfff00)));
    };
    backing->device = decode(info.lo_device);
    backing->inode = static_cast<ino_t>(info.lo_inode);
    backing->rdev = decode(info.lo_rdevice);
    backing->offset = info.lo_offset;
    backing->sizeLimit = info.lo_sizelimit;
    if (backing->device == 0 && backing->inode == 0 && backing->rdev == 0) {
        *error = "the loop driver names no backing for " + node;
        return LoopState::kUnknown;
    }
    return LoopState::kBound;
}

// The bound loop devices of the machine, by their sysfs names.
std::vector<std::string> BoundLoops() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/sys/block", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("loop", 0) == 0 && fs::exists(e.path() / "loop", ec)) out.push_back(name);
    }
    return out;
}

// The loop devices whose backing is the file `device`:`inode`, with their
// partitions, as the loop driver reports them (never by name: a backing
// file may be deleted or renamed, or hold any byte in its name).
bool AddLoopsOf(dev_t device, ino_t inode, StorageMap* map, std::string* error) {
    for (const std::string& name : BoundLoops()) {
        dev_t dev = 0;
        if (!ParseDev(ReadLine("/sys/block/" + name + "/dev"), &dev)) continue;  // gone meanwhile
        LoopBacking b;
        const LoopState state = ReadLoopBacking(name, dev, &b, error);
        if (state == LoopState::kUnbound) continue;
        if (state == LoopState::kUnknown) return false;
        if (b.rdev != 0 || b.device != device || b.inode != inode) continue;
        AddDiskAndPartitions(map->devices, name);
    }
    return true;
}

std::uint64_t Shorten(std::uint64_t length, std::uint64_t limit) { return length == kToEnd ? limit : std::min(length, limit); }

std::uint64_t Add(std::uint64_t a, std::uint64_t b) { return b > kToEnd - a ? kToEnd : a + b; }

bool MapBlock(dev_t dev, std::uint64_t offset, std::uint64_t length, StorageMap* map, int depth, std::string* error) {
    const std::string sys = RealPath("/sys/dev/block/" + DevText(dev));
    std::error_code ec;
    if (depth > 8) {
        *error = "the devices under " + map->path + " nest too deep to follow";
        return false;
    }
    if (!fs::exists(sys, ec)) {
        map->pieces.push_back(StoragePiece{"disk " + DevText(dev), offset, length});
        return true;
    }
    const std::string name = fs::path(sys).filename().string();
    AddUnique(map->devices, "/dev/" + name);
    if (fs::exists(sys + "/partition", ec)) {
        const std::uint64_t start = ReadNumber(sys + "/start") * 512;
        const std::uint64_t size = ReadNumber(sys + "/size") * 512;
        dev_t parent = 0;
        const std::string parentDir = fs::path(sys).parent_path().string();
        if (ParseDev(ReadLine(parentDir + "/dev"), &parent))
            return MapBlock(parent, Add(start, offset), Shorten(length, size > offset ? size - offset : 0), map, depth + 1, error);
        map->pieces.push_back(StoragePiece{"disk " + DevText(dev), offset, length});
        return true;
    }
    for (const std::string& p : PartitionDirs(sys)) AddUnique(map->devices, "/dev/" + fs::path(p).filename().string());
    if (fs::exists(sys + "/loop", ec)) {
        LoopBacking b;
        std::string why;
        const LoopState state = ReadLoopBacking(name, dev, &b, &why);
        if (state == LoopState::kUnknown) {
            *error = "cannot tell what the loop device /dev/" + name + " under " + map->path + " reaches: " + why;
            return false;
        }
        if (state == LoopState::kBound) {
            const std::uint64_t reach = b.sizeLimit != 0 ? Shorten(length, b.sizeLimit > offset ? b.sizeLimit - offset : 0) : length;
            if (b.rdev != 0) return MapBlock(b.rdev, Add(b.offset, offset), reach, map, depth + 1, error);
            map->pieces.push_back(StoragePiece{FileObject(b.device, b.inode), Add(b.offset, offset), reach});
            return AddLoopsOf(b.device, b.inode, map, error);
        }
    }
    bool any = false;
    for (const auto& e : fs::directory_iterator(sys + "/slaves", ec)) {
        dev_t slave = 0;
        if (!ParseDev(ReadLine(e.path().string() + "/dev"), &slave)) continue;
        if (!MapBlock(slave, 0, kToEnd, map, depth + 1, error)) return false;  // all of each member, to be safe
        any = true;
    }
    if (!any) map->pieces.push_back(StoragePiece{"disk " + DevText(dev), offset, length});
    return true;
}

std::uint64_t End(const StoragePiece& p) { return p.length > kToEnd - p.offset ? kToEnd : p.offset + p.length; }

bool HasFileObject(const StorageMap& map, dev_t device, ino_t inode) {
    const std::string object = FileObject(device, inode);
    return std::any_of(map.pieces.begin(), map.pieces.end(), [&](const StoragePiece& p) { return p.object == object; });
}

// Where a mount is, with the namespace it lives in when not ours.
std::string Where(const MountEntry& m) {
    return m.pid == 0 ? m.mountPoint : m.mountPoint + " (in the mount namespace of process " + std::to_string(m.pid) + ")";
}

// The locks of every run of every storage object live in one file, never
// removed, so nothing piles up and no run can lose a race with another
// removing it. Each object has a slot of the file's range, chosen by a
// hash of its name, in which each 512-byte unit of the object is one byte;
// a piece locks the units it touches, rounded outwards. Two objects that
// share a slot only make runs wait for each other, never let them overlap.
constexpr const char* kLockFileName = "storage.lock";
constexpr std::uint64_t kLockSlots = 1ull << 17;
constexpr unsigned kUnitShift = 9;
constexpr std::uint64_t kSlotUnits = 1ull << 45;  // 16 PiB of an object per slot

std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

void LockRange(const StoragePiece& p, off_t* start, off_t* length) {
    const std::uint64_t base = (Fnv1a(p.object) % kLockSlots) * kSlotUnits;
    const std::uint64_t first = std::min(p.offset >> kUnitShift, kSlotUnits - 1);
    const std::uint64_t end = End(p);
    const std::uint64_t last =
        end >= (kSlotUnits << kUnitShift) ? kSlotUnits : (end + (1u << kUnitShift) - 1) >> kUnitShift;
    *start = static_cast<off_t>(base + first);
    *length = static_cast<off_t>(last > first ? last - first : 1);
}

// The block devices this process holds exclusively, and the descriptor
// that holds each (-1 while it is set aside for a mount of our own).
std::mutex g_heldMutex;
std::map<dev_t, int>& Held() {
    static std::map<dev_t, int> held;
    return held;
}

}  // namespace

bool MapStorage(const std::string& path, StorageMap* map, std::string* error) {
    *map = StorageMap{};
    map->path = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *error = "cannot look at " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        map->pieces.push_back(StoragePiece{FileObject(st.st_dev, st.st_ino), 0, kToEnd});
        map->files.push_back(RealPath(path));
        return AddLoopsOf(st.st_dev, st.st_ino, map, error);
    }
    if (S_ISBLK(st.st_mode)) {
        map->blockDevice = true;
        return MapBlock(st.st_rdev, 0, kToEnd, map, 0, error);
    }
    *error = path + " is neither a block device nor a regular file";
    return false;
}

bool MapDescriptor(std::intptr_t descriptor, const std::string& name, StorageMap* map, bool* stored,
                   std::string* error) {
    *map = StorageMap{};
    *stored = false;
    map->path = name;
    const int fd = static_cast<int>(descriptor);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = "cannot look at " + name + ": " + std::strerror(errno);
        return false;
    }
    map->descriptor = descriptor;
    if (S_ISREG(st.st_mode)) {
        *stored = true;
        map->pieces.push_back(StoragePiece{FileObject(st.st_dev, st.st_ino), 0, kToEnd});
        return AddLoopsOf(st.st_dev, st.st_ino, map, error);
    }
    if (S_ISBLK(st.st_mode)) {
        *stored = true;
        map->blockDevice = true;
        // Its node by the kernel's name for it, when that is the same
        // device; else the descriptor's own link, which opens it again.
        const std::string sys = RealPath("/sys/dev/block/" + DevText(st.st_rdev));
        const std::string node = "/dev/" + fs::path(sys).filename().string();
        struct stat ns {};
        map->path = ::stat(node.c_str(), &ns) == 0 && S_ISBLK(ns.st_mode) && ns.st_rdev == st.st_rdev
                        ? node
                        : "/proc/self/fd/" + std::to_string(fd);
        return MapBlock(st.st_rdev, 0, kToEnd, map, 0, error);
    }
    return true;
}

bool StorageOverlaps(const StorageMap& a, const StorageMap& b) {
    for (const StoragePiece& x : a.pieces)
        for (const StoragePiece& y : b.pieces)
            if (x.object == y.object && x.offset < End(y) && y.offset < End(x)) return true;
    return false;
}

bool StorageContains(const StorageMap& outer, const StorageMap& inner) {
    return !inner.pieces.empty() && std::all_of(inner.pieces.begin(), inner.pieces.end(), [&](const StoragePiece& y) {
        return std::any_of(outer.pieces.begin(), outer.pieces.end(), [&](const StoragePiece& x) {
            return x.object == y.object && x.offset <= y.offset && End(y) <= End(x);
        });
    });
}

namespace {

// True when the process holding `o` serves a user-space file system whose
// mount is gone from every mount namespace: it is ending, and lets go of
// what it holds in a moment. ntfs-3g closes /dev/fuse before it closes
// its volume; a server still holding /dev/fuse is ending when no mount
// is left of the connections it serves (when the kernel does not say
// which, when no mount names what it holds, as found before this).
bool ServerLeaving(const OpenFile& o, const std::vector<MountEntry>& mounts) {
    const FuseService service = FuseServiceOf(o.pid);
    if (!service.open) return o.program == "ntfs-3g" || o.program == "lowntfs-3g";
    for (const unsigned long connection : service.connections)
        for (const MountEntry& m : mounts)
            if (m.fsType.rfind("fuse", 0) == 0 && (static_cast<unsigned long>(m.major) << 20 | m.minor) == connection)
                return false;
    return true;
}

// Why the storage is in use at this moment ("" when free); `*leaving` is
// set when every process found holding it is a server that is ending.
std::string InUseNow(const StorageMap& map, bool forWriting, bool* leaving) {
    *leaving = false;
    const std::vector<MountEntry> mounts = ReadEveryMountTable();
    // The block devices that reach these bytes: the map's own and any loop
    // device set up over them, under whatever name.
    std::vector<std::string> candidates = map.devices;
    for (const std::string& name : BoundLoops()) AddDiskAndPartitions(candidates, name);
    std::vector<std::pair<std::string, dev_t>> devices;
    std::vector<std::string> within;  // devices that reach nothing but these bytes
    for (const std::string& device : candidates) {
        struct stat st {};
        if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
        // Only devices that reach the same bytes count: a partition beside
        // this one may well be mounted.
        if (device != map.path) {
            StorageMap other;
            std::string why;
            if (!MapStorage(device, &other, &why)) {
                if (::stat(device.c_str(), &st) != 0) continue;  // gone meanwhile
                return "cannot tell whether " + device + " reaches it: " + why;
            }
            if (!StorageOverlaps(map, other)) continue;
            if (StorageContains(map, other)) within.push_back(device);
        }
        devices.emplace_back(device, st.st_rdev);
    }
    for (const auto& [device, rdev] : devices) {
        for (const MountEntry& m : mounts)
            if (m.major == major(rdev) && m.minor == minor(rdev)) return device + " is mounted at " + Where(m);
        std::error_code ec;
        for (const auto& h : fs::directory_iterator("/sys/dev/block/" + DevText(rdev) + "/holders", ec))
            return device + " is in use by " + h.path().filename().string() + " (device-mapper or RAID)";
    }
    // A mount of a file behind these pieces, named as its namespace sees it.
    // A user-space file system's source is any name its user chose, maybe
    // on a mount that never answers: its server is found below by what it
    // holds open instead.
    for (const MountEntry& m : mounts) {
        if (m.source.empty() || m.source[0] != '/' || m.fsType.rfind("fuse", 0) == 0) continue;
        struct stat st {};
        if (::stat(ResolvableName(m, m.source).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            HasFileObject(map, st.st_dev, st.st_ino))
            return map.path + " is mounted at " + Where(m);
    }
    // Another process holding the storage open: a file system driver in
    // user space serving a mount of the file (however the file is named
    // now, in whatever namespace), or a writer. Readers of a device are
    // left alone; a file to be written is held by nobody else at all.
    const std::vector<OpenFile> held = OtherProcessesOpenFiles(mounts, [&](const OpenFile& o) {
        const bool reaches =
            o.blockDevice ? std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.second == o.rdev; })
                          : HasFileObject(map, o.device, o.inode);
        return reaches && !(map.descriptor >= 0 && SameOpenFile(o.pid, o.fd, static_cast<int>(map.descriptor)));
    });
    for (const OpenFile& o : held)
        for (const MountEntry& m : mounts)
            if (!o.blockDevice && !o.name.empty() && m.fsType.rfind("fuse", 0) == 0 && m.source == o.name)
                return map.path + " is mounted at " + Where(m);
    std::string holder;  // said of the first process that counts
    bool allLeaving = true;
    for (const OpenFile& o : held) {
        if (!o.writable && (o.blockDevice || !forWriting)) continue;
        allLeaving = allLeaving && ServerLeaving(o, mounts);
        if (!holder.empty()) continue;
        std::string what = map.path;
        for (const auto& [device, rdev] : devices)
            if (o.blockDevice && rdev == o.rdev) what = device;
        holder = what + " is held open by process " + std::to_string(o.pid) + " (" + o.program + ")";
        // Most likely the shell that redirected one of this program's
        // streams there (`2> SOURCE`): said so, as that is the mistake.
        static const char* const kStreams[] = {"standard input", "standard output", "standard error"};
        for (int stream = 0; stream < 3; ++stream)
            if (SameOpenFile(o.pid, o.fd, stream))
                holder = what + " is this program's " + kStreams[stream] + ", held open by process " +
                         std::to_string(o.pid) + " (" + o.program + ")";
    }
    if (!holder.empty()) {
        *leaving = allLeaving;
        return holder;
    }
    // Held exclusively: the device itself, and any device reaching only
    // its bytes (a loop device over the file, say, mounted where no
    // process lives to show it).
    if (forWriting && map.blockDevice) within.push_back(map.path);
    for (const std::string& device : forWriting ? within : std::vector<std::string>{}) {
        if (HeldExclusively(device)) continue;
        const int fd = ::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd < 0 && errno == EBUSY) return device + " is held by another program";
        if (fd >= 0) ::close(fd);
    }
    return {};
}

}  // namespace

std::string StorageInUse(const StorageMap& map, bool forWriting) {
    // A user-space file system's server goes on holding its storage for a
    // moment after its mount is gone (`umount` does not wait for it): a
    // script that unmounts and goes on at once finds it still there.
    constexpr auto kLeaveTime = std::chrono::seconds(5);
    constexpr std::uint32_t kPollMs = 100;
    const auto deadline = std::chrono::steady_clock::now() + kLeaveTime;
    for (;;) {
        bool leaving = false;
        const std::string use = InUseNow(map, forWriting, &leaving);
        if (use.empty() || !leaving || std::chrono::steady_clock::now() >= deadline) return use;
        SleepMs(kPollMs);
    }
}

std::unique_ptr<StorageHold> StorageHold::Take(const StorageMap& map, bool exclusive, std::string* error) {
    std::unique_ptr<StorageHold> hold(new StorageHold());
    const std::string dir = RuntimeDirectory();
    if (dir.empty()) {
        *error = "cannot take the lock for " + map.path + ": no folder only this user can write holds the locks";
        return nullptr;
    }
    const std::string lockPath = dir + "/" + kLockFileName;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot take the lock for " + map.path + " in " + lockPath + ": " + std::strerror(errno);
        return nullptr;
    }
    hold->lockFile_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        *error = "cannot take the lock for " + map.path + ": " + lockPath + " is not a file of this user";
        return nullptr;
    }
    for (const StoragePiece& p : map.pieces) {
        struct flock fl {};
        fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
        fl.l_whence = SEEK_SET;
        LockRange(p, &fl.l_start, &fl.l_len);
        if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
            *error = errno == EAGAIN || errno == EACCES
                         ? map.path + " is in use by another Tavolin run"
                         : "cannot lock " + map.path + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    if (exclusive && map.blockDevice && ::stat(map.path.c_str(), &st) == 0) {
        const int dfd = ::open(map.path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (dfd < 0) {
            *error = errno == EBUSY ? map.path + " is mounted or held by another program"
                                    : "cannot open " + map.path + " exclusively: " + std::strerror(errno);
            return nullptr;
        }
        hold->exclusiveDevice_ = st.st_rdev;
        hold->exclusive_ = true;
        std::lock_guard<std::mutex> g(g_heldMutex);
        Held()[st.st_rdev] = dfd;
    }
    return hold;
}

StorageHold::~StorageHold() {
    if (exclusive_) {
        std::lock_guard<std::mutex> g(g_heldMutex);
        auto it = Held().find(static_cast<dev_t>(exclusiveDevice_));
        if (it != Held().end()) {
            if (it->second >= 0) ::close(it->second);
            Held().erase(it);
        }
    }
    if (lockFile_ >= 0) ::close(lockFile_);
}

bool HeldExclusively(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    std::lock_guard<std::mutex> g(g_heldMutex);
    return Held().count(st.st_rdev) != 0;
}

bool SetAsideExclusive(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    std::lock_guard<std::mutex> g(g_heldMutex);
    auto it = Held().find(st.st_rdev);
    if (it == Held().end() || it->second < 0) return false;
    ::close(it->second);
    it->second = -1;
    return true;
}

bool TakeBackExclusive(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    std::lock_guard<std::mutex> g(g_heldMutex);
    auto it = Held().find(st.st_rdev);
    if (it == Held().end() || it->second >= 0) return false;
    it->second = ::open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    return it->second >= 0;
}

}  // namespace tav::platform
