// The NTFS volume model and the MFT walk, against ntfs-3g's view of real
// volumes made by mkntfs and filled through an ntfs-3g mount.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "engine/read_partition_thread.h"
#include "engine/transfer_engine.h"
#include "ntfs/layout.h"
#include "ntfs/mft_walk.h"
#include "ntfs/ntfs_volume.h"
#include "platform/drive_table.h"
#include "platform/fault_injection.h"
#include "support/faults.h"
#include "support/ntfs_fixture.h"
#include "support/system.h"

namespace {

using tavtest::NtfsFixture;
using tavtest::OracleAttribute;
using Key = std::pair<std::uint64_t, std::uint16_t>;

// Cluster and sector sizes are in bytes. Each entry runs the whole VolumeTest suite once against a
// fixture volume of that shape.
struct Geometry {
    std::uint32_t cluster, sector;
};
const Geometry kGeometries[] = {{512, 512}, {4096, 512}, {65536, 512}};

// Gives each instance a readable suffix, such as c4096s512.
std::string Name(const ::testing::TestParamInfo<Geometry>& i) {
    return std::string("c").append(std::to_string(i.param.cluster)).append("s").append(std::to_string(i.param.sector));
}

// Attributes the transfer must carry: every non-resident attribute of a
// record in use, but nothing of $Bitmap or $BadClus and of $MFT only
// its $DATA.
bool Carried(const OracleAttribute& a) {
    if (!a.nonResident || a.record == 6 || a.record == 8) return false;  // $Bitmap and $BadClus stay behind
    // Of record 0, only $DATA passes; every other record's non-resident attributes all pass.
    return a.record != 0 || a.type == tav::ntfs::kAttrTypeData;
}

// Each instance skips unless run as root, fetches the fixture for its geometry and binds drive
// letter V to its image. TearDown clears every binding.
class VolumeTest : public ::testing::TestWithParam<Geometry> {
protected:
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "fixtures need loop-free ntfs-3g mounts as root";
        fixture = &tavtest::GetNtfsFixture(GetParam().cluster, GetParam().sector);
        ASSERT_FALSE(fixture->image.empty()) << "fixture could not be made";
        tav::platform::BindDriveLetter(u'V', fixture->image);
    }
    void TearDown() override { tav::platform::ClearDriveTable(); }

    // OpenVolume must return 0 and LoadRecordList kOk, and v.errorText is printed on failure. An
    // ASSERT here ends only this helper, so the calling test carries on.
    void Load(tav::NtfsVolume& v, std::uint64_t* sectors, tav::RecordListOptions o = {}) {
        ASSERT_EQ(tav::OpenVolume(v, u'V', true), 0u);
        ASSERT_EQ(tav::LoadRecordList(v, sectors, o), tav::NtfsStatus::kOk) << v.errorText;
    }

    const NtfsFixture* fixture = nullptr;
};

// The sector count covers every non-resident attribute except record 8's, each rounded up to
// 512-byte sectors (1000 allocated bytes count as 2). It therefore includes record 6 and $MFT's
// other attributes, which Carried leaves out.
TEST_P(VolumeTest, CountsAgreeWithNtfs3g) {
    tav::NtfsVolume v;
    std::uint64_t sectors = 0;
    Load(v, &sectors);
    EXPECT_EQ(tav::MftRecordCount(v), fixture->records);
    EXPECT_GT(fixture->records, 2048u);
    std::uint64_t expected = 0;
    for (const auto& [key, a] : fixture->attributes)
        if (a.nonResident && a.record != 8) expected += (a.allocatedSize + 511) / 512;
    EXPECT_EQ(sectors, expected);
    EXPECT_EQ(v.geometry.bytesPerSector, GetParam().sector);
    EXPECT_EQ(tav::ClusterBytes(v.geometry), GetParam().cluster);
}

