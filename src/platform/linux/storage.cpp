#include "platform/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <map>

#include "platform/linux/mount_table.h"
#include "platform/paths.h"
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

std::string FileObject(const struct stat& st) {
    return "file " + DevText(st.st_dev) + ":" + std::to_string(st.st_ino);
}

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

// The loop devices whose backing file is the file `st` describes, with
// their partitions.
void AddLoopsOf(const struct stat& st, StorageMap* map) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/sys/block", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("loop", 0) != 0) continue;
        const std::string backing = ReadLine(e.path().string() + "/loop/backing_file");
        struct stat bs {};
        if (backing.empty() || ::stat(backing.c_str(), &bs) != 0 || bs.st_dev != st.st_dev || bs.st_ino != st.st_ino)
            continue;
        AddUnique(map->devices, "/dev/" + name);
        for (const std::string& p : PartitionDirs(e.path().string()))
            AddUnique(map->devices, "/dev/" + fs::path(p).filename().string());
    }
}

std::uint64_t Shorten(std::uint64_t length, std::uint64_t limit) { return length == kToEnd ? limit : std::min(length, limit); }

void MapBlock(dev_t dev, std::uint64_t offset, std::uint64_t length, StorageMap* map, int depth) {
    const std::string sys = RealPath("/sys/dev/block/" + DevText(dev));
    std::error_code ec;
    if (depth > 8 || !fs::exists(sys, ec)) {
        map->pieces.push_back(StoragePiece{"disk " + DevText(dev), offset, length});
        return;
    }
    AddUnique(map->devices, "/dev/" + fs::path(sys).filename().string());
    if (fs::exists(sys + "/partition", ec)) {
        const std::uint64_t start = ReadNumber(sys + "/start") * 512;
        const std::uint64_t size = ReadNumber(sys + "/size") * 512;
        dev_t parent = 0;
        const std::string parentDir = fs::path(sys).parent_path().string();
        if (ParseDev(ReadLine(parentDir + "/dev"), &parent)) {
            MapBlock(parent, start + offset, Shorten(length, size > offset ? size - offset : 0), map, depth + 1);
            return;
        }
        map->pieces.push_back(StoragePiece{"disk " + DevText(dev), offset, length});
        return;
    }
    for (const std::string& p : PartitionDirs(sys)) AddUnique(map->devices, "/dev/" + fs::path(p).filename().string());
    const std::string backing = ReadLine(sys + "/loop/backing_file");
    if (!backing.empty()) {
        const std::uint64_t loopOffset = ReadNumber(sys + "/loop/offset");
        const std::uint64_t limit = ReadNumber(sys + "/loop/sizelimit");
        const std::uint64_t reach = limit != 0 ? Shorten(length, limit > offset ? limit - offset : 0) : length;
        struct stat bs {};
        if (::stat(backing.c_str(), &bs) == 0 && S_ISBLK(bs.st_mode)) {
            MapBlock(bs.st_rdev, loopOffset + offset, reach, map, depth + 1);
        } else if (::stat(backing.c_str(), &bs) == 0) {
            map->pieces.push_back(StoragePiece{FileObject(bs), loopOffset + offset, reach});
            AddUnique(map->files, RealPath(backing));
            AddLoopsOf(bs, map);
        } else {
            map->pieces.push_back(StoragePiece{"disk " + DevText(dev), offset, length});  // backing file gone
        }
        return;
    }
    bool any = false;
    for (const auto& e : fs::directory_iterator(sys + "/slaves", ec)) {
        dev_t slave = 0;
        if (!ParseDev(ReadLine(e.path().string() + "/dev"), &slave)) continue;
        MapBlock(slave, 0, kToEnd, map, depth + 1);  // all of each member, to be safe
        any = true;
    }
    if (!any) map->pieces.push_back(StoragePiece{"disk " + DevText(dev), offset, length});
}

