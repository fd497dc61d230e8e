#include "device/iso_files.h"

#include <cstring>
#include <sstream>
#include <vector>

#include "platform/byte_order.h"

namespace tav {
namespace {

constexpr std::uint32_t kBlock = 2048;
constexpr std::uint32_t kFirstDescriptor = 16;
constexpr std::uint32_t kMostDescriptors = 32;
constexpr std::uint32_t kMostFolderBytes = 1u << 20;  // far beyond a folder of the media
constexpr std::uint32_t kRecordHead = 33;             // a folder record's bytes before its name
constexpr std::uint8_t kFlagFolder = 0x02;

enum class Tree { kJoliet, kPrimary };

struct Volume {
    const SectorReader& read;
    std::uint64_t bytes;
    bool Block(std::uint64_t block, std::uint32_t count, std::uint8_t* out) const {
        if (count == 0 || block > bytes / kBlock || count > bytes / kBlock - block) return false;
        return read(block * (kBlock / 512), count * (kBlock / 512), out);
    }
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// A plain name without its version (";1") and the dot of an empty extension.
std::string Plain(std::string name) {
    if (const std::size_t at = name.find(';'); at != std::string::npos) name.resize(at);
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

// Whether the record at `r` (of `length` bytes, its name checked to fit)
// is named `wanted` in `tree`.
bool Named(const std::uint8_t* r, std::uint32_t length, Tree tree, const std::string& wanted) {
    const std::uint32_t nameLength = r[32];
    const std::uint8_t* name = r + kRecordHead;
    if (tree == Tree::kJoliet) {
        if (nameLength % 2 != 0) return false;
        std::string text;
        for (std::uint32_t i = 0; i < nameLength; i += 2) {
            const std::uint32_t c = (std::uint32_t{name[i]} << 8) | name[i + 1];
            text.push_back(c < 0x80 ? static_cast<char>(c) : '\x01');  // no name sought holds another
        }
        return Plain(text) == wanted || text == wanted;
    }
    // Rock Ridge: the NM entries of the system use area, which follows the
    // name (and a pad byte after a name of even length).
    std::string rockRidge;
    bool hasRockRidge = false;
    for (std::uint32_t at = kRecordHead + nameLength + (nameLength % 2 == 0 ? 1 : 0); at + 4 <= length;) {
        const std::uint32_t entry = r[at + 2];
        if (entry < 4 || entry > length - at) break;
        if (r[at] == 'N' && r[at + 1] == 'M' && entry >= 5) {
            hasRockRidge = true;
            rockRidge.append(reinterpret_cast<const char*>(r + at + 5), entry - 5);
        }
        at += entry;
    }
    if (hasRockRidge) return rockRidge == wanted;
    return SameIgnoringCase(Plain(std::string(reinterpret_cast<const char*>(name), nameLength)), wanted);
}

// The record of `name` in the folder whose record is `folder`: a folder
// when `wantFolder`, else a file. False when there is none.
bool FindIn(const Volume& v, const std::uint8_t* folder, Tree tree, const std::string& name, bool wantFolder,
            std::uint8_t* found) {
    const std::uint32_t extent = Le32(folder + 2);
    const std::uint32_t size = Le32(folder + 10);
    if (size == 0 || size > kMostFolderBytes) return false;
    const std::uint32_t blocks = (size + kBlock - 1) / kBlock;
    std::vector<std::uint8_t> bytes(std::size_t{blocks} * kBlock);
    if (!v.Block(extent, blocks, bytes.data())) return false;
    for (std::uint32_t at = 0; at < size;) {
        const std::uint32_t length = bytes[at];
        const std::uint32_t blockEnd = (at / kBlock + 1) * kBlock;
        if (length == 0) {  // the rest of this block is padding
            at = blockEnd;
            continue;
        }
        // A record lies whole in its block, its name inside it.
        if (length < kRecordHead + 1 || at + length > blockEnd || kRecordHead + bytes[at + 32] > length) return false;
        const std::uint8_t* r = bytes.data() + at;
        const bool isFolder = (r[25] & kFlagFolder) != 0;
        const bool dot = r[32] == 1 && (r[33] == 0 || r[33] == 1);  // the folder itself, its parent
        if (!dot && isFolder == wantFolder && Named(r, length, tree, name)) {
            std::memcpy(found, r, kRecordHead + 1);
            return true;
        }
        at += length;
    }
    return false;
}

bool Walk(const Volume& v, const std::uint8_t* root, Tree tree, const std::vector<std::string>& names) {
    std::uint8_t record[kRecordHead + 1];
    std::memcpy(record, root, sizeof record);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!FindIn(v, record, tree, names[i], i + 1 < names.size(), record)) return false;
    return true;
}

}  // namespace

bool IsoHoldsFile(const SectorReader& read, std::uint64_t volumeBytes, const std::string& path) {
    std::vector<std::string> names;
    std::istringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');)
        if (!part.empty()) names.push_back(part);
    if (names.empty()) return false;
    const Volume v{read, volumeBytes};
    std::uint8_t descriptor[kBlock];
    std::uint8_t primary[kRecordHead + 1] = {}, joliet[kRecordHead + 1] = {};
    bool hasPrimary = false, hasJoliet = false;
    for (std::uint32_t n = 0; n < kMostDescriptors; ++n) {
        if (!v.Block(kFirstDescriptor + n, 1, descriptor) || std::memcmp(descriptor + 1, "CD001", 5) != 0) break;
        const std::uint8_t type = descriptor[0];
        if (type == 255) break;  // the set's terminator
        const std::uint8_t* root = descriptor + 156;
        if (root[0] < kRecordHead + 1) continue;
        if (type == 1 && !hasPrimary) {
            std::memcpy(primary, root, sizeof primary);
            hasPrimary = true;
        } else if (type == 2 && !hasJoliet && descriptor[88] == '%' && descriptor[89] == '/' &&
                   (descriptor[90] == '@' || descriptor[90] == 'C' || descriptor[90] == 'E')) {
            std::memcpy(joliet, root, sizeof joliet);
            hasJoliet = true;
        }
    }
    return (hasJoliet && Walk(v, joliet, Tree::kJoliet, names)) || (hasPrimary && Walk(v, primary, Tree::kPrimary, names));
}

}  // namespace tav