// MftWalk yields one Extent at a time from the loaded records. Extents are grouped by record and
// attribute id, and the record numbers must start at 0 and never decrease.
TEST_P(VolumeTest, ExtentsAreExactlyNtfs3gsRuns) {
    tav::NtfsVolume v;
    std::uint64_t sectors = 0;
    Load(v, &sectors);
    const std::uint64_t c = GetParam().cluster;

    std::map<Key, std::vector<tav::Extent>> walked;
    std::vector<std::uint64_t> order;
    tav::MftWalk walk(v.records, v.geometry);
    tav::Extent x;
    while (walk.Next(&x)) {
        walked[{x.mftRecord, x.attributeId}].push_back(x);
        order.push_back(x.mftRecord);
    }
    ASSERT_FALSE(walk.Failed()) << walk.ErrorText();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), 0u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

    // Codes: 1 is a sparse run, 2 a compressed attribute (flag 0x0001), 3 an attribute list, 4 a
    // named $DATA and 5 more than 8 runs.
    std::set<std::uint32_t> kinds;  // what the volume held, to be sure the fixture covers it
    std::size_t compared = 0;
    for (const auto& [key, a] : fixture->attributes) {
        if (!Carried(a)) {
            EXPECT_EQ(walked.count(key), 0u) << "record " << key.first << " attribute " << key.second;
            continue;
        }
        auto it = walked.find(key);
        ASSERT_NE(it, walked.end()) << "record " << key.first << " attribute " << key.second << " not walked";
        const std::vector<tav::Extent>& got = it->second;
        // at advances through this attribute's extents across all its runs. Each run is split into
        // chunks of at most 4 MiB, with offsetInRun counted in 512-byte sectors. A 10 MiB run
        // gives 4, 4 and 2 MiB at offsets 0, 8192 and 16384, while a hole gives one extent of zero
        // bytes.
        std::size_t at = 0;
        for (std::size_t run = 0; run < a.runs.size(); ++run) {
            const tavtest::OracleRun& r = a.runs[run];
            const std::uint64_t runBytes = r.length * c;
            if (r.hole) kinds.insert(1);
            std::uint64_t done = 0;
            do {
                ASSERT_LT(at, got.size()) << "record " << key.first << " run " << run;
                const tav::Extent& e = got[at++];
                EXPECT_EQ(e.runIndex, run);
                EXPECT_EQ(e.runBytes, runBytes);
                EXPECT_EQ(e.offsetInRun, done / 512);
                if (r.hole) {
                    EXPECT_EQ(e.chunkBytes, 0u);
                    break;
                }
                EXPECT_EQ(e.chunkBytes, std::min<std::uint64_t>(runBytes - done, 4u << 20));
                EXPECT_EQ(e.volumeOffset, r.lcn * c + done);
                done += e.chunkBytes;
            } while (done < runBytes);
        }
        EXPECT_EQ(at, got.size()) << "record " << key.first << " has extra extents";
        if (a.flags & 0x0001) kinds.insert(2);
        if (a.type == tav::ntfs::kAttrTypeAttributeList) kinds.insert(3);
        if (!a.name.empty() && a.type == tav::ntfs::kAttrTypeData) kinds.insert(4);
        if (a.runs.size() > 8) kinds.insert(5);
        ++compared;
    }
    // The reverse check: nothing may be walked that the oracle does not expect to be carried.
    for (const auto& [key, extents] : walked) {
        auto a = fixture->attributes.find(key);
        EXPECT_TRUE(a != fixture->attributes.end() && Carried(a->second))
            << "record " << key.first << " attribute " << key.second << " walked but not expected";
    }
    EXPECT_EQ(kinds.count(1), 1u) << "no sparse run in the fixture";
    // The compressed kind is only required at cluster sizes up to 4096 bytes.
    if (GetParam().cluster <= 4096) {
        EXPECT_EQ(kinds.count(2), 1u) << "no compressed file in the fixture";
    }
    EXPECT_EQ(kinds.count(3), 1u) << "no non-resident attribute list in the fixture";
    EXPECT_EQ(kinds.count(4), 1u) << "no named stream in the fixture";
    EXPECT_EQ(kinds.count(5), 1u) << "no fragmented file in the fixture";
    EXPECT_GT(compared, 10u);

    // Every cluster at most once.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    // Holes have no bytes on disk and are left out. After sorting by start, each span must end at
    // or before the next one begins.
    for (const auto& [key, extents] : walked)
        for (const tav::Extent& e : extents)
            if (e.chunkBytes) spans.push_back({e.volumeOffset, e.volumeOffset + e.chunkBytes});
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) ASSERT_LE(spans[i - 1].second, spans[i].first);
}

