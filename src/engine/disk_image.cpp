/*
 * Encodes and checks the framing of a whole-disk image: a head container holding the table's
 * sectors and the partition entries, one container for each partition not carried as zeros, an
 * index container naming the head and each section by offset, length and hash, and a trailer
 * locating the index. Encode functions build the clear bytes of each part, and the decoders of
 * head and index refuse reserved bytes that are not zero. JudgeDiskImage reads from the trailer
 * backwards, opens each part through a window and matches it against the head and index.
 * OpenImagePath uses these checks to open one partition's section for a path ending in a colon and
 * a number.
 */
#include "engine/disk_image.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "engine/image_blocks.h"
#include "engine/image_digest.h"
#include "engine/image_reader.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/image_parts.h"

namespace tav {
namespace {

constexpr std::uint8_t kHeadMagic[8] = {'T', 'A', 'V', 'D', 'I', 'S', 'K', '1'};
constexpr std::uint8_t kIndexMagic[8] = {'T', 'A', 'V', 'D', 'I', 'D', 'X', '1'};
constexpr std::uint8_t kTrailerMagic[8] = {'T', 'A', 'V', 'D', 'I', 'S', 'K', 'E'};
constexpr std::uint32_t kKindMbr = 1, kKindGpt = 2;
constexpr std::uint32_t kFileSystemBytes = 16, kLabelBytes = 64;
constexpr std::uint8_t kMaxPartitionKind = 4;
// The shortest a container can be: its header, one block of one byte, an
// end record placing that block, and the trailer.
constexpr std::uint64_t kMinContainerBytes = kContainerHeaderBytes + kBlockHeaderBytes + 1 + kEndRecordBytes + 8 +
                                             kTrailerBytes;
// The most clear bytes a head or an index can hold: a reader takes no more
// into memory than these.
constexpr std::uint64_t kMaxHeadBytes =
    kDiskHeaderBytes + std::uint64_t{kDiskMaxAreas} * kDiskAreaHeaderBytes + kDiskMaxAreaBytes +
    std::uint64_t{kDiskMaxPartitions} * kDiskEntryBytes;
constexpr std::uint64_t kMaxIndexBytes =
    kDiskIndexHeaderBytes + std::uint64_t{kDiskMaxPartitions} * kDiskIndexEntryBytes;

// Stores the reason and returns false, so a check can end with a single return Fail(...);
// `problem` must not be null.
bool Fail(std::string* problem, std::string why) {
    *problem = std::move(why);
    return false;
}

bool AllZero(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

std::string Partition(int number) { return "partition " + std::to_string(number); }

// The text of a zero-padded field: its bytes up to the first zero; every
// byte after that must be zero too, so that the field is written back the
// same.
bool PaddedText(const std::uint8_t* p, std::size_t n, std::string* out) {
    // The text runs up to the first zero, or over all n bytes when there is none: bytes a, b, 0, 0
    // give "ab", while a, b, 0, c are refused because a nonzero byte follows the first zero.
    const std::size_t length = static_cast<std::size_t>(std::find(p, p + n, 0) - p);
    if (!AllZero(p + length, n - length)) return false;
    out->assign(reinterpret_cast<const char*>(p), length);
    return true;
}

// Only bytes 0x20 to 0x7E pass; an empty string passes.
bool PrintableAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong
// form, no surrogate, nothing past U+10FFFF.
bool ValidUtf8(const std::string& s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t c = p[i];
        std::size_t more = 0;
        std::uint32_t cp = 0, least = 0;
        // Each lead byte sets the count of continuation bytes, the payload bits it carries and the
        // smallest code point that length may encode; a continuation byte in lead position, or any
        // byte from 0xF8 up, is refused.
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1, cp = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, cp = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, cp = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // Refuses a sequence cut off by the end of the string before anything past the end is
        // read.
        if (more > n - i - 1) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // C0 80 decodes to 0, under 0x80, so it is overlong; ED A0 80 decodes to 0xD800, a
        // surrogate; F4 90 80 80 decodes to 0x110000, past the limit.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

// `s` cut to at most `n` bytes and at its first zero; a UTF-8 text is cut
// before a character, never inside one.
std::string FitText(const std::string& s, std::size_t n, bool utf8) {
    // With no zero in `s`, find gives npos and the min keeps the whole string.
    std::string out = s.substr(0, std::min(s.find('\0'), s.size()));
    if (out.size() <= n) return out;
    std::size_t cut = n;
    // Backs off over continuation bytes so that the byte at `cut` starts a character: 63 ASCII
    // bytes followed by C3 A9, with n = 64, put A9 at index 64, so cut falls to 63 and the
    // two-byte character is dropped whole.
    if (utf8)
        while (cut > 0 && (static_cast<std::uint8_t>(out[cut]) & 0xC0) == 0x80) --cut;
    return out.substr(0, cut);
}

// Overlap of the half-open ranges [a, a + n) and [b, b + m).
bool Overlap(std::uint64_t a, std::uint64_t n, std::uint64_t b, std::uint64_t m) { return a < b + m && b < a + n; }

// A disk of `sectors` sectors whose table areas hold their bytes and whose
// every other sector reads as zeros.
SectorReader AreaDisk(const std::vector<SectorWrite>& areas, std::uint64_t sectors) {
    // The reader keeps a reference to `areas`, so it must not outlive that vector, and its binary
    // search needs the areas sorted by lba.
    return [&areas, sectors](std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
        // Refuses any range that reaches past the disk; the test is written as a subtraction so
        // that lba + count cannot overflow.
        if (lba > sectors || count > sectors - lba) return false;
        for (std::uint32_t i = 0; i < count; ++i, ++lba) {
            std::uint8_t* to = out + std::size_t{i} * 512;
            // The last area starting at or before the sector.
            const auto after = std::upper_bound(areas.begin(), areas.end(), lba,
                                                [](std::uint64_t l, const SectorWrite& a) { return l < a.lba; });
            if (after != areas.begin()) {
                const SectorWrite& a = *(after - 1);
                // The area found may end before this sector, which then lies in a gap and reads as
                // zeros: an area at lba 1 of two sectors covers sectors 1 and 2, so sector 3 falls
                // to the memset.
                if (lba - a.lba < a.bytes.size() / 512) {
                    std::memcpy(to, a.bytes.data() + (lba - a.lba) * 512, 512);
                    continue;
                }
            }
            std::memset(to, 0, 512);
        }
        return true;
    };
}

// One container of a disk image opened as an image of its own: a window
// onto its bytes and a reader of it, both closed when it goes.
class Container {
public:
    Container() = default;
    // The reader reads through the window, so it is dropped before the handle is closed; member
    // destruction alone would run only after the body had closed it.
    ~Container() {
        reader_.reset();
        if (window_ != platform::kInvalidHandle) platform::CloseFile(window_);
    }
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // Opens [at, at + bytes) of `file` as a version-2 container; false with
    // the reason, naming `what`.
    bool Open(platform::Handle file, std::uint64_t at, std::uint64_t bytes, const std::string& what,
              std::string* problem) {
        // If a later step fails, the window stays open and the destructor closes it.
        window_ = platform::OpenImageWindow(file, at, bytes);
        if (window_ == platform::kInvalidHandle)
            return Fail(problem, what + " (image bytes " + std::to_string(at) + " on, " + std::to_string(bytes) +
                                     " of them) lies outside the file");
        reader_ = std::make_unique<ImageFileReader>(window_);
        if (!reader_->Open()) return Fail(problem, what + " is damaged: " + reader_->Problem());
        // Every part of a disk image must open as version 2; a file the reader takes as another
        // version is refused.
        if (reader_->Version() != 2) return Fail(problem, what + " is not an image container");
        return true;
    }
    ImageFileReader& Reader() { return *reader_; }
    // Its clear bytes, when there are no more than `most`.
    bool ReadAll(std::uint64_t most, const std::string& what, std::vector<std::uint8_t>* out, std::string* problem) {
        // Reads the whole clear stream from offset 0 in one read; `most` is checked before the
        // buffer is allocated, so a header claiming a huge length cannot cause a huge allocation.
        const std::uint64_t n = reader_->ClearBytes();
        if (n > most)
            return Fail(problem, what + " holds " + std::to_string(n) + " bytes, more than any can (" +
                                     std::to_string(most) + ")");
        out->assign(static_cast<std::size_t>(n), 0);
        if (!reader_->Read(out->data(), static_cast<std::uint32_t>(n), 0))
            return Fail(problem, what + " cannot be read: " + reader_->Problem());
        return true;
    }

private:
    platform::Handle window_ = platform::kInvalidHandle;
    std::unique_ptr<ImageFileReader> reader_;
};

// A partition has a section in the image unless its head entry says it is carried as zeros.
bool Carried(const DiskImagePartition& p) { return p.carry != SectionCarry::kZeros; }

// Checks the parts in the order a reader can find them (trailer, index, head, then every section)
// and fills `image` as it goes; the first failure returns with its reason.
bool JudgeFraming(platform::Handle file, DiskImage* image, std::string* problem) {
    std::uint64_t size = 0;
    if (!platform::FileSize(file, &size)) return Fail(problem, "the size of the disk image cannot be read");
    image->imageBytes = size;
    // Head and index are each at least one minimal container, so a file shorter than two of those
    // plus the trailer cannot be a disk image.
    if (size < 2 * kMinContainerBytes + kDiskTrailerBytes)
        return Fail(problem, "the disk image is too short to hold a head, an index and its trailer");
    std::uint8_t trailer[kDiskTrailerBytes];
    std::uint64_t indexAt = 0, indexBytes = 0;
    if (!platform::ReadFileAt(file, trailer, kDiskTrailerBytes, size - kDiskTrailerBytes))
        return Fail(problem, "the disk image's trailer cannot be read");
    if (!DecodeDiskTrailer(trailer, &indexAt, &indexBytes))
        return Fail(problem, "the disk image's trailer is missing or damaged (is it cut short?)");
    const std::uint64_t indexEnd = size - kDiskTrailerBytes;
    // The first test keeps the subtraction from wrapping; the index must end exactly where the
    // trailer starts.
    if (indexBytes > indexEnd || indexAt != indexEnd - indexBytes)
        return Fail(problem, "the disk image's index (image bytes " + std::to_string(indexAt) + " on, " +
                                 std::to_string(indexBytes) + " of them) does not end where its trailer starts (" +
                                 std::to_string(indexEnd) + ")");
    // Everything before indexAt is the head and the sections, so it must leave room for at least
    // one minimal container, the head.
    if (indexBytes < kMinContainerBytes || indexAt < kMinContainerBytes)
        return Fail(problem, "the disk image's index is shorter than a container, or leaves no room for the head");

    // The index.
    {
        // Each container lives in its own block, so its window closes before the next one is
        // opened.
        Container c;
        std::vector<std::uint8_t> bytes;
        if (!c.Open(file, indexAt, indexBytes, "the disk image's index", problem)) return false;
        const ContainerHeader& h = c.Reader().Container();
        // The index is known by its header flag alone, and both of its placement counts must be
        // zero.
        if (h.flags != kImageFlagDiskIndex)
            return Fail(problem, "the container before the disk image's trailer is not its index");
        if (h.dataToPlace != 0 || h.mftRecords != 0)
            return Fail(problem, "the disk image's index has counts in its header that an index does not have");
        if (!c.ReadAll(kMaxIndexBytes, "the disk image's index", &bytes, problem)) return false;
        if (!DecodeDiskIndex(bytes.data(), bytes.size(), &image->index, problem)) return false;
    }
    const DiskImageIndex& index = image->index;
    // DecodeDiskIndex has already made the sections follow the head back to back, so the last
    // section's end, or the head's end when no section exists, is where the index must start.
    const std::uint64_t contentsEnd =
        index.sections.empty() ? index.headBytes : index.sections.back().at + index.sections.back().bytes;
    if (contentsEnd != indexAt)
        return Fail(problem, "the disk image's index starts at image byte " + std::to_string(indexAt) +
                                 ", where its " + (index.sections.empty() ? "head" : "last section") + " ends at " +
                                 std::to_string(contentsEnd));

    // The head.
    {
        Container c;
        std::vector<std::uint8_t> bytes;
        // The head always starts at image byte 0 and runs for the length the index gives it.
        if (!c.Open(file, 0, index.headBytes, "the disk image's head", problem)) return false;
        const ContainerHeader& h = c.Reader().Container();
        if (h.flags != kImageFlagDiskHead) return Fail(problem, "the disk image does not start with its head");
        if (h.dataToPlace != 0 || h.mftRecords != 0)
            return Fail(problem, "the disk image's head has counts in its header that a head does not have");
        // The head's end hash must equal the one the index recorded, which ties this head to this
        // index.
        if (c.Reader().End().imageHash != index.headHash)
            return Fail(problem, "the disk image's head is not the one its index names (their hashes differ)");
        if (!c.ReadAll(kMaxHeadBytes, "the disk image's head", &bytes, problem)) return false;
        if (!DecodeDiskHead(bytes.data(), bytes.size(), &image->head, problem)) return false;
    }

    // The sections: one for every partition carried, in the head's order.
    const std::vector<DiskImagePartition>& parts = image->head.partitions;
    // Position of the next unmatched section; sections must appear in the same order as the
    // carried partitions in the head.
    std::size_t next = 0;
    for (const DiskImagePartition& p : parts) {
        if (!Carried(p)) continue;
        if (next == index.sections.size())
            return Fail(problem, "the disk image has no section for " + Partition(p.number) +
                                     ", which its head says is carried");
        const DiskImageSection& s = index.sections[next++];
        // A section for another partition at this point means the order differs or a section is
        // missing.
        if (s.number != p.number)
            return Fail(problem, "the disk image's section at image byte " + std::to_string(s.at) + " carries " +
                                     Partition(s.number) + " where the head's order calls for " +
                                     Partition(p.number));
        const std::string what = "the section of " + Partition(p.number);
        Container c;
        if (!c.Open(file, s.at, s.bytes, what, problem)) return false;
        const ContainerHeader& h = c.Reader().Container();
        // A volume section is a container with no flags; a sectors section must be a raw image
        // whose clear length equals the partition's bytes.
        if (p.carry == SectionCarry::kVolume && h.flags != 0)
            return Fail(problem, what + " is not a volume image, as the head says it is");
        if (p.carry == SectionCarry::kSectors) {
            if (h.flags != kImageFlagRaw) return Fail(problem, what + " is not a raw image, as the head says it is");
            if (c.Reader().ClearBytes() != p.bytes)
                return Fail(problem, what + " is a raw image of " + std::to_string(c.Reader().ClearBytes()) +
                                         " bytes where the partition is " + std::to_string(p.bytes));
        }
        // Each section's end hash must match its index entry, as the head's did.
        if (c.Reader().End().imageHash != s.endHash)
            return Fail(problem, what + " is not the one the disk image's index names (their hashes differ)");
    }
    // A section left over after every carried partition is matched is explained by its number:
    // absent from the table, a second section for a carried partition, or a section for a
    // partition carried as zeros.
    if (next != index.sections.size()) {
        const DiskImageSection& s = index.sections[next];
        const auto p = std::find_if(parts.begin(), parts.end(),
                                    [&](const DiskImagePartition& e) { return e.number == s.number; });
        const char* why = p == parts.end() ? "its disk does not have"
                          : Carried(*p)      ? "has its section before it"
                                             : "its head says is carried as zeros";
        return Fail(problem, "the disk image holds a section for " + Partition(s.number) + ", which " + why);
    }
    return true;
}

}  // namespace

// Merges sector writes into runs of consecutive sectors sorted by lba, with later writes winning:
// writes at lba 0 (one sector), 1 (two sectors), 2 (one sector) and 100 give an area of sectors 0
// to 2, whose sector 2 comes from the third write, and an area of sector 100. Only whole 512-byte
// sectors of each write are taken, and the map points into `writes`.
std::vector<SectorWrite> DiskHeadAreas(const std::vector<SectorWrite>& writes) {
    std::map<std::uint64_t, const std::uint8_t*> sectors;  // the last write of each sector wins
    for (const SectorWrite& w : writes)
        for (std::size_t i = 0; i < w.bytes.size() / 512; ++i) sectors[w.lba + i] = w.bytes.data() + i * 512;
    std::vector<SectorWrite> areas;
    for (const auto& [lba, bytes] : sectors) {
        // A new area starts whenever this sector does not directly follow the last area's end.
        if (areas.empty() || areas.back().lba + areas.back().bytes.size() / 512 != lba) areas.push_back({lba, {}});
        areas.back().bytes.insert(areas.back().bytes.end(), bytes, bytes + 512);
    }
    return areas;
}

// The header is followed by each area as a byte offset and a length, then its bytes, then one
// fixed-size entry per partition; header bytes from 40 on and entry bytes not written stay zero,
// which DecodeDiskHead demands.
std::vector<std::uint8_t> EncodeDiskHead(const DiskImageHead& head) {
    std::uint64_t areaBytes = 0;
    for (const SectorWrite& a : head.areas) areaBytes += a.bytes.size();
    std::vector<std::uint8_t> out(kDiskHeaderBytes, 0);
    std::uint8_t* h = out.data();
    std::memcpy(h, kHeadMagic, 8);
    PutLe32(h + 8, head.sectorBytes);
    // The kind a reader will find in the areas; the layout's when they hold
    // no table a reader takes.
    DiskLayout read;
    std::string why;
    const std::uint64_t sectors = head.diskBytes / 512;
    // The kind is taken from reading the areas as a disk, the same read DecodeDiskHead compares
    // against; head.layout's style is used only when that read fails.
    const TableStyle style =
        ReadDiskLayout(AreaDisk(head.areas, sectors), sectors, &read, &why) ? read.style : head.layout.style;
    PutLe32(h + 12, style == TableStyle::kGpt ? kKindGpt : kKindMbr);
    PutLe64(h + 16, head.diskBytes);
    PutLe32(h + 24, static_cast<std::uint32_t>(head.areas.size()));
    PutLe32(h + 28, static_cast<std::uint32_t>(head.partitions.size()));
    PutLe64(h + 32, areaBytes);
    // Only reserves space; the areas and entries are appended below.
    out.reserve(kDiskHeaderBytes + head.areas.size() * kDiskAreaHeaderBytes + areaBytes +
                head.partitions.size() * kDiskEntryBytes);
    for (const SectorWrite& a : head.areas) {
        std::uint8_t ah[kDiskAreaHeaderBytes];
        // Areas are stored by byte offset, which is lba times 512.
        PutLe64(ah, a.lba * 512);
        PutLe64(ah + 8, a.bytes.size());
        out.insert(out.end(), ah, ah + sizeof ah);
        out.insert(out.end(), a.bytes.begin(), a.bytes.end());
    }
    for (const DiskImagePartition& p : head.partitions) {
        // The entry holds the number at 0, carry at 4, kind at 5, then the first byte, size, used
        // and minimum bytes from 8 to 40, the file system name at 40 and the label at 56.
        std::uint8_t e[kDiskEntryBytes] = {};
        PutLe32(e, static_cast<std::uint32_t>(p.number));
        e[4] = static_cast<std::uint8_t>(p.carry);
        e[5] = p.kind;
        PutLe64(e + 8, p.firstByte);
        PutLe64(e + 16, p.bytes);
        PutLe64(e + 24, p.usedBytes);
        PutLe64(e + 32, p.minBytes);
        // The names are cut at a first zero and to their field size, so the bytes after the text
        // stay all zeros, as PaddedText requires when reading them back.
        const std::string fs = FitText(p.fileSystem, kFileSystemBytes, false);
        const std::string label = FitText(p.label, kLabelBytes, true);
        std::memcpy(e + 40, fs.data(), fs.size());
        std::memcpy(e + 56, label.data(), label.size());
        out.insert(out.end(), e, e + sizeof e);
    }
    return out;
}

// Checks every count and reserved byte first, then reads the areas as a disk and requires its
// table to match the head's kind, its count and each entry in turn; `out` is set only when every
// check passes.
bool DecodeDiskHead(const std::uint8_t* b, std::size_t length, DiskImageHead* out, std::string* problem) {
    if (length < kDiskHeaderBytes) return Fail(problem, "the disk image's head is shorter than its header");
    if (std::memcmp(b, kHeadMagic, 8) != 0) return Fail(problem, "the disk image's head does not start with its magic");
    DiskImageHead head;
    head.sectorBytes = Le32(b + 8);
    const std::uint32_t kind = Le32(b + 12);
    head.diskBytes = Le64(b + 16);
    const std::uint32_t areas = Le32(b + 24), entries = Le32(b + 28);
    const std::uint64_t areaBytes = Le64(b + 32);
    // Only 512-byte sectors are accepted, matching the fixed 512 that every lba conversion below
    // uses.
    if (head.sectorBytes != 512)
        return Fail(problem, "the disk image's disk has sectors of " + std::to_string(head.sectorBytes) +
                                 " bytes; only 512 are known");
    if (kind != kKindMbr && kind != kKindGpt)
        return Fail(problem, "the disk image's table is of a kind this program does not know");
    if (head.diskBytes == 0 || head.diskBytes % 512 != 0)
        return Fail(problem, "the disk image's disk is " + std::to_string(head.diskBytes) +
                                 " bytes, not a whole number of sectors");
    if (areas == 0 || areas > kDiskMaxAreas)
        return Fail(problem, "the disk image's head gives " + std::to_string(areas) + " table areas (1 to " +
                                 std::to_string(kDiskMaxAreas) + " are allowed)");
    if (entries > kDiskMaxPartitions)
        return Fail(problem, "the disk image's head gives " + std::to_string(entries) + " partitions (at most " +
                                 std::to_string(kDiskMaxPartitions) + " are allowed)");
    if (areaBytes > kDiskMaxAreaBytes)
        return Fail(problem, "the disk image's table areas are " + std::to_string(areaBytes) +
                                 " bytes, more than a table takes");
    // Bytes from 40 to the end of the header are reserved and must be zero.
    if (!AllZero(b + 40, kDiskHeaderBytes - 40))
        return Fail(problem, "the disk image's head has fields this program does not know");
    // Every count is bounded above, so this sum cannot overflow; the head must be exactly this
    // long, with no trailing bytes and no short last entry.
    const std::uint64_t expected = kDiskHeaderBytes + std::uint64_t{areas} * kDiskAreaHeaderBytes + areaBytes +
                                   std::uint64_t{entries} * kDiskEntryBytes;
    if (length != expected)
        return Fail(problem, "the disk image's head is " + std::to_string(length) + " bytes where its counts make " +
                                 std::to_string(expected));

    // The areas: whole sectors inside the disk, ascending and apart.
    const std::uint8_t* p = b + kDiskHeaderBytes;
    // `taken` keeps the areas within areaBytes, and so within `length`; `previousEnd` keeps them
    // ascending and apart, which the lookup in AreaDisk relies on.
    std::uint64_t taken = 0, previousEnd = 0;
    for (std::uint32_t i = 0; i < areas; ++i) {
        const std::uint64_t at = Le64(p), bytes = Le64(p + 8);
        p += kDiskAreaHeaderBytes;
        const std::string what = "the disk image's table area " + std::to_string(i + 1);
        if (bytes == 0 || bytes % 512 != 0 || at % 512 != 0)
            return Fail(problem, what + " is not whole sectors");
        if (bytes > areaBytes - taken)
            return Fail(problem, what + " is longer than the head's table bytes leave");
        // `at` is tested first so that diskBytes - at cannot wrap.
        if (at > head.diskBytes || bytes > head.diskBytes - at) return Fail(problem, what + " lies outside the disk");
        if (i > 0 && at < previousEnd)
            return Fail(problem, what + " does not lie after the one before it");
        head.areas.push_back(SectorWrite{at / 512, std::vector<std::uint8_t>(p, p + bytes)});
        p += bytes;
        taken += bytes;
        previousEnd = at + bytes;
    }
    if (taken != areaBytes)
        return Fail(problem, "the disk image's table areas are " + std::to_string(taken) + " bytes where its head says " +
                                 std::to_string(areaBytes));

    // The table those sectors hold, judged as a disk's.
    std::string why;
    // This read fills head.layout, whose partitions are what the entries are matched against
    // below.
    if (!ReadDiskLayout(AreaDisk(head.areas, head.diskBytes / 512), head.diskBytes / 512, &head.layout, &why))
        return Fail(problem, "the disk image's table is refused: " + why);
    // The kind stored in the header must agree with the table actually found, as EncodeDiskHead
    // writes it.
    if ((head.layout.style == TableStyle::kGpt) != (kind == kKindGpt))
        return Fail(problem, std::string("the disk image's table is ") +
                                 (head.layout.style == TableStyle::kGpt ? "a GPT" : "an MBR") +
                                 " where its head says otherwise");
    const std::vector<DiskPartition>& table = head.layout.partitions;
    if (table.size() != entries)
        return Fail(problem, "the disk image's table has " + std::to_string(table.size()) +
                                 " partitions where its head has " + std::to_string(entries) + " entries");
    // The table's own sectors are no partition's: a restore writes both.
    for (const SectorWrite& a : head.areas)
        for (const DiskPartition& t : table)
            if (Overlap(a.lba, a.bytes.size() / 512, t.firstSector, t.sectors))
                return Fail(problem, "the disk image's table area at sector " + std::to_string(a.lba) +
                                         " overlaps " + Partition(t.number));

    // One entry for each partition, in the table's order.
    for (std::uint32_t i = 0; i < entries; ++i, p += kDiskEntryBytes) {
        // Entry i must describe table partition i, with the same number, first byte and length, so
        // a head cannot place a partition anywhere other than where its table does.
        const DiskPartition& t = table[i];
        DiskImagePartition e;
        e.number = t.number;
        const std::string what = "the disk image's entry " + std::to_string(i + 1);
        if (Le32(p) != static_cast<std::uint32_t>(t.number))
            return Fail(problem, what + " names partition " + std::to_string(Le32(p)) + " where the table's " +
                                     Partition(t.number) + " stands");
        e.firstByte = Le64(p + 8);
        e.bytes = Le64(p + 16);
        if (e.firstByte != t.firstSector * 512 || e.bytes != t.Bytes())
            return Fail(problem, what + " gives " + Partition(t.number) + " as bytes " + std::to_string(e.firstByte) +
                                     " on, " + std::to_string(e.bytes) + " of them, where the table has " +
                                     std::to_string(t.firstSector * 512) + " on, " + std::to_string(t.Bytes()));
        const std::uint8_t carry = p[4];
        e.kind = p[5];
        // Carry values outside the range kVolume through kZeros are refused as unknown.
        if (carry < static_cast<std::uint8_t>(SectionCarry::kVolume) ||
            carry > static_cast<std::uint8_t>(SectionCarry::kZeros))
            return Fail(problem, what + " carries " + Partition(t.number) + " in a way this program does not know");
        e.carry = static_cast<SectionCarry>(carry);
        if (e.kind > kMaxPartitionKind)
            return Fail(problem, what + " gives " + Partition(t.number) + " a kind this program does not know");
        // Only kind 0 may be carried as a volume.
        if (e.carry == SectionCarry::kVolume && e.kind != 0)
            return Fail(problem, what + " carries " + Partition(t.number) + " as a volume, which is not NTFS");
        // Entry bytes 6 to 7 and 120 to 127 are reserved.
        if (Le16(p + 6) != 0 || Le64(p + 120) != 0)
            return Fail(problem, what + " has fields this program does not know");
        e.usedBytes = Le64(p + 24);
        e.minBytes = Le64(p + 32);
        // Used and minimum sizes may not exceed the partition; either may be zero.
        if (e.usedBytes > e.bytes || e.minBytes > e.bytes)
            return Fail(problem, what + " gives " + Partition(t.number) + " more used or needed bytes than it holds");
        // The file system name must be printable ASCII and the label UTF-8, each followed only by
        // zeros.
        if (!PaddedText(p + 40, kFileSystemBytes, &e.fileSystem) || !PrintableAscii(e.fileSystem))
            return Fail(problem, what + " names its file system in bytes that are not text padded with zeros");
        if (!PaddedText(p + 56, kLabelBytes, &e.label) || !ValidUtf8(e.label))
            return Fail(problem, what + " has a label that is not UTF-8 text padded with zeros");
        head.partitions.push_back(std::move(e));
    }
    *out = std::move(head);
    return true;
}

// The header holds the magic, the section count at 8, the head length at 16 and the head hash at
// 24; each entry gives the partition number, start, length and end hash. All other bytes stay
// zero, as DecodeDiskIndex requires.
std::vector<std::uint8_t> EncodeDiskIndex(const DiskImageIndex& index) {
    std::vector<std::uint8_t> out(kDiskIndexHeaderBytes + index.sections.size() * kDiskIndexEntryBytes, 0);
    std::uint8_t* h = out.data();
    std::memcpy(h, kIndexMagic, 8);
    PutLe32(h + 8, static_cast<std::uint32_t>(index.sections.size()));
    PutLe64(h + 16, index.headBytes);
    std::memcpy(h + 24, index.headHash.data(), 16);
    std::uint8_t* e = h + kDiskIndexHeaderBytes;
    for (const DiskImageSection& s : index.sections) {
        PutLe32(e, static_cast<std::uint32_t>(s.number));
        PutLe64(e + 8, s.at);
        PutLe64(e + 16, s.bytes);
        std::memcpy(e + 24, s.endHash.data(), 16);
        e += kDiskIndexEntryBytes;
    }
    return out;
}

// Requires the sections to follow the head back to back: with a head of 100000 bytes, section 1
// must start at 100000 and, if it is 50000 long, section 2 must start at 150000.
bool DecodeDiskIndex(const std::uint8_t* b, std::size_t length, DiskImageIndex* out, std::string* problem) {
    if (length < kDiskIndexHeaderBytes) return Fail(problem, "the disk image's index is shorter than its header");
    if (std::memcmp(b, kIndexMagic, 8) != 0)
        return Fail(problem, "the disk image's index does not start with its magic");
    const std::uint32_t count = Le32(b + 8);
    if (count > kDiskMaxPartitions)
        return Fail(problem, "the disk image's index gives " + std::to_string(count) + " sections (at most " +
                                 std::to_string(kDiskMaxPartitions) + " are allowed)");
    // Bytes 12 to 15, and from 40 to the end of the header, are reserved.
    if (Le32(b + 12) != 0 || !AllZero(b + 40, kDiskIndexHeaderBytes - 40))
        return Fail(problem, "the disk image's index has fields this program does not know");
    const std::uint64_t expected = kDiskIndexHeaderBytes + std::uint64_t{count} * kDiskIndexEntryBytes;
    if (length != expected)
        return Fail(problem, "the disk image's index is " + std::to_string(length) + " bytes where its count makes " +
                                 std::to_string(expected));
    DiskImageIndex index;
    index.headBytes = Le64(b + 16);
    std::memcpy(index.headHash.data(), b + 24, 16);
    // A head must be at least one minimal container long.
    if (index.headBytes < kMinContainerBytes)
        return Fail(problem, "the disk image's head (" + std::to_string(index.headBytes) +
                                 " bytes) is shorter than any container");
    std::uint64_t end = index.headBytes;
    const std::uint8_t* e = b + kDiskIndexHeaderBytes;
    for (std::uint32_t i = 0; i < count; ++i, e += kDiskIndexEntryBytes) {
        DiskImageSection s;
        const std::uint32_t number = Le32(e);
        s.at = Le64(e + 8);
        s.bytes = Le64(e + 16);
        std::memcpy(s.endHash.data(), e + 24, 16);
        const std::string what = "the disk image's section " + std::to_string(i + 1);
        // Numbers 1 to 0x7FFFFFFF fit in an int; 0 names no partition.
        if (number == 0 || number > 0x7FFFFFFFu) return Fail(problem, what + " names no partition");
        s.number = static_cast<int>(number);
        if (Le32(e + 4) != 0 || Le64(e + 40) != 0) return Fail(problem, what + " has fields this program does not know");
        if (s.at != end)
            return Fail(problem, what + " starts at image byte " + std::to_string(s.at) + ", not where the " +
                                     (i == 0 ? "head" : "section before it") + " ends (" + std::to_string(end) + ")");
        if (s.bytes < kMinContainerBytes)
            return Fail(problem, what + " (" + std::to_string(s.bytes) + " bytes) is shorter than any container");
        // Refuses an end that would wrap, so `end` stays a real offset for the next section.
        if (s.bytes > UINT64_MAX - s.at) return Fail(problem, what + " ends past what a file can hold");
        end = s.at + s.bytes;
        index.sections.push_back(s);
    }
    *out = std::move(index);
    return true;
}

// The index offset goes at 0, its length at 8, a checksum of those 16 bytes at 16, and the magic
// at 24.
std::array<std::uint8_t, kDiskTrailerBytes> EncodeDiskTrailer(std::uint64_t indexAt, std::uint64_t indexBytes) {
    std::array<std::uint8_t, kDiskTrailerBytes> t{};
    PutLe64(t.data(), indexAt);
    PutLe64(t.data() + 8, indexBytes);
    PutLe64(t.data() + 16, BlockChecksum(t.data(), 16, nullptr, 0));
    std::memcpy(t.data() + 24, kTrailerMagic, 8);
    return t;
}

bool DecodeDiskTrailer(const std::uint8_t* b, std::uint64_t* indexAt, std::uint64_t* indexBytes) {
    // Both the magic and the checksum over the first 16 bytes must match; on failure the outputs
    // are left untouched. `b` must hold the whole trailer.
    if (std::memcmp(b + 24, kTrailerMagic, 8) != 0 || Le64(b + 16) != BlockChecksum(b, 16, nullptr, 0)) return false;
    *indexAt = Le64(b);
    *indexBytes = Le64(b + 8);
    return true;
}

// Returns the first section with that number, or null when the partition is carried as zeros or is
// not on the disk.
const DiskImageSection* DiskImage::SectionOf(int number) const {
    for (const DiskImageSection& s : index.sections)
        if (s.number == number) return &s;
    return nullptr;
}

// `ok` is set only when every framing check passes; on failure `problem` gives the first reason,
// and fields filled before it keep their values.
DiskImage JudgeDiskImage(platform::Handle file) {
    DiskImage image;
    std::string problem;
    if (JudgeFraming(file, &image, &problem)) {
        image.ok = true;
    } else {
        image.problem = problem;
    }
    return image;
}

// Tests only the first container header: it must decode and carry the disk-head flag, and nothing
// after it is judged.
bool IsDiskImage(platform::Handle file) {
    std::uint64_t size = 0;
    std::uint8_t header[kContainerHeaderBytes];
    ContainerHeader h;
    std::string why;
    return platform::FileSize(file, &size) && size >= kContainerHeaderBytes &&
           platform::ReadFileAt(file, header, kContainerHeaderBytes, 0) && IsContainerMagic(header) &&
           DecodeContainerHeader(header, &h, &why) && h.flags == kImageFlagDiskHead;
}

// Splits "disk.img:2" into "disk.img" and 2 when no file "disk.img:2" exists but "disk.img" does,
// and the digits are one to three long with no leading zero and a value of at most
// kDiskMaxPartitions; any other path comes back whole with `number` left at 0.
std::string ImageFileOf(const std::string& path, int* number) {
    if (number) *number = 0;
    // The last colon is the one taken, so a colon earlier in the path, such as after a drive
    // letter, does not count.
    const std::size_t colon = path.rfind(':');
    if (colon == std::string::npos) return path;
    const std::string digits = path.substr(colon + 1);
    const std::string disk = path.substr(0, colon);
    // A file of that very name is what is meant, colon or not.
    const bool named = !digits.empty() && digits.size() <= 3 && digits[0] != '0' &&
                       std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                       std::stoul(digits) <= kDiskMaxPartitions && !disk.empty();
    // The whole path wins when it names something that exists, so a file whose name really ends in
    // a colon and digits is still opened as itself.
    if (!named || platform::KindOfPath(path) != platform::PathKind::kMissing ||
        platform::KindOfPath(disk) == platform::PathKind::kMissing)
        return path;
    // The digits were checked above, so stoul cannot throw here.
    if (number) *number = static_cast<int>(std::stoul(digits));
    return disk;
}

// With no partition number the path is opened as an image of its own; otherwise the disk image is
// opened and fully judged, and a window onto the named partition's section is returned.
platform::Handle OpenImagePath(const std::string& path, std::string* problem) {
    int number = 0;
    const std::string disk = ImageFileOf(path, &number);
    if (number == 0) return platform::OpenImageParts(path, problem);
    const std::string digits = std::to_string(number);
    const platform::Handle whole = platform::OpenImageParts(disk, problem);
    if (whole == platform::kInvalidHandle) {
        // Sets a reason when the opener gave none; `problem` must not be null.
        if (problem->empty()) *problem = disk + " is not a regular file that can be read";
        return platform::kInvalidHandle;
    }
    // Every refusal after the disk is open closes it before returning the invalid handle.
    auto refuse = [&](const std::string& why) {
        platform::CloseFile(whole);
        *problem = why;
        return platform::kInvalidHandle;
    };
    // The header test runs first, so a file that is not a disk image gets this plain reason before
    // any full judgement.
    if (!IsDiskImage(whole)) return refuse(disk + " is not the image of a whole disk, so it has no partition " + digits);
    const DiskImage image = JudgeDiskImage(whole);
    if (!image.ok) return refuse(image.problem);
    // No section means that the partition is either carried as zeros or absent from the disk; the
    // head's entries tell which.
    const DiskImageSection* s = image.SectionOf(number);
    if (!s) {
        const bool has = std::any_of(image.head.partitions.begin(), image.head.partitions.end(),
                                     [&](const DiskImagePartition& p) { return p.number == number; });
        return refuse(has ? "partition " + digits + " of the disk image is not in it as a section (it is carried as zeros)"
                          : "the disk has no partition " + digits);
    }
    // On success `whole` is not closed here; the window is returned in its place.
    const platform::Handle window = platform::OpenOwningWindow(whole, s->at, s->bytes);
    if (window == platform::kInvalidHandle) return refuse("partition " + digits + " of the disk image cannot be opened");
    return window;
}

}  // namespace tav
