/*
 * Reads a split disk image (the image, then image.2, image.3 and on) as one file, and cuts windows
 * out of an open file, by handing out handles from one process-wide table guarded by one mutex.
 * OpenImageParts lists the numbered siblings in the image's folder and opens them in order.
 * JudgeImageParts then checks that the numbers run without gaps and that each part but the last is
 * as long as the first, and the files go into the table with their start offsets. The Joined calls
 * look a handle up under the lock and read outside it. A window is a one-file entry with a base
 * offset.
 */
#include "platform/image_parts.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/file.h"
#include "platform/linux/joined_files.h"

namespace tav::platform {

namespace {

// For parts, files[i] holds bytes starts[i] up to starts[i+1] of the whole; for a window, one file
// with starts {0, length}, read from base on.
struct Joined {
    std::vector<Handle> files;
    std::vector<std::uint64_t> starts;  // of each part in the whole, then the whole's length
    std::uint64_t base = 0;             // a window: where it starts in its one file
    bool owned = true;                  // the files are closed with the handle
};

// Table ids start here, so IsJoined answers false for anything lower without taking the lock.
constexpr Handle kJoinedBase = Handle{1} << 40;
// Part sizes are summed against this, so the whole's length stays a valid signed file offset.
constexpr std::uint64_t kMaxWholeBytes = INT64_MAX;  // what a file offset reaches

std::mutex& Lock() {
    static std::mutex m;
    return m;
}
std::map<Handle, Joined>& Table() {
    static std::map<Handle, Joined> t;
    return t;
}

// For example, "a/b.img" gives "a", "/b.img" gives "/" and "b.img" gives ".".
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Takes the lowest free id from kJoinedBase up, so a closed handle's id can be handed out again.
Handle Enter(Joined j) {
    std::lock_guard<std::mutex> hold(Lock());
    Handle id = kJoinedBase;
    while (Table().count(id)) ++id;
    Table().emplace(id, std::move(j));
    return id;
}

}  // namespace

// Part 0 or 1 is the image's own name; ("x.img", 3) gives "x.img.3".
std::string ImagePartPath(const std::string& image, std::uint32_t part) {
    return part <= 1 ? image : image + "." + std::to_string(part);
}

std::uint32_t ImagePartNumber(const std::string& image, const std::string& entry) {
    const std::string prefix = NameOf(image) + ".";
    if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::string digits = entry.substr(prefix.size());
    // digits is not empty here, because entry is longer than the prefix. Refusing leading zeros
    // gives each number one name, and nine digits always fit a uint32. So "x.img.2" gives 2, while
    // "x.img.02", "x.img.2a" and "x.img.1" give 0.
    if (digits.size() > 9 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const auto n = static_cast<std::uint32_t>(std::stoul(digits));
    return n >= 2 ? n : 0;
}

// The part numbers (2 and up) found beside the image, sorted; an unreadable folder gives none.
std::vector<std::uint32_t> ImagePartsBeside(const std::string& image) {
    std::vector<std::uint32_t> parts;
    DIR* d = ::opendir(FolderOf(image).c_str());
    if (!d) return parts;
    while (const dirent* e = ::readdir(d))
        if (const std::uint32_t n = ImagePartNumber(image, e->d_name); n != 0) parts.push_back(n);
    ::closedir(d);
    std::sort(parts.begin(), parts.end());
    return parts;
}

// Empty when the parts make a whole, else the reason in words. starts then holds each part's
// offset, followed by the total.
std::string JudgeImageParts(const std::string& image, const std::vector<ImagePartFound>& parts,
                            std::vector<std::uint64_t>* starts) {
    starts->clear();
    if (parts.empty()) return "it has no part";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::uint32_t expected = static_cast<std::uint32_t>(i + 1);
        if (parts[i].number != expected)
            return "its part " + ImagePartPath(image, expected) + " is missing (" +
                   ImagePartPath(image, parts[i].number) + " is there)";
        if (parts[i].kind == ImagePartKind::kNotRegular)
            return "its part " + ImagePartPath(image, expected) + " cannot be opened as a regular file";
    }
    // With parts of 100, 100 and 40 bytes, starts becomes 0, 100, 200, 240. A last part of 0 or
    // over 100 bytes is refused, and so is a middle part of 90.
    std::uint64_t partBytes = 0, at = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string name = ImagePartPath(image, parts[i].number);
        if (parts[i].kind == ImagePartKind::kSizeUnknown) return "the size of its part " + name + " cannot be read";
        const std::uint64_t size = parts[i].size;
        if (i == 0) partBytes = size;
        const bool last = i + 1 == parts.size();
        if (size == 0 || size > partBytes || (!last && size != partBytes))
            return "its part " + name + " is " + std::to_string(size) + " bytes where " + (last ? "1 to " : "") +
                   std::to_string(partBytes) +
                   " are expected, as long as its first part (is it cut short, or from another image?)";
        // Checked as a subtraction, so that at + size cannot overflow.
        if (size > kMaxWholeBytes - at)
            return "its parts up to " + name + " are together longer than any file can be";
        starts->push_back(at);
        at += size;
    }
    starts->push_back(at);
    return {};
}