// --- The reader thread, end to end through the ring -----------------------

struct Collected {
    // Chunks are keyed by record, attribute id, run index and offset in run, as each slot carries
    // them, and each holds that chunk's bytes.
    std::map<std::tuple<std::uint64_t, std::uint16_t, std::uint16_t, std::uint64_t>, std::string> chunks;
    std::uint64_t slots = 0;
    // The writer sets done last, and RunReader polls it.
    bool done = false;
};
// The writer's entry point receives only the TransferRun, so RunReader hands it the collector
// through this pointer and clears it afterwards.
Collected* g_collected = nullptr;

// Takes the backup writer's place. Once AwaitPeer succeeds, it copies each head slot's chunkBytes
// into chunks, counts it and retires the slot. A negative index from WaitHeadSlot ends the loop.
void CollectingWriter(tav::TransferRun& e) {
    Collected& out = *g_collected;
    if (tav::AwaitPeer(e, tav::ThreadRole::kBackupWriter)) {
        for (;;) {
            const int index = tav::WaitHeadSlot(e, 1000);
            if (index < 0) break;
            const tav::ExtentSlot& s = e.ring.slots[static_cast<std::size_t>(index)];
            out.chunks[{s.mftRecord, s.attributeId, s.runIndex, s.offsetInRun}] =
                std::string(reinterpret_cast<const char*>(s.buffer.get()), s.chunkBytes);
            e.doneBytes += s.chunkBytes;
            ++out.slots;
            tav::RetireSlot(e);
        }
    }
    // The ring is closed and the writer ended whichever way the loop was left, even when AwaitPeer
    // failed.
    tav::CloseRing(e);
    std::int32_t none = 0;
    // kEngineFinished is set only while error is still 0, so a code the reader already set is
    // kept.
    e.error.compare_exchange_strong(none, tav::kEngineFinished);
    tav::EndWriterThread(e);
    out.done = true;
}

struct ReaderRun {
    Collected collected;
    std::int32_t error = 0;
    std::uint64_t mftRecordCount = 0;
};

// Runs a backup-shaped transfer: the real reader, a writer that keeps every slot.
ReaderRun RunReader(char16_t letter, std::uint64_t freeBytes = 0, std::uint64_t stopAfterSlots = 0) {
    ReaderRun run;
    g_collected = &run.collected;
    // The backup kind gets the real reader and this writer, and the header's first byte names the
    // drive letter.
    tav::ThreadsFor(tav::TransferKind::kBackup) = {&tav::ReadPartitionThread, &CollectingWriter};
    auto header = std::make_unique<tav::BackupHeaderBlock>();
    (*header)[0] = static_cast<std::uint8_t>(letter);
    EXPECT_EQ(tav::StartBackup(std::move(header), freeBytes, "/unused.tvb", nullptr), tav::kStartOk);
    // Polls every millisecond for up to five minutes. Once stopAfterSlots slots are in,
    // StopTransfer is called on each poll until the writer finishes.
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!run.collected.done && std::chrono::steady_clock::now() < end) {
        if (stopAfterSlots && run.collected.slots >= stopAfterSlots) tav::StopTransfer();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The error and record count are read only after WaitForRunEnd. The default threads are then
    // restored so that later backups use the real writer.
    const std::shared_ptr<tav::TransferRun> transfer = tav::CurrentRun();
    tav::WaitForRunEnd(*transfer);
    EXPECT_TRUE(run.collected.done);
    run.error = transfer->error;
    run.mftRecordCount = transfer->mftRecordCount;
    tav::ThreadsFor(tav::TransferKind::kBackup) = tav::DefaultThreads(tav::TransferKind::kBackup);
    g_collected = nullptr;
    return run;
}

