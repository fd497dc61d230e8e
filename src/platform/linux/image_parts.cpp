#include "platform/image_parts.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "platform/file.h"
#include "platform/linux/joined_files.h"

namespace tav::platform {

namespace {

struct Joined {
    std::vector<Handle> files;
    std::vector<std::uint64_t> starts;  // of each part in the whole, then the whole's length
};

constexpr Handle kJoinedBase = Handle{1} << 40;

std::mutex& Lock() {
    static std::mutex m;
    return m;
}
std::map<Handle, Joined>& Table() {
    static std::map<Handle, Joined> t;
    return t;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ImagePartPath(const std::string& image, std::uint32_t part) {
    return part <= 1 ? image : image + "." + std::to_string(part);
}

std::vector<std::uint32_t> ImagePartsBeside(const std::string& image) {
    std::vector<std::uint32_t> parts;
    const std::string prefix = NameOf(image) + ".";
    DIR* d = ::opendir(FolderOf(image).c_str());
    if (!d) return parts;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.size() > 9 || digits[0] == '0' ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const auto n = static_cast<std::uint32_t>(std::stoul(digits));
        if (n >= 2) parts.push_back(n);
    }
    ::closedir(d);
    std::sort(parts.begin(), parts.end());
    return parts;
}

Handle OpenImageParts(const std::string& image, std::string* problem) {
    Handle first = OpenFileForReading(image);
    if (first == kInvalidHandle) return kInvalidHandle;
    const std::vector<std::uint32_t> numbers = ImagePartsBeside(image);
    if (numbers.empty()) return first;
    Joined j;
    j.files.push_back(first);
    const auto refuse = [&](const std::string& why) {
        for (Handle h : j.files) CloseFile(h);
        *problem = why;
        SetLastError(EINVAL);
        return kInvalidHandle;
    };
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::uint32_t expected = static_cast<std::uint32_t>(i + 2);
        if (numbers[i] != expected)
            return refuse("its part " + ImagePartPath(image, expected) + " is missing (" +
                          ImagePartPath(image, numbers[i]) + " is there)");
        const Handle h = OpenFileForReading(ImagePartPath(image, expected));
        if (h == kInvalidHandle)
            return refuse("its part " + ImagePartPath(image, expected) + " cannot be opened as a regular file");
        j.files.push_back(h);
    }
    std::uint64_t partBytes = 0, at = 0;
    for (std::size_t i = 0; i < j.files.size(); ++i) {
        std::uint64_t size = 0;
        const std::string name = ImagePartPath(image, static_cast<std::uint32_t>(i + 1));
        if (!FileSize(j.files[i], &size)) return refuse("the size of its part " + name + " cannot be read");
        if (i == 0) partBytes = size;
        const bool last = i + 1 == j.files.size();
        if (size == 0 || size > partBytes || (!last && size != partBytes))
            return refuse("its part " + name + " is " + std::to_string(size) + " bytes where " +
                          (last ? "1 to " : "") + std::to_string(partBytes) +
                          " are expected, as long as its first part (is it cut short, or from another image?)");
        j.starts.push_back(at);
        at += size;
    }
    j.starts.push_back(at);
    std::lock_guard<std::mutex> hold(Lock());
    Handle id = kJoinedBase;
    while (Table().count(id)) ++id;
    Table().emplace(id, std::move(j));
    return id;
}

bool IsJoined(Handle h) {
    if (h < kJoinedBase) return false;
    std::lock_guard<std::mutex> hold(Lock());
    return Table().count(h) != 0;
}

bool JoinedSize(Handle h, std::uint64_t* bytes) {
    std::lock_guard<std::mutex> hold(Lock());
    const auto it = Table().find(h);
    if (it == Table().end()) return false;
    *bytes = it->second.starts.back();
    return true;
}

bool JoinedRead(Handle h, void* data, std::uint32_t length, std::uint64_t position) {
    std::vector<Handle> files;
    std::vector<std::uint64_t> starts;
    {
        std::lock_guard<std::mutex> hold(Lock());
        const auto it = Table().find(h);
        if (it == Table().end()) return false;
        files = it->second.files;
        starts = it->second.starts;
    }
    if (position > starts.back() || length > starts.back() - position) {
        SetLastError(EINVAL);
        return false;
    }
    auto* to = static_cast<std::uint8_t*>(data);
    std::size_t part = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), position) - starts.begin()) - 1;
    while (length > 0) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, starts[part + 1] - position));
        if (!ReadFileAt(files[part], to, n, position - starts[part])) return false;
        to += n;
        position += n;
        length -= n;
        ++part;
    }
    return true;
}

void JoinedClose(Handle h) {
    Joined j;
    {
        std::lock_guard<std::mutex> hold(Lock());
        const auto it = Table().find(h);
        if (it == Table().end()) return;
        j = std::move(it->second);
        Table().erase(it);
    }
    for (Handle f : j.files) CloseFile(f);
}

bool FolderIsFat(const std::string& path) {
    struct statfs s {};
    return ::statfs(FolderOf(path).c_str(), &s) == 0 && s.f_type == MSDOS_SUPER_MAGIC;
}

}  // namespace tav::platform
