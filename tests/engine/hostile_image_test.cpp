// Crafted images: a real backup of a volume made by mkntfs and filled
// through ntfs-3g, edited byte by byte (its checksum file made to match, so
// that only the judgement of the image itself can catch the edit). Each is
// refused by probe and by restore before anything is formatted, and a
// restore reads the image it judged, whatever is put under its name later.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "engine/block_encoder.h"
#include "engine/image_digest.h"
#include "engine/transfer_engine.h"
#include "ops/operation.h"
#include "ops/restore_operation.h"
#include "support/cli.h"
#include "support/ntfs_fixture.h"
#include "support/system.h"

namespace {

using tavtest::Blank;
using tavtest::Hash;
using tavtest::Tavolin;
using tavtest::TempDir;

std::uint64_t Get(const std::string& s, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

void Put(std::string& s, std::size_t at, int bytes, std::uint64_t v) {
    for (int i = 0; i < bytes; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct ImageRunAt {
    std::size_t at = 0;    // the run record's byte in the image
    std::size_t data = 0;  // its data's byte (0 for a sparse run)
    std::uint64_t record = 0, runBytes = 0;
    std::uint16_t attribute = 0;
};

struct Pair {
    std::uint64_t lcn = 0, length = 0;
    bool sparse = false;
};

// A backup image and what a test needs to find in it, read on the format's
// own terms (not through the code under test).
struct Image {
    std::string bytes;
    std::vector<ImageRunAt> runs;

    explicit Image(std::string b) : bytes(std::move(b)) {
        for (std::size_t pos = 40; pos + 40 <= bytes.size();) {
            ImageRunAt r{pos, 0, Get(bytes, pos, 8), Get(bytes, pos + 8, 8), static_cast<std::uint16_t>(Get(bytes, pos + 36, 2))};
            pos += 40;
            if (Get(bytes, r.at + 24, 4) != 0) {
                r.data = pos;
                pos += r.runBytes;
            }
            runs.push_back(r);
        }
    }
    std::uint32_t Cluster() const { return static_cast<std::uint32_t>(Get(bytes, 24, 4)); }
    // Byte of file record `n` in the image's copy of $MFT (its first run).
    std::size_t RecordAt(std::uint64_t n) const {
        EXPECT_GE(runs[0].runBytes, (n + 1) * 1024);
        return runs[0].data + n * 1024;
    }
    std::size_t BootAt() const {
        for (const ImageRunAt& r : runs)
            if (r.record == 7 && r.data != 0) return r.data;
        ADD_FAILURE() << "no $Boot data in the image";
        return 0;
    }
    std::uint64_t VolumeClusters() const {
        const std::size_t b = BootAt();
        return Get(bytes, b + 0x28, 8) / static_cast<unsigned char>(bytes[b + 0x0D]);
    }
    // The n-th run record of ordinary files (records from 16 on) with
    // data, each of another record.
    const ImageRunAt& FileRun(int n) const {
        std::uint64_t last = ~0ull;
        for (const ImageRunAt& r : runs)
            if (r.record >= 16 && r.data != 0 && r.record != last) {
                if (n-- == 0) return r;
                last = r.record;
            }
        ADD_FAILURE() << "too few file runs in the fixture";
        return runs.back();
    }
    const ImageRunAt& BootRun() const {
        for (const ImageRunAt& r : runs)
            if (r.record == 7) return r;
        ADD_FAILURE() << "no $Boot in the image";
        return runs.back();
    }

    // Leaves out the runs of file record `n`, numbering the rest again.
    void Drop(std::uint64_t n) {
        std::string out = bytes.substr(0, 40);
        std::uint64_t sequence = 0;
        for (const ImageRunAt& r : runs) {
            if (r.record == n) continue;
            std::string record = bytes.substr(r.at, 40);
            Put(record, 16, 8, ++sequence);
            out += record + (r.data != 0 ? bytes.substr(r.data, r.runBytes) : std::string());
        }
        *this = Image(out);
    }

    // Edits file record `n` in its memory form: the fix-ups are undone
    // around `edit` and put back after it.
    void EditRecord(std::uint64_t n, const std::function<void(std::string&, std::size_t)>& edit) {
        const std::size_t at = RecordAt(n);
        const std::size_t usa = at + Get(bytes, at + 4, 2);
        const std::uint64_t count = Get(bytes, at + 6, 2);
        for (std::uint64_t i = 1; i < count; ++i) Put(bytes, at + i * 512 - 2, 2, Get(bytes, usa + 2 * i, 2));
        edit(bytes, at);
        for (std::uint64_t i = 1; i < count; ++i) {
            Put(bytes, usa + 2 * i, 2, Get(bytes, at + i * 512 - 2, 2));
            Put(bytes, at + i * 512 - 2, 2, Get(bytes, usa, 2));
        }
    }
};

// The byte of the attribute of `type` (or with instance `id`) in the record at `at`.
std::size_t AttributeAt(const std::string& b, std::size_t at, std::uint32_t type, int id = -1) {
    for (std::size_t a = at + Get(b, at + 0x14, 2); a + 16 < at + 1024 && Get(b, a, 4) != 0xFFFFFFFF; a += Get(b, a + 4, 4)) {
        if (id < 0 ? Get(b, a, 4) == type : Get(b, a + 0x0E, 2) == static_cast<std::uint64_t>(id)) return a;
        if (Get(b, a + 4, 4) == 0) break;
    }
    ADD_FAILURE() << "attribute not found";
    return at + 0x38;
}

std::vector<Pair> DecodeRuns(const std::string& b, std::size_t attr) {
    std::vector<Pair> out;
    std::int64_t lcn = 0;
    for (std::size_t p = attr + Get(b, attr + 0x20, 2); static_cast<unsigned char>(b[p]) != 0;) {
        const int lb = b[p] & 0x0F, ob = (b[p] >> 4) & 0x0F;
        Pair r;
        r.length = Get(b, p + 1, lb);
        r.sparse = ob == 0;
        if (!r.sparse) {
            std::uint64_t raw = Get(b, p + 1 + static_cast<std::size_t>(lb), ob);
            if (raw >> (8 * ob - 1)) raw |= ~0ull << (8 * ob);  // sign
            lcn += static_cast<std::int64_t>(raw);
            r.lcn = static_cast<std::uint64_t>(lcn);
        }
        out.push_back(r);
        p += 1 + static_cast<std::size_t>(lb + ob);
    }
    return out;
}

int SignedBytes(std::int64_t v) {
    int n = 1;
    while (n < 8 && (v < -(1ll << (8 * n - 1)) || v >= (1ll << (8 * n - 1)))) ++n;
    return n;
}

void EncodeRuns(std::string& b, std::size_t attr, const std::vector<Pair>& runs) {
    std::string out;
    std::int64_t lcn = 0;
    for (const Pair& r : runs) {
        const int lb = SignedBytes(static_cast<std::int64_t>(r.length));
        const std::int64_t delta = static_cast<std::int64_t>(r.lcn) - lcn;
        const int ob = r.sparse ? 0 : SignedBytes(delta);
        out.push_back(static_cast<char>(lb | (ob << 4)));
        for (int i = 0; i < lb; ++i) out.push_back(static_cast<char>((r.length >> (8 * i)) & 0xFF));
        for (int i = 0; i < ob; ++i) out.push_back(static_cast<char>((static_cast<std::uint64_t>(delta) >> (8 * i)) & 0xFF));
        if (!r.sparse) lcn = static_cast<std::int64_t>(r.lcn);
    }
    out.push_back(0);
    const std::size_t from = attr + Get(b, attr + 0x20, 2);
    ASSERT_LE(from + out.size(), attr + Get(b, attr + 4, 4)) << "no room for the edited run list";
    b.replace(from, out.size(), out);
}

// Moves the first run of attribute `id` (or of $DATA) of record `n` to `lcn`.
void MoveFirstRun(Image& img, std::uint64_t n, int id, std::uint64_t lcn) {
    img.EditRecord(n, [&](std::string& b, std::size_t at) {
        const std::size_t a = AttributeAt(b, at, 0x80, id);
        std::vector<Pair> runs = DecodeRuns(b, a);
        ASSERT_FALSE(runs.empty());
        runs[0].lcn = lcn;
        EncodeRuns(b, a, runs);
    });
}

void SetDataSize(Image& img, std::uint64_t n, std::uint64_t size) {
    img.EditRecord(n, [&](std::string& b, std::size_t at) { Put(b, AttributeAt(b, at, 0x80) + 0x30, 8, size); });
}

// Writes the image and a checksum file that matches it.
void Store(const std::string& path, const std::string& bytes) {
    tavtest::WriteFile(path, bytes);
    tav::ImageDigest d;
    d.Update(bytes.data(), bytes.size());
    tavtest::WriteFile(tav::ChecksumPathFor(path),
                       d.Hex() + "  " + std::filesystem::path(path).filename().string() + "\n");
}

// The clear bytes framed as a version-2 image, as a backup to a pipe writes
// it (its blocks compressed at zstd `level`, or plain): the counts of its header taken from `counts` (a version-2 image), those
// of its end record from the records themselves.
std::string Framed(const Image& img, const std::string& counts, int level = 0) {
    tav::ContainerHeader h;
    h.dataToPlace = Get(counts, 20, 8);
    h.mftRecords = Get(counts, 28, 8);
    std::string out;
    tav::BlockEncoder encoder(level, h, [&](const void* data, std::uint32_t length) {
        out.append(static_cast<const char*>(data), length);
        return true;
    });
    std::uint64_t data = 0;
    for (const ImageRunAt& r : img.runs)
        if (r.data != 0) data += r.runBytes;
    EXPECT_TRUE(encoder.Put(img.bytes.data(), static_cast<std::uint32_t>(img.bytes.size())));
    EXPECT_TRUE(encoder.Finish(img.runs.size(), data));
    return out;
}

// `tavolin restore - DEST` with the file `image` as its standard input.
int RestoreFromPipe(const std::string& image, const std::string& dest, std::string* out) {
    return tavtest::RunMerged({"bash", "-c", "cat \"$1\" | \"$0\" restore --no-check --no-boot-fix - \"$2\"", TAVOLIN_BINARY,
                               image, dest},
                              out);
}

ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class HostileImageTest : public ::testing::Test {
protected:
    // A backup of a copy of the 4096-byte-cluster fixture, as it was written.
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "needs root for ntfs-3g mounts";
        const tavtest::NtfsFixture& volume = tavtest::GetNtfsFixture(4096);
        ASSERT_FALSE(volume.image.empty());
        source = tavtest::CopyImage(volume, dir / "source.img");
        std::string out;
        ASSERT_EQ(Tavolin({"backup", source, dir / "good.tvb"}, &out), 0) << out;
        container = tavtest::ReadFile(dir / "good.tvb").substr(0, 64);
        // Edited in its clear bytes: those are an image of the first format,
        // which every reader still takes and judges the same.
        good = tavtest::ClearBytesOf(dir / "good.tvb");
    }
    TempDir dir;
    std::string source, good;
    std::string container;  // the version-2 header the backup wrote
};

struct CraftCase {
    const char* name;
    std::function<void(Image&)> edit;
    const char* says;  // part of the reason given
};

// Every field a crafted image may lie in, and what the refusal names.
std::vector<CraftCase> CraftedCases() {
    return {
        {"cluster size 0", [](Image& i) { Put(i.bytes, 24, 4, 0); }, "bytes per cluster"},
        {"cluster size 1", [](Image& i) { Put(i.bytes, 24, 4, 1); }, "bytes per cluster"},
        {"cluster size 3", [](Image& i) { Put(i.bytes, 24, 4, 3); }, "bytes per cluster"},
        {"cluster size 512 on 4096-byte data", [](Image& i) { Put(i.bytes, 24, 4, 512); }, "run"},
        {"cluster size 8192 on 4096-byte data", [](Image& i) { Put(i.bytes, 24, 4, 8192); }, "run"},
        {"cluster size 4 MiB", [](Image& i) { Put(i.bytes, 24, 4, 4u << 20); }, "bytes per cluster"},
        {"cluster size 2^31", [](Image& i) { Put(i.bytes, 24, 4, 1u << 31); }, "bytes per cluster"},
        {"header marker", [](Image& i) { Put(i.bytes, 38, 2, 0xFFFE); }, "header"},
        {"run bytes not a multiple of the cluster",
         [](Image& i) { Put(i.bytes, i.FileRun(0).at + 8, 8, i.FileRun(0).runBytes + 512); }, "format"},
        {"run bytes larger than its run",
         [](Image& i) { Put(i.bytes, i.FileRun(0).at + 8, 8, i.FileRun(0).runBytes + 4096); }, "run"},
        {"a sequence gap", [](Image& i) { Put(i.bytes, i.runs[2].at + 16, 8, 7); }, "format"},
        {"run index huge", [](Image& i) { Put(i.bytes, i.FileRun(0).at + 32, 4, 0x12345); }, "format"},
        {"run index past its run list", [](Image& i) { Put(i.bytes, i.FileRun(0).at + 32, 4, 0xFFFF); }, "run list"},
        {"another run index", [](Image& i) { Put(i.bytes, i.FileRun(0).at + 32, 4, Get(i.bytes, i.FileRun(0).at + 32, 4) + 1); },
         "run"},
        {"a run moved to the next file record",
         [](Image& i) {
             // The record after a file's, where no run record follows.
             for (std::size_t k = 0; k + 1 < i.runs.size(); ++k)
                 if (i.runs[k].record >= 16 && i.runs[k].data != 0 && i.runs[k + 1].record > i.runs[k].record + 1) {
                     Put(i.bytes, i.runs[k].at, 8, i.runs[k].record + 1);
                     return;
                 }
             ADD_FAILURE() << "no file run to move";
         },
         "record"},
        {"another attribute of the same record",
         [](Image& i) { Put(i.bytes, i.FileRun(0).at + 36, 2, Get(i.bytes, i.FileRun(0).at + 36, 2) + 7); }, "attribute"},
        {"first chunk longer than its run",
         [](Image& i) { Put(i.bytes, i.FileRun(0).at + 24, 4, i.FileRun(0).runBytes + 4096); }, "format"},
        {"a run of $Bitmap", [](Image& i) { Put(i.bytes, i.BootRun().at, 8, 6); }, "record 6"},
        {"a record beyond $MFT", [](Image& i) { Put(i.bytes, i.runs.back().at, 8, 0xFFFFFFF); }, "beyond"},
        {"$MFT's data again later", [](Image& i) { Put(i.bytes, i.FileRun(0).at, 8, 0); }, "order"},
        {"data cut short", [](Image& i) { i.bytes.resize(i.bytes.size() - 5000); }, "ends inside"},
        {"a record cut short", [](Image& i) { i.bytes.resize(i.runs.back().at + 20); }, "cut short"},
        {"a run past the volume's end",
         [](Image& i) {
             const ImageRunAt& r = i.FileRun(0);
             MoveFirstRun(i, r.record, r.attribute, i.VolumeClusters() - r.runBytes / i.Cluster() + 1);
         },
         "outside the volume"},
        {"a run from the volume's end on",
         [](Image& i) { MoveFirstRun(i, i.FileRun(1).record, i.FileRun(1).attribute, i.VolumeClusters()); }, "outside the volume"},
        {"overlapping runs",
         [](Image& i) {
             const ImageRunAt& a = i.FileRun(0);
             const ImageRunAt& b = i.FileRun(1);
             ASSERT_NE(a.record, b.record);
             i.EditRecord(a.record, [&](std::string& bytes, std::size_t at) {
                 const std::vector<Pair> other = DecodeRuns(bytes, AttributeAt(bytes, i.RecordAt(b.record), 0x80, b.attribute));
                 const std::size_t attr = AttributeAt(bytes, at, 0x80, a.attribute);
                 std::vector<Pair> runs = DecodeRuns(bytes, attr);
                 runs[0].lcn = other[0].lcn;
                 EncodeRuns(bytes, attr, runs);
             });
         },
         "share cluster"},
        {"$MFT's record damaged", [](Image& i) { i.bytes[i.RecordAt(0)] = 'X'; }, "$MFT"},
        {"a file's record torn", [](Image& i) { i.bytes[i.RecordAt(i.FileRun(0).record) + 510] ^= 0x55; }, "damaged"},
        {"$MFTMirr at cluster 0x100000", [](Image& i) { MoveFirstRun(i, 1, -1, 0x100000); }, "$MFTMirr"},
        {"$MFTMirr's data left out, its record and the boot sector at cluster 0x100000",
         [](Image& i) {
             MoveFirstRun(i, 1, -1, 0x100000);
             Put(i.bytes, i.BootAt() + 0x38, 8, 0x100000);
             i.Drop(1);
         },
         "$MFTMirr record puts its data outside the volume"},
        {"$MFTMirr's data left out", [](Image& i) { i.Drop(1); }, "does not carry all of $MFTMirr"},
        {"$MFTMirr and the boot sector's mirror at cluster 0x100000",
         [](Image& i) {
             MoveFirstRun(i, 1, -1, 0x100000);
             Put(i.bytes, i.BootAt() + 0x38, 8, 0x100000);
         },
         "outside the volume"},
        {"$MFT at cluster 0x100000", [](Image& i) { MoveFirstRun(i, 0, -1, 0x100000); }, ""},
        {"$MFTMirr larger than $MFT", [](Image& i) { SetDataSize(i, 1, 1ull << 40); }, "$MFTMirr"},
        {"$MFT larger than the image holds", [](Image& i) { SetDataSize(i, 0, 1ull << 40); }, "$MFT"},
        {"records of 4096 bytes", [](Image& i) { i.EditRecord(0, [](std::string& b, std::size_t at) { Put(b, at + 0x1C, 4, 4096); }); }, "1024"},
        {"boot sector: other cluster size", [](Image& i) { i.bytes[i.BootAt() + 0x0D] = 16; }, "boot sector"},
        {"boot sector: smaller volume",
         [](Image& i) { Put(i.bytes, i.BootAt() + 0x28, 8, Get(i.bytes, i.BootAt() + 0x28, 8) / 4); }, "outside the volume"},
        {"boot sector: larger volume than $Bitmap",
         [](Image& i) { Put(i.bytes, i.BootAt() + 0x28, 8, Get(i.bytes, i.BootAt() + 0x28, 8) * 4); }, "$Bitmap"},
        {"boot sector: $MFT elsewhere", [](Image& i) { Put(i.bytes, i.BootAt() + 0x30, 8, 0x100000); }, "puts $MFT"},
        {"boot sector: $MFTMirr elsewhere", [](Image& i) { Put(i.bytes, i.BootAt() + 0x38, 8, 3); }, "puts $MFTMirr"},
        {"boot sector: 512-byte records", [](Image& i) { i.bytes[i.BootAt() + 0x40] = static_cast<char>(0xF7); }, "records"},
        {"boot sector: not NTFS", [](Image& i) { i.bytes[i.BootAt() + 3] = 'X'; }, "boot sector"},
    };
}

TEST_F(HostileImageTest, EveryCraftedFieldIsRefusedBeforeAnythingIsWritten) {

    const std::string dest = Blank(dir / "dest.img", "64M");
    tavtest::WriteFile(dest, std::string(1 << 20, 'D'));  // bytes any format would change
    ASSERT_EQ(tavtest::Run({"truncate", "-s", "64M", dest}), 0);
    const std::string decoy = dir / "decoy";
    tavtest::WriteFile(decoy, "a file beside the destination");
    const std::string destHash = Hash(dest), decoyHash = Hash(decoy);
    const ino_t decoyInode = Inode(decoy);
    for (const CraftCase& c : CraftedCases()) {
        SCOPED_TRACE(c.name);
        Image img(good);
        c.edit(img);
        const std::string path = dir / "crafted.tvb";
        Store(path, img.bytes);
        std::string out;
        EXPECT_NE(Tavolin({"probe", path}, &out), 0) << out;
        EXPECT_EQ(out.find("well formed:          yes"), std::string::npos) << out;
        EXPECT_NE(Tavolin({"restore", "--no-boot-fix", path, dest}, &out), 0) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_NE(out.find("nothing was written"), std::string::npos) << out;
        EXPECT_EQ(out.find("finished"), std::string::npos) << out;
        EXPECT_EQ(std::filesystem::file_size(dest), 64u << 20);
        EXPECT_EQ(Hash(dest), destHash) << "the destination was written";
        EXPECT_EQ(Hash(decoy), decoyHash);
        EXPECT_EQ(Inode(decoy), decoyInode);
    }

    // The image as the backup wrote it passes and restores.
    Store(dir / "same.tvb", good);
    std::string out;
    ASSERT_EQ(Tavolin({"probe", dir / "same.tvb"}, &out), 0) << out;
    EXPECT_NE(out.find("well formed:          yes"), std::string::npos) << out;
    const std::string restored = Blank(dir / "restored.img", "160M");
    ASSERT_EQ(Tavolin({"restore", "--no-boot-fix", dir / "same.tvb", restored}, &out), 0) << out;
    tavtest::ExpectSameContent(source, restored);
    EXPECT_EQ(Hash(decoy), decoyHash);

    // An image made before images carried $Boot: the volume's size comes
    // from $Bitmap's record, and it still restores.
    Image old(good);
    old.Drop(7);
    ASSERT_LT(old.bytes.size(), good.size());
    Store(dir / "old.tvb", old.bytes);
    ASSERT_EQ(Tavolin({"probe", dir / "old.tvb"}, &out), 0) << out;
    ASSERT_EQ(Tavolin({"restore", "--no-boot-fix", dir / "old.tvb", restored}, &out), 0) << out;
    tavtest::ExpectSameContent(source, restored);
}

// From a pipe nothing can be looked at ahead: the same rules stop the
// restore before the data they govern, and it never finishes.
TEST_F(HostileImageTest, EveryCraftedFieldStopsARestoreFromAPipe) {
    const std::string streamed = Blank(dir / "streamed.img", "160M");
    std::string out;
    for (const CraftCase& c : CraftedCases()) {
        SCOPED_TRACE(c.name);
        Image img(good);
        c.edit(img);
        if (img.bytes.size() < 40) continue;
        tavtest::WriteFile(dir / "crafted.pipe", Framed(img, container));
        EXPECT_NE(RestoreFromPipe(dir / "crafted.pipe", streamed, &out), 0) << out;
        EXPECT_EQ(out.find("restore finished"), std::string::npos) << out;
    }
    // The image as the backup wrote it passes.
    tavtest::WriteFile(dir / "same.pipe", Framed(Image(good), container));
    ASSERT_EQ(RestoreFromPipe(dir / "same.pipe", streamed, &out), 0) << out;
    tavtest::ExpectSameContent(source, streamed);
}

// Records are judged as they are read: millions of them after the last
// real one cost the probe no memory of their own, and the first that breaks
// a rule ends the reading.
TEST_F(HostileImageTest, MillionsOfRecordsAreJudgedAsTheyAreRead) {
    Image img(good);
    std::uint64_t sequence = img.runs.size();
    std::string record(40, '\0');
    Put(record, 38, 2, 0xFFFF);
    img.bytes.reserve(img.bytes.size() + 5'000'000 * record.size());
    for (int k = 0; k < 5'000'000; ++k) {
        Put(record, 0, 8, (1ull << 40) + k / 60000);  // ascending, 60000 runs a record
        Put(record, 8, 8, img.Cluster());
        Put(record, 16, 8, ++sequence);
        Put(record, 32, 4, k % 60000);
        img.bytes += record;
    }
    const std::string image = dir / "many.tvb";
    tavtest::WriteFile(image, Framed(img, container, 1));
    // The records take little room in the image: they are compressed.
    EXPECT_LT(std::filesystem::file_size(image), good.size() + img.bytes.size() / 8);
    img.bytes.clear();
    img.bytes.shrink_to_fit();
    std::string out;
    // GNU time reports the probe's peak memory in KiB on its last line.
    ASSERT_NE(tavtest::RunMerged({"/usr/bin/time", "-f", "%M", TAVOLIN_BINARY, "probe", image}, &out), 0) << out;
    EXPECT_NE(out.find("beyond the image's $MFT"), std::string::npos) << out;
    const std::vector<std::string> lines = tavtest::SplitLines(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_LT(std::stoull(lines.back()), 100u * 1024) << "KiB at the peak";
}

// A restore's reader that streams an image as it stands, unjudged: what
// the writer makes of a stream nobody checked.
const Image* g_unjudged = nullptr;

void UnjudgedReader(tav::TransferRun& e) {
    const Image& img = *g_unjudged;
    if (!tav::AwaitPeer(e, tav::ThreadRole::kFileReader)) {
        tav::EndReaderThread(e);
        return;
    }
    e.mftRecordCount = Get(img.bytes, AttributeAt(img.bytes, img.RecordAt(0), 0x80) + 0x30, 8) / 1024;
    e.sourceClusterBytes = img.Cluster();
    std::uint64_t data = 0;
    for (const ImageRunAt& r : img.runs)
        if (r.data != 0 && r.record != 0 && r.record != 7) data += r.runBytes;
    e.dataBytes = data;
    for (const ImageRunAt& r : img.runs) {
        std::uint64_t done = 0;
        do {
            const int index = tav::WaitFreeSlot(e);
            if (index < 0) {
                tav::StopSeen(e);
                tav::EndReaderThread(e);
                return;
            }
            tav::ExtentSlot& slot = e.ring.slots[static_cast<std::size_t>(index)];
            slot.mftRecord = r.record;
            slot.attributeId = r.attribute;
            slot.runIndex = static_cast<std::uint16_t>(Get(img.bytes, r.at + 32, 4));
            slot.runBytes = r.runBytes;
            slot.offsetInRun = done / 512;
            slot.chunkBytes = 0;
            if (r.data != 0) {
                const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.runBytes - done, tav::ExtentSlot::kBufferBytes));
                std::memcpy(slot.buffer.get(), img.bytes.data() + r.data + done, chunk);
                slot.chunkBytes = chunk;
                done += chunk;
            }
            tav::CommitSlot(e);
        } while (r.data != 0 && done < r.runBytes);
    }
    tav::EndReaderThread(e);
}

TEST_F(HostileImageTest, TheWriterKeepsTheMirrorInsideTheVolumeOfItself) {
    // $MFTMirr's data left out of the stream and its record at cluster
    // 0x100000: the mirror would go 4 GiB into a 160 MiB file.
    Image img(good);
    MoveFirstRun(img, 1, -1, 0x100000);
    img.Drop(1);
    g_unjudged = &img;
    const std::string dest = Blank(dir / "dest.img", "160M");
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", "--cluster-size", "4096", dest}), 0);
    const std::string decoy = dir / "decoy";
    tavtest::WriteFile(decoy, "a file beside the destination");
    const ino_t decoyInode = Inode(decoy);

    const tav::TransferThreads real = tav::ThreadsFor(tav::TransferKind::kRestore);
    tav::ThreadsFor(tav::TransferKind::kRestore).reader = &UnjudgedReader;
    std::shared_ptr<tav::TransferRun> run;
    tav::TransferRequest request;
    request.kind = tav::TransferKind::kRestore;
    request.destination = dest;
    request.image = dir / "unused.tvb";
    const std::uint32_t started = tav::StartTransfer(std::move(request), &run);
    if (run) tav::WaitForRunEnd(*run);
    tav::ThreadsFor(tav::TransferKind::kRestore) = real;
    ASSERT_EQ(started, tav::kStartOk);
    EXPECT_EQ(run->error.load(), tav::kEngineBadImageStart);
    EXPECT_NE(tav::ErrorDetail(*run).find("outside the volume"), std::string::npos) << tav::ErrorDetail(*run);
    EXPECT_EQ(std::filesystem::file_size(dest), 160u << 20);
    EXPECT_EQ(tavtest::ReadFile(decoy), "a file beside the destination");
    EXPECT_EQ(Inode(decoy), decoyInode);
}

// Puts another file under the image's name once the image has been checked.
struct SwapAfterCheck : tav::ops::Observer {
    std::function<void()> swap;
    bool swapped = false;
    void StepEnded(const tav::ops::StepReport& report) override {
        if (report.step == "image" && !swapped) {
            swapped = true;
            swap();
        }
    }
};

TEST_F(HostileImageTest, TheRestoreReadsTheImageItChecked) {
    // Another sound image, of an empty volume, with its own checksum file.
    const std::string empty = Blank(dir / "empty.img", "64M");
    ASSERT_EQ(tavtest::Run({"mkntfs", "--quick", "--force", "--cluster-size", "4096", empty}), 0);
    std::string out;
    ASSERT_EQ(Tavolin({"backup", empty, dir / "other.tvb"}, &out), 0) << out;
    const std::string image = dir / "image.tvb";
    Store(image, good);
    const std::string dest = Blank(dir / "dest.img", "160M");

    tav::ops::RestoreRequest request;
    request.image = image;
    request.destination = dest;
    request.check = false;
    request.bootFix = false;
    SwapAfterCheck observer;
    observer.swap = [&] {
        std::filesystem::rename(dir / "other.tvb", image);
        std::filesystem::rename(dir / "other.tvb.xxh128", image + ".xxh128");
    };
    const tav::ops::OperationResult result = tav::ops::MakeRestore(request)->Run(observer);
    ASSERT_TRUE(observer.swapped);
    ASSERT_TRUE(result.Succeeded()) << result.text;
    EXPECT_NE(tavtest::ReadFile(image), good) << "the other image was not put in place";
    tavtest::ExpectSameContent(source, dest);
    EXPECT_EQ(std::filesystem::file_size(dest), 160u << 20);
}

TEST_F(HostileImageTest, OnlyRegularFilesAreReadAsImagesOrChecksums) {
    const std::string fifo = dir / "fifo.tvb";
    ASSERT_EQ(tavtest::Run({"mkfifo", fifo}), 0);
    Store(dir / "sum.tvb", good);
    std::filesystem::remove(dir / "sum.tvb.xxh128");
    ASSERT_EQ(tavtest::Run({"mkfifo", dir / "sum.tvb.xxh128"}), 0);
    std::filesystem::create_directory(dir / "folder.tvb");
    const std::string dest = Blank(dir / "dest.img", "64M");
    const std::string destHash = Hash(dest);
    for (const std::string& image : {fifo, dir / "sum.tvb", dir / "folder.tvb", std::string("/dev/zero")}) {
        SCOPED_TRACE(image);
        std::string out;
        EXPECT_NE(Tavolin({"probe", image}, &out), 0) << out;
        EXPECT_EQ(out.find("complete and intact:  yes"), std::string::npos) << out;
        EXPECT_NE(Tavolin({"restore", "--no-boot-fix", image, dest}, &out), 0) << out;
        EXPECT_EQ(out.find("finished"), std::string::npos) << out;
        EXPECT_EQ(Hash(dest), destHash);
    }
}

}  // namespace