// Rebuilds each carried, uncompressed $DATA outside $MFT from the chunks, keyed by inode and
// stream name. Each stream is grown to the end of each run in clusters, and holes stay zero.
// Chunks are looked up every 4 MiB with offsets in sectors: with 4096-byte clusters, a 3-cluster
// run at VCN 2 sizes the stream to 20480 bytes and lands at 8192.
TEST_P(VolumeTest, TheStreamCarriesEveryByteNtfs3gReads) {
    ReaderRun run = RunReader(u'V');
    ASSERT_EQ(run.error, tav::kEngineFinished) << tav::TransferErrorDetail();
    EXPECT_EQ(run.mftRecordCount, fixture->records);
    const std::uint64_t c = GetParam().cluster;

    // Rebuild each uncompressed data stream from the chunks, run by run.
    std::map<std::pair<std::uint64_t, std::string>, std::string> streams;
    for (const auto& [key, a] : fixture->attributes) {
        if (!Carried(a) || a.type != tav::ntfs::kAttrTypeData || (a.flags & 0x0001) || a.record == 0) continue;
        std::string& s = streams[{a.inode, a.name}];
        for (std::size_t i = 0; i < a.runs.size(); ++i) {
            const tavtest::OracleRun& r = a.runs[i];
            if (s.size() < (r.vcn + r.length) * c) s.resize((r.vcn + r.length) * c, '\0');
            if (r.hole) continue;
            for (std::uint64_t off = 0; off < r.length * c; off += 4u << 20) {
                auto chunk = run.collected.chunks.find({a.record, a.id, static_cast<std::uint16_t>(i), off / 512});
                ASSERT_NE(chunk, run.collected.chunks.end()) << "inode " << a.inode << " run " << i;
                std::memcpy(&s[r.vcn * c + off], chunk->second.data(), chunk->second.size());
            }
        }
    }

    tavtest::TempDir dir;
    // With ntfs-3g's streams_interface=windows, a named stream opens as path:name. Files are
    // matched to streams by st_ino, which must equal the fixture's inode numbers.
    tavtest::NtfsMount mount(fixture->image, dir / "mnt", true, "streams_interface=windows");
    ASSERT_TRUE(mount.ok());
    std::map<std::uint64_t, std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(mount.path())) {
        struct stat st {};
        if (entry.is_regular_file() && ::stat(entry.path().c_str(), &st) == 0)
            paths.emplace(st.st_ino, entry.path().string());
    }
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    for (auto& [key, rebuilt] : streams) {
        auto p = paths.find(key.first);
        if (p == paths.end()) continue;  // system files are not visible through the mount
        const std::string path = p->second + (key.second.empty() ? "" : ":" + key.second);
        const std::string content = tavtest::ReadFile(path);
        // Rebuilt streams are whole clusters, so the file may be shorter. A 5000-byte file with
        // 4096-byte clusters rebuilds to 8192 bytes, and only its first 5000 are compared.
        ASSERT_LE(content.size(), rebuilt.size()) << path;
        ASSERT_TRUE(std::memcmp(content.data(), rebuilt.data(), content.size()) == 0) << path;
        ++files;
        bytes += content.size();
    }
    // At least 40 files and 40 MiB must be matched, so the comparison covers real data.
    EXPECT_GT(files, 40u);
    EXPECT_GT(bytes, 40u << 20);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VolumeTest, ::testing::ValuesIn(kGeometries), Name);

// --- Record access ----------------------------------------------------------