std::uint64_t End(const StoragePiece& p) { return p.length > kToEnd - p.offset ? kToEnd : p.offset + p.length; }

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
        map->pieces.push_back(StoragePiece{FileObject(st), 0, kToEnd});
        map->files.push_back(RealPath(path));
        AddLoopsOf(st, map);
        return true;
    }
    if (S_ISBLK(st.st_mode)) {
        map->blockDevice = true;
        MapBlock(st.st_rdev, 0, kToEnd, map, 0);
        return true;
    }
    *error = path + " is neither a block device nor a regular file";
    return false;
}

bool StorageOverlaps(const StorageMap& a, const StorageMap& b) {
    for (const StoragePiece& x : a.pieces)
        for (const StoragePiece& y : b.pieces)
            if (x.object == y.object && x.offset < End(y) && y.offset < End(x)) return true;
    return false;
}

std::string StorageInUse(const StorageMap& map, bool forWriting) {
    const std::vector<MountEntry> mounts = ReadMountTable();
    for (const std::string& device : map.devices) {
        struct stat st {};
        if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
        // Only devices that reach the same bytes count: a partition beside
        // this one may well be mounted.
        StorageMap other;
        std::string ignored;
        if (device != map.path && (!MapStorage(device, &other, &ignored) || !StorageOverlaps(map, other))) continue;
        for (const MountEntry& m : mounts)
            if (m.major == major(st.st_rdev) && m.minor == minor(st.st_rdev))
                return device + " is mounted at " + m.mountPoint;
        std::error_code ec;
        for (const auto& h : fs::directory_iterator("/sys/dev/block/" + DevText(st.st_rdev) + "/holders", ec))
            return device + " is in use by " + h.path().filename().string() + " (device-mapper or RAID)";
    }
    for (const std::string& file : map.files)
        for (const MountEntry& m : mounts)
            if (!m.source.empty() && m.source[0] == '/' && RealPath(m.source) == file)
                return file + " is mounted at " + m.mountPoint;
    if (forWriting && map.blockDevice && !HeldExclusively(map.path)) {
        const int fd = ::open(map.path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd < 0 && errno == EBUSY) return map.path + " is held by another program";
        if (fd >= 0) ::close(fd);
    }
    return {};
}

std::unique_ptr<StorageHold> StorageHold::Take(const StorageMap& map, bool exclusive, std::string* error) {
    std::unique_ptr<StorageHold> hold(new StorageHold());
    const std::string dir = RuntimeDirectory();
    for (const StoragePiece& p : map.pieces) {
        std::string name = p.object;
        std::replace_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == ':' || c == '/'; }, '-');
        const int fd = ::open((dir + "/" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = "cannot take the lock for " + map.path + " in " + dir + ": " + std::strerror(errno);
            return nullptr;
        }
        hold->lockFiles_.push_back(fd);
        struct flock fl {};
        fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(std::min<std::uint64_t>(p.offset, LLONG_MAX));
        fl.l_len = p.length == kToEnd || p.length > static_cast<std::uint64_t>(LLONG_MAX) ? 0 : static_cast<off_t>(p.length);
        if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
            *error = errno == EAGAIN || errno == EACCES
                         ? map.path + " is in use by another Tavolin run"
                         : "cannot lock " + map.path + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    struct stat st {};
    if (exclusive && map.blockDevice && ::stat(map.path.c_str(), &st) == 0) {
        const int fd = ::open(map.path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd < 0) {
            *error = errno == EBUSY ? map.path + " is mounted or held by another program"
                                    : "cannot open " + map.path + " exclusively: " + std::strerror(errno);
            return nullptr;
        }
        hold->exclusiveDevice_ = st.st_rdev;
        hold->exclusive_ = true;
        std::lock_guard<std::mutex> g(g_heldMutex);
        Held()[st.st_rdev] = fd;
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
    for (int fd : lockFiles_) ::close(fd);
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