// With no numbered sibling, the plain handle of the first file comes back, not a table entry. A
// refused set closes every file opened here and sets problem; a failed first open leaves problem
// untouched.
Handle OpenImageParts(const std::string& image, std::string* problem) {
    Handle first = OpenFileForReading(image);
    if (first == kInvalidHandle) return kInvalidHandle;
    std::vector<std::uint32_t> numbers = ImagePartsBeside(image);
    if (numbers.empty()) return first;
    // Part 1 is the image itself, put ahead of the sorted siblings.
    numbers.insert(numbers.begin(), 1);
    Joined j;
    std::vector<ImagePartFound> found;
    for (const std::uint32_t n : numbers) {
        ImagePartFound f{n, ImagePartKind::kNotRegular, 0};
        // With numbers 1, 2, 4: at 4, found holds two entries, so 4 != 3 and the gap is recorded
        // as kNotRegular.
        if (n != found.size() + 1) {  // a gap: the judgement names it, nothing further is opened
            found.push_back(f);
            break;
        }
        const Handle h = n == 1 ? first : OpenFileForReading(ImagePartPath(image, n));
        // A part that fails to open stays kNotRegular and never enters files, and the judgement
        // refuses it.
        if (h != kInvalidHandle) {
            j.files.push_back(h);
            f.kind = FileSize(h, &f.size) ? ImagePartKind::kRegular : ImagePartKind::kSizeUnknown;
        }
        found.push_back(f);
    }
    const std::string why = JudgeImageParts(image, found, &j.starts);
    if (!why.empty()) {
        for (Handle h : j.files) CloseFile(h);
        *problem = why;
        SetLastError(EINVAL);
        return kInvalidHandle;
    }
    return Enter(std::move(j));
}

namespace {

// An empty window, or one reaching past the end of whole, is refused with EINVAL; JoinedRead adds
// base to each offset.
Handle Window(Handle whole, std::uint64_t at, std::uint64_t length, bool owning) {
    std::uint64_t size = 0;
    if (whole == kInvalidHandle || !FileSize(whole, &size) || at > size || length > size - at || length == 0) {
        SetLastError(EINVAL);
        return kInvalidHandle;
    }
    Joined j;
    j.files.push_back(whole);
    j.starts = {0, length};
    j.base = at;
    j.owned = owning;
    return Enter(std::move(j));
}

}  // namespace

// Closing this window leaves whole open.
Handle OpenImageWindow(Handle whole, std::uint64_t at, std::uint64_t length) {
    return Window(whole, at, length, false);
}

// Closing this window closes whole too.
Handle OpenOwningWindow(Handle whole, std::uint64_t at, std::uint64_t length) {
    return Window(whole, at, length, true);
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

// The entry is copied under the lock, so the reads run without holding it. A range past the
// whole's end fails with EINVAL.
bool JoinedRead(Handle h, void* data, std::uint32_t length, std::uint64_t position) {
    std::vector<Handle> files;
    std::vector<std::uint64_t> starts;
    std::uint64_t base = 0;
    {
        std::lock_guard<std::mutex> hold(Lock());
        const auto it = Table().find(h);
        if (it == Table().end()) return false;
        files = it->second.files;
        starts = it->second.starts;
        base = it->second.base;
    }
    if (position > starts.back() || length > starts.back() - position) {
        SetLastError(EINVAL);
        return false;
    }
    auto* to = static_cast<std::uint8_t*>(data);
    // The part holding position is the last start not above it: with starts 0, 100, 200, 240 and
    // position 150, upper_bound stops at 200, so part 1.
    std::size_t part = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), position) - starts.begin()) - 1;
    while (length > 0) {
        // A step reads no further than the current part's end: 80 bytes at 150 read 50 from part
        // 1, then 30 from part 2 at its offset 0.
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, starts[part + 1] - position));
        if (!ReadFileAt(files[part], to, n, base + position - starts[part])) return false;
        to += n;
        position += n;
        length -= n;
        ++part;
    }
    return true;
}

// The entry leaves the table under the lock, and its files are closed after, outside it; an
// unknown handle is ignored.
void JoinedClose(Handle h) {
    Joined j;
    {
        std::lock_guard<std::mutex> hold(Lock());
        const auto it = Table().find(h);
        if (it == Table().end()) return;
        j = std::move(it->second);
        Table().erase(it);
    }
    if (j.owned)
        for (Handle f : j.files) CloseFile(f);
}

// False also when statfs fails on the folder.
bool FolderIsFat(const std::string& path) {
    struct statfs s {};
    return ::statfs(FolderOf(path).c_str(), &s) == 0 && s.f_type == MSDOS_SUPER_MAGIC;
}

}  // namespace tav::platform