class RecordAccessTest : public ::testing::Test {
protected:
    // Every case here uses the fixture with 4096-byte clusters and 512-byte sectors, on drive
    // letter W.
    void SetUp() override {
        if (!tavtest::IsRoot()) GTEST_SKIP() << "fixtures need ntfs-3g mounts as root";
        fixture = &tavtest::GetNtfsFixture(4096, 512);
        ASSERT_FALSE(fixture->image.empty());
        tav::platform::BindDriveLetter(u'W', fixture->image);
    }
    void TearDown() override { tav::platform::ClearDriveTable(); }
    const NtfsFixture* fixture = nullptr;
};

// Records 5 and 2047 cost one fill, 2048 a second, and any record from 4096 a third, so the cache
// fills in groups of 2048 records; 2049 and 3000 add no fill. ReadRecordDirect leaves the fill
// count alone. A record with the FILE signature must hold its own number at 0x2C.
TEST_F(RecordAccessTest, CacheReadsOneGroupAtATimeAndAgreesWithDirectReads) {
    tav::NtfsVolume v;
    ASSERT_EQ(tav::OpenVolume(v, u'W', true), 0u);
    ASSERT_EQ(tav::LoadMftRecordZero(v), tav::NtfsStatus::kOk);
    ASSERT_NE(tav::ReadRecord(v, 5, true), nullptr);
    ASSERT_NE(tav::ReadRecord(v, 2047, true), nullptr);
    EXPECT_EQ(v.cache.fills, 1u);
    for (std::uint64_t n : std::vector<std::uint64_t>{2048, 2049, 3000, fixture->records - 1}) {
        const std::uint8_t* cached = tav::ReadRecord(v, n, true);
        ASSERT_NE(cached, nullptr);
        std::vector<std::uint8_t> direct(1024);
        ASSERT_TRUE(tav::ReadRecordDirect(v, n, direct.data())) << n;
        EXPECT_EQ(v.cache.fills, n < 4096 ? 2u : 3u);
        EXPECT_EQ(std::memcmp(cached, direct.data(), 1024), 0) << n;
        if (tav::Le32(direct.data()) == tav::ntfs::kFileSignature) {
            EXPECT_EQ(tav::Le32(direct.data() + 0x2C), n);
        }
    }
    EXPECT_EQ(tav::ReadRecord(v, fixture->records, true), nullptr);  // past the end of $MFT
}

TEST_F(RecordAccessTest, LimitLoadsOnlyTheFirstRecordsWithAllAttributes) {
    tav::NtfsVolume v;
    ASSERT_EQ(tav::OpenVolume(v, u'W', true), 0u);
    std::uint64_t sectors = 0;
    // The third option caps the list at 24 records, which come back in order 0 to 23.
    ASSERT_EQ(tav::LoadRecordList(v, &sectors, {false, false, 24}), tav::NtfsStatus::kOk);
    ASSERT_EQ(v.records.size(), 24u);
    for (std::uint64_t i = 0; i < 24; ++i) EXPECT_EQ(v.records[i].recordNumber, i);
    EXPECT_GE(v.records[0].attributes.size(), 4u);  // resident ones too
}

TEST_F(RecordAccessTest, AttributeListsAreFollowed) {
    // The loop keeps the last attribute-list attribute in the map's key order.
    const OracleAttribute* list = nullptr;
    for (const auto& [key, a] : fixture->attributes)
        if (a.type == tav::ntfs::kAttrTypeAttributeList) list = &a;
    ASSERT_NE(list, nullptr);
    tav::NtfsVolume v;
    ASSERT_EQ(tav::OpenVolume(v, u'W', true), 0u);
    ASSERT_EQ(tav::LoadMftRecordZero(v), tav::NtfsStatus::kOk);
    tav::MftRecord rec;
    // CollectAttributeLists on that record number must find exactly one list, from that record and
    // with the oracle's attribute id.
    ASSERT_TRUE(tav::CollectAttributeLists(v, list->inode, rec));
    ASSERT_EQ(rec.attributeLists.size(), 1u);
    EXPECT_EQ(rec.attributeLists[0].recordNumber, list->inode);
    EXPECT_EQ(tav::AttributeId(rec.attributeLists[0].list.data()), list->id);
}

