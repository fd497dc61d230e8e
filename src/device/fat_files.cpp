#include "device/fat_files.h"

#include <array>
#include <sstream>
#include <vector>

#include "device/fat_geometry.h"
#include "platform/byte_order.h"

namespace tav {
namespace {

constexpr std::uint64_t kMostFolderBytes = 4u << 20;  // far beyond a folder of the media
constexpr std::uint8_t kAttrVolumeLabel = 0x08;
constexpr std::uint8_t kAttrFolder = 0x10;
constexpr std::uint8_t kAttrLongName = 0x0F;
constexpr std::size_t kLongParts = 20;  // a long name of up to 255 characters
constexpr std::size_t kPartChars = 13;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// The checksum of a short entry's 11 name bytes that its long name's
// entries carry.
std::uint8_t ShortNameSum(const std::uint8_t* e) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + e[i]);
    return sum;
}

std::string ShortName(const std::uint8_t* e) {
    std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e + 8), 3);
    if (base[0] == '\x05') base[0] = '\xE5';
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    return ext.empty() ? base : base + "." + ext;
}

// A long name gathered from its entries, which come last part first.
struct LongName {
    std::array<std::uint16_t, kLongParts * kPartChars> chars{};
    std::uint8_t sum = 0;
    std::size_t parts = 0;  // its entry count, from its last part
    std::size_t next = 0;   // the part expected next (counting down); 0: none gathered
    void Clear() { parts = next = 0; }
    void Take(const std::uint8_t* e) {
        const std::size_t order = e[0] & 0x3F;
        if (e[0] & 0x40) {  // the last part, which comes first
            if (order == 0 || order > kLongParts) return Clear();
            parts = order;
            next = order;
            sum = e[13];
        } else if (next == 0 || order != next || e[13] != sum) {
            return Clear();
        }
        static const int kAt[kPartChars] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (std::size_t i = 0; i < kPartChars; ++i) chars[(order - 1) * kPartChars + i] = Le16(e + kAt[i]);
        next = order - 1;
        if (next == 0) next = SIZE_MAX;  // complete: waits for its short entry
    }
    // The name, when complete and made for the short entry `e`.
    bool For(const std::uint8_t* e, std::string* name) const {
        if (next != SIZE_MAX || ShortNameSum(e) != sum) return false;
        name->clear();
        for (std::size_t i = 0; i < parts * kPartChars && chars[i] != 0; ++i)
            name->push_back(chars[i] < 0x80 ? static_cast<char>(chars[i]) : '\x01');  // no name sought holds another
        return true;
    }
};

class Reader {
public:
    Reader(const SectorReader& read, const FatGeometry& g) : read_(read), g_(g), table_(read, g) {}

    // The bytes of the folder that starts at `cluster` (0: the root).
    bool Folder(std::uint32_t cluster, std::vector<std::uint8_t>* bytes) {
        bytes->clear();
        if (cluster == 0 && g_.bits != 32) {
            if (g_.rootBytes == 0 || g_.rootBytes > kMostFolderBytes) return false;
            bytes->resize((g_.rootBytes + 511) / 512 * 512);
            return read_(g_.rootAt / 512, static_cast<std::uint32_t>(bytes->size() / 512), bytes->data());
        }
        if (cluster == 0) cluster = g_.rootCluster;
        if (g_.clusterBytes > kMostFolderBytes) return false;
        // The chain ends at an end mark; a chain that leaves the volume's
        // clusters or runs past the bound (a loop) is refused.
        while (cluster >= 2 && cluster < g_.clusters + 2) {
            if (bytes->size() + g_.clusterBytes > kMostFolderBytes) return false;
            const std::size_t at = bytes->size();
            bytes->resize(at + g_.clusterBytes);
            if (!read_((g_.dataAt + (cluster - 2) * g_.clusterBytes) / 512, static_cast<std::uint32_t>(g_.clusterBytes / 512),
                       bytes->data() + at))
                return false;
            std::uint32_t next = 0;
            if (!table_.Entry(cluster, &next)) return false;
            const std::uint32_t endMark = g_.bits == 12 ? 0xFF8 : g_.bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
            if (next >= endMark) return true;
            cluster = next;
        }
        return false;
    }

    // The entry named `name` in the folder bytes: its first cluster in
    // `*cluster` and whether it is a folder.
    bool Find(const std::vector<std::uint8_t>& folder, const std::string& name, bool* isFolder, std::uint32_t* cluster) {
        LongName longName;
        for (std::size_t at = 0; at + 32 <= folder.size(); at += 32) {
            const std::uint8_t* e = folder.data() + at;
            if (e[0] == 0x00) return false;  // no entry follows
            if (e[0] == 0xE5) {              // a deleted entry
                longName.Clear();
                continue;
            }
            if ((e[11] & 0x3F) == kAttrLongName) {
                longName.Take(e);
                continue;
            }
            std::string found;
            const bool named = (longName.For(e, &found) && SameIgnoringCase(found, name)) ||
                               SameIgnoringCase(ShortName(e), name);
            longName.Clear();
            if (!named || (e[11] & kAttrVolumeLabel)) continue;
            *isFolder = (e[11] & kAttrFolder) != 0;
            *cluster = (g_.bits == 32 ? std::uint32_t{Le16(e + 20)} << 16 : 0) | Le16(e + 26);
            return true;
        }
        return false;
    }

private:
    const SectorReader& read_;
    const FatGeometry& g_;
    FatTable table_;
};

}  // namespace

bool FatHoldsFile(const SectorReader& read, std::uint64_t volumeBytes, const std::string& path) {
    std::vector<std::string> names;
    std::istringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');)
        if (!part.empty() && part != "." && part != "..") names.push_back(part);
    if (names.empty()) return false;
    std::uint8_t boot[512];
    FatGeometry g;
    std::string why;
    if (!read(0, 1, boot) || !ReadFatGeometry(boot, volumeBytes, &g, &why)) return false;
    Reader reader(read, g);
    std::vector<std::uint8_t> folder;
    std::uint32_t cluster = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        bool isFolder = false;
        if (!reader.Folder(cluster, &folder) || !reader.Find(folder, names[i], &isFolder, &cluster)) return false;
        const bool last = i + 1 == names.size();
        if (isFolder == last) return false;  // a folder where a file is sought, or the other way
        if (!last && cluster == 0) return false;  // a folder entry naming the root
    }
    return true;
}

}  // namespace tav
