/*
 * Builds the Windows-like test disks once through make_disks.sh on the NTFS fixture volume, reads
 * a disk's partition table from sfdisk's JSON, and exposes a partition as a loop device, read-only
 * through Range or writable for a callback. It also reads sgdisk fields, hashes files on FAT
 * volumes with mtools, and checks that an MBR disk arrived whole on another disk. Partition starts
 * and sizes are in 512-byte sectors and become byte offsets only for losetup.
 */
#include "support/disk_tables.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/cli.h"
#include "support/ntfs_fixture.h"
#include "support/system.h"

namespace tavtest {

// The Windows-like disks of make_disks.sh, made once.
std::string Disks() {
    // The static lambda runs once per process; a failure caches "" as well, so later calls do not
    // retry.
    static const std::string dir = [] {
        const tavtest::NtfsFixture& volume = tavtest::GetNtfsFixture(4096);
        const std::string out = std::string(TAVOLIN_FIXTURE_DIR) + "/disks";
        if (volume.image.empty() ||
            Run({"bash", TAVOLIN_DISKS_SCRIPT, out, volume.image, TAVOLIN_WINDOWS_VOLUMES}) != 0)
            return std::string();
        return out;
    }();
    return dir;
}

// The table as sfdisk reads it.
Table ReadTable(const std::string& disk) {
    std::string out;
    Table t;
    if (Run({"sfdisk", "-J", disk}, &out) != 0) return t;
    // nlohmann parse throws on output that is not JSON; fields missing from a partition take the
    // defaults given to value().
    const auto j = nlohmann::json::parse(out)["partitiontable"];
    t.label = j.value("label", "");
    t.id = j.value("id", "");
    for (const auto& p : j["partitions"]) {
        Partition q;
        q.start = p.value("start", 0ull);
        q.size = p.value("size", 0ull);
        q.type = p.value("type", "");
        q.uuid = p.value("uuid", "");
        q.name = p.value("name", "");
        q.bootable = p.value("bootable", false);
        t.partitions.push_back(q);
    }
    return t;
}

Range::Range(const std::string& disk, const Partition& p) {
    std::string out;
    // Sectors become bytes for losetup: a start of 2048 gives an offset of 1048576.
    if (Run({"losetup", "--find", "--show", "--read-only", "--offset", std::to_string(p.start * 512), "--sizelimit",
             std::to_string(p.size * 512), disk},
            &out) == 0)
        path_ = out.substr(0, out.find('\n'));
}

Range::~Range() {
    if (!path_.empty()) Run({"losetup", "-d", path_});
}

std::string Field(const std::string& disk, int n, const std::string& field) {
    std::string out;
    Run({"sgdisk", "-i", std::to_string(n), disk}, &out);
    for (const std::string& line : tavtest::SplitLines(out))
        if (line.rfind(field + ": ", 0) == 0) return line.substr(field.size() + 2);
    return {};
}

std::string FatFile(const std::string& device, const std::string& path) {
    std::string out;
    // The device and path reach sh as $0 and $1 instead of being spliced into the script. The
    // result is sha256sum's whole line, digest included.
    Run({"sh", "-c", "mtype -i \"$0\" \"::$1\" | sha256sum", device, path}, &out);
    return out;
}

// Runs `fn` with partition `p` of `disk` as a writable loop device.
void WithPartition(const std::string& disk, const Partition& p, const std::function<void(const std::string&)>& fn) {
    std::string out;
    // Without --read-only the device is writable; a failed losetup ends the helper through ASSERT
    // before fn runs.
    ASSERT_EQ(Run({"losetup", "--find", "--show", "--offset", std::to_string(p.start * 512), "--sizelimit",
                   std::to_string(p.size * 512), disk},
                  &out),
              0);
    const std::string loop = out.substr(0, out.find('\n'));
    fn(loop);
    Run({"losetup", "-d", loop});
}

void ExpectMbrDiskCarried(const std::string& source, const std::string& dest) {
    const Table before = ReadTable(source), after = ReadTable(dest);
    ASSERT_EQ(after.label, "dos");
    ASSERT_EQ(after.partitions.size(), 5u);
    ASSERT_EQ(before.partitions.size(), 5u);
    // The destination must carry a new disk identifier, not the source's.
    EXPECT_NE(after.id, before.id);
    EXPECT_TRUE(after.partitions[0].bootable);
    EXPECT_EQ(after.partitions[0].size, before.partitions[0].size);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(after.partitions[i].type, before.partitions[i].type) << i;
    EXPECT_EQ(ReadFile(dest).substr(0, 16), "TAVOLIN-MBR-CODE");
    // Partitions 0, 1 and 3 get the NTFS checks and index 4 the ext4 one; each Range detaches at
    // the end of its iteration.
    for (std::size_t i : {0u, 1u, 3u}) {
        SCOPED_TRACE(i);
        Range from(source, before.partitions[i]), to(dest, after.partitions[i]);
        ExpectSound(to.path());
        ExpectSameContent(from.path(), to.path(), 3);
    }
    Range ext(dest, after.partitions[4]);
    EXPECT_EQ(Run({"e2fsck", "-fn", ext.path()}), 0);
}

}  // namespace tavtest