// Finds the byte offset of record `n` in the image from ntfs-3g's runs of $MFT.
std::uint64_t RecordOffset(const NtfsFixture& f, std::uint64_t n) {
    for (const auto& [key, a] : f.attributes) {
        if (a.record != 0 || a.type != tav::ntfs::kAttrTypeData) continue;
        const std::uint64_t byte = n * 1024;
        for (const tavtest::OracleRun& r : a.runs)
            if (byte >= r.vcn * f.clusterBytes && byte < (r.vcn + r.length) * f.clusterBytes)
                return r.lcn * f.clusterBytes + (byte - r.vcn * f.clusterBytes);
    }
    return 0;
}

TEST_F(RecordAccessTest, DamagedOrUnsupportedVolumesAreRefused) {
    // The file record of big.bin (18 MiB of data).
    std::uint64_t big = 0;
    // The record is chosen by its data stream of exactly 18 MiB; 0 is left when no such stream is
    // found.
    for (const auto& [key, a] : fixture->attributes)
        if (a.type == tav::ntfs::kAttrTypeData && a.dataSize == 18u * 1024 * 1024) big = a.record;
    ASSERT_NE(big, 0u);
    const std::uint64_t at = RecordOffset(*fixture, big);
    ASSERT_NE(at, 0u);

    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        tav::NtfsStatus status;
    } cases[] = {
        {"torn record", [&](std::string& img) { img[at + 1022] ^= 0x5A; }, tav::NtfsStatus::kDamaged},
        {"run outside the volume",
         [&](std::string& img) {
             // The $DATA's first pair: its offset bytes moved to the top of the LCN range.
             std::uint8_t* r = reinterpret_cast<std::uint8_t*>(&img[at]);
             // Fix-ups are applied in place so the run list reads correctly. After the edit,
             // PrepareFixups seals the record again so that only the bad run remains.
             tav::ApplyFixups(r, 1024);
             const std::uint8_t* data = tav::FindAttribute(r, 1024, tav::ntfs::kAttrTypeData);
             std::uint8_t* pair = const_cast<std::uint8_t*>(data) + tav::Le16(data + 0x20);
             // l is the width of the length field and f the width of the offset field, so pair[l +
             // f] is the offset's top byte. Setting it to 0x7F makes the offset a large positive
             // jump.
             const unsigned l = pair[0] & 0x0F, f = pair[0] >> 4;
             pair[l + f] = 0x7F;
             tav::PrepareFixups(r, 1024);
         },
         tav::NtfsStatus::kDamaged},
        {"attribute chain broken",
         [&](std::string& img) {
             std::uint8_t* r = reinterpret_cast<std::uint8_t*>(&img[at]);
             tav::PutLe32(r + tav::Le16(r + 0x14) + 4, 0);  // first attribute's length (before fix-up tails)
         },
         tav::NtfsStatus::kDamaged},
        {"4096-byte records", [&](std::string& img) { img[0x40] = static_cast<char>(0xF4); },
         tav::NtfsStatus::kUnsupported},
        {"no NTFS boot sector", [&](std::string& img) { img[3] = 'X'; }, tav::NtfsStatus::kNotNtfs},
    };
    tavtest::TempDir dir;
    // Each case damages a fresh copy of the image, writes it to damaged.img and binds it to letter
    // X.
    for (const Case& c : cases) {
        std::string img = tavtest::ReadFile(fixture->image);
        c.damage(img);
        tavtest::WriteFile(dir / "damaged.img", img);
        tav::platform::BindDriveLetter(u'X', dir / "damaged.img");
        tav::NtfsVolume v;
        ASSERT_EQ(tav::OpenVolume(v, u'X', true), 0u);
        std::uint64_t sectors = 0;
        EXPECT_EQ(tav::LoadRecordList(v, &sectors, {}), c.status) << c.name << ": " << v.errorText;
        // Every refusal must come with error text.
        EXPECT_FALSE(v.errorText.empty()) << c.name;
        if (c.status == tav::NtfsStatus::kDamaged) {
            // The reader refuses it too, with code 27 and nothing reported as success.
            ReaderRun run = RunReader(u'X');
            EXPECT_EQ(run.error, tav::kEngineSourceFailed) << c.name;
            EXPECT_EQ(run.collected.slots, 0u) << c.name;
        }
    }
}

// This test binds and clears letter Z itself, as it has no fixture to do so.
TEST(FourKibSectors, VolumesWithFourKibRecordsAreRefusedClearly) {
    if (!tavtest::IsRoot()) GTEST_SKIP();
    // mkntfs gives a volume of 4096-byte sectors 4096-byte file records,
    // as Windows does on 4Kn disks; the engine works in 1024-byte records.
    tavtest::TempDir dir;
    const std::string image = dir / "4kn.img";
    ASSERT_EQ(tavtest::Run({"truncate", "-s", "64M", image}), 0);
    ASSERT_EQ(tavtest::Run({"mkntfs", "-q", "-F", "-f", "-s", "4096", "-c", "4096", image}), 0);
    tav::platform::BindDriveLetter(u'Z', image);
    tav::NtfsVolume v;
    ASSERT_EQ(tav::OpenVolume(v, u'Z', true), 0u);
    // LoadMftRecordZero alone already reports the record size. The reader then fails with
    // kEngineSourceFailed, sends no slot, and its detail names the same size.
    EXPECT_EQ(tav::LoadMftRecordZero(v), tav::NtfsStatus::kUnsupported);
    EXPECT_NE(v.errorText.find("file record size 4096"), std::string::npos) << v.errorText;
    ReaderRun run = RunReader(u'Z');
    EXPECT_EQ(run.error, tav::kEngineSourceFailed);
    EXPECT_EQ(run.collected.slots, 0u);
    EXPECT_NE(tav::TransferErrorDetail().find("file record size 4096"), std::string::npos);
    tav::platform::ClearDriveTable();
}

// --- Reader failures ----------------------------------------------------

TEST_F(RecordAccessTest, ReaderEndsEveryFailureWithItsCode) {
    // An unreadable chunk: reads past the metadata fail.
    std::uint64_t lastMft = 0;
    // lastMft is the furthest byte any run of $MFT's $DATA reaches. Reads from 8 MiB beyond it
    // fail, so the reader gets past $MFT before a read fails.
    for (const auto& [key, a] : fixture->attributes)
        if (a.record == 0 && a.type == tav::ntfs::kAttrTypeData)
            for (const auto& r : a.runs) lastMft = std::max(lastMft, (r.lcn + r.length) * fixture->clusterBytes);
    {
        tavtest::FailReadsFrom faults(lastMft + (8u << 20));
        // The fault hook is installed only for this run and removed before the checks.
        tav::platform::SetIoFaults(&faults);
        ReaderRun run = RunReader(u'W');
        tav::platform::SetIoFaults(nullptr);
        EXPECT_EQ(run.error, tav::kEngineSourceFailed);
        EXPECT_NE(tav::TransferErrorDetail().find("cannot read the source"), std::string::npos);
    }
    // A source that cannot be opened.
    tav::platform::BindDriveLetter(u'Y', "/nonexistent/volume.img");
    // A path that does not exist is bound to Y, and the run must end with code 16.
    EXPECT_EQ(RunReader(u'Y').error, 16);
    // Too little room for a backup (no image is as small as 100 bytes,
    // however well it compresses): 24 before any slot.
    ReaderRun small = RunReader(u'W', 100);
    EXPECT_EQ(small.error, tav::kEngineBackupNoSpace);
    EXPECT_EQ(small.collected.slots, 0u);
    // Stopped part-way: 25.
    ReaderRun stopped = RunReader(u'W', 0, 5);
    EXPECT_EQ(stopped.error, tav::kEngineStopped);
    EXPECT_GE(stopped.collected.slots, 5u);
}

}  // namespace
