/*
 * Checks a sector device against image files and loop devices that are bound to drive letters or
 * opened by path. The fixture sends the logger to a file in a temp dir, which tests read back for
 * exact lines, and it clears the drive table after each test. Images carry each 512-byte block's
 * own number at its start, so a read shows which byte offset it reached. A fault hook, installed
 * only for a scope, fakes failed transfers and records every attempt and wait. Cases cover sector
 * size taken from the boot sector, sector numbers above 2^32, refused opens and locks with their
 * codes, retry counts per direction, and writes refused at the end.
 */
#include "device/sector_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "log/logger.h"
#include "platform/drive_table.h"
#include "platform/fault_injection.h"
#include "support/system.h"

using tavtest::ReadFile;
using tavtest::TempDir;

namespace {

// Fails the first `failures` reads or writes and remembers every attempt
// and every wait.
struct CountingFaults : tav::platform::IoFaults {
    // How many leading attempts in each direction are faked; every later attempt returns false, so
    // the real transfer runs.
    int readFailures = 0, writeFailures = 0;
    int reads = 0, writes = 0;
    std::vector<std::uint32_t> sleeps;
    // Each faked failure reports this code; the retry test finds it as 0x5 in the logged lines.
    std::uint32_t error = 5;  // EIO

    // Counts every read attempt and fakes only the first `readFailures` of them, with nothing
    // done. For example, with readFailures 1, attempt 1 fails and attempt 2 passes through to the
    // file.
    bool FailRead(tav::platform::Handle, std::uint64_t, std::uint32_t, std::uint32_t* done,
                  std::uint32_t* err) override {
        ++reads;
        if (reads > readFailures) return false;
        *done = 0;
        *err = error;
        return true;
    }
    // Counts every write attempt; a faked one reports half the length done, so the device must
    // treat a partial write as a failure and not as progress.
    bool FailWrite(tav::platform::Handle, std::uint64_t, std::uint32_t length, std::uint32_t* done,
                   std::uint32_t* err) override {
        ++writes;
        if (writes > writeFailures) return false;
        *done = length / 2;  // a short write counts as a failure too
        *err = error;
        return true;
    }
    // Records each wait in the order it was asked for, so a test can compare the whole list, count
    // and lengths both.
    void OnSleep(std::uint32_t ms) override { sleeps.push_back(ms); }
};

// Installs the hook for the lifetime of the object and removes it on destruction, even on an early
// return, so only the calls made inside the scope see faults.
struct ScopedFaults {
    explicit ScopedFaults(tav::platform::IoFaults* f) { tav::platform::SetIoFaults(f); }
    ~ScopedFaults() { tav::platform::SetIoFaults(nullptr); }
};

struct DeviceFixture : ::testing::Test {
    TempDir dir;
    std::string logPath = dir / "device.log";
    // The log is sent to logPath, which tests read back as text to find exact lines.
    void SetUp() override {
        tav::Log().SetLevel(2);
        tav::Log().Configure(5, 0x500000, logPath);
    }
    // Drive letters stay bound across tests unless cleared here, so a binding made in one test
    // would otherwise reach the next.
    void TearDown() override { tav::platform::ClearDriveTable(); }

    // An image whose every 512-byte block starts with its own block number.
    std::string MakeNumberedImage(const std::string& name, std::uint64_t blocks) {
        std::string data(blocks * 512, '\0');
        // The block number is copied in host byte order into the first 8 bytes of its block, the
        // same way FirstWord reads it back; block b starts at byte b*512.
        for (std::uint64_t b = 0; b < blocks; ++b) std::memcpy(&data[b * 512], &b, sizeof b);
        tavtest::WriteFile(dir / name, data);
        return dir / name;
    }
};

// Reads the 8-byte block number that MakeNumberedImage put at the start of each block, telling
// which 512-byte block a read landed on.
std::uint64_t FirstWord(const std::vector<std::uint8_t>& buf) {
    std::uint64_t v;
    std::memcpy(&v, buf.data(), sizeof v);
    return v;
}

// Writes the value little-endian at bytes 0x0B and 0x0C of block 0. This lies past that block's
// 8-byte number, so block 0 still reads as 0.
void SetBytesPerSector(const std::string& image, std::uint16_t bps) {
    std::string data = ReadFile(image);
    data[0x0B] = static_cast<char>(bps & 0xFF);
    data[0x0C] = static_cast<char>(bps >> 8);
    tavtest::WriteFile(image, data);
}

TEST_F(DeviceFixture, SectorsAddressTheImageFile) {
    std::string image = MakeNumberedImage("a.img", 64);
    SetBytesPerSector(image, 4096);
    tav::platform::BindDriveLetter(u'E', image);
    tav::SectorDevice dev;
    ASSERT_EQ(dev.InitDisk(u'E', true), 0u);
    EXPECT_EQ(dev.StoredBytesPerSector(), 4096);
    std::vector<std::uint8_t> buf(512);
    ASSERT_EQ(dev.ReadPointData(buf.data(), 512, 2), 512u);
    EXPECT_EQ(FirstWord(buf), 16u);  // sector 2 of 4096 bytes = byte 8192 = block 16
    EXPECT_EQ(dev.ReadPointData(buf.data(), 0, 0), 0u);  // zero length reads as failure
    // A zero-length write also returns 0, as a zero-length read does.
    EXPECT_EQ(dev.WritePointData(buf.data(), 0, 0), 0u);
}

TEST_F(DeviceFixture, NewDeviceReadsSectorZeroAtByteZero) {
    std::string image = MakeNumberedImage("b.img", 8);
    std::string data = ReadFile(image);
    data[0] = 'Z';  // block number 0 with a marker; bytes per sector field stays 0
    tavtest::WriteFile(image, data);
    tav::platform::BindDriveLetter(u'F', image);
    tav::SectorDevice dev;
    ASSERT_EQ(dev.InitDisk(u'F', false), 0u);
    EXPECT_EQ(dev.BootSector()[0], 'Z');
    // A zero bytes-per-sector field is stored as 0, not replaced by a default.
    EXPECT_EQ(dev.StoredBytesPerSector(), 0);
    // Without a sector size both directions count 512-byte sectors.
    std::vector<std::uint8_t> buf(512, 0xAB);
    ASSERT_EQ(dev.WritePointData(buf.data(), 512, 3), 512u);
    EXPECT_EQ(static_cast<std::uint8_t>(ReadFile(image)[3 * 512]), 0xAB);
    // Byte 8 of block 2 is past that block's number and was zero, so the write did not start
    // before sector 3.
    EXPECT_EQ(static_cast<std::uint8_t>(ReadFile(image)[2 * 512 + 8]), 0);
}

TEST_F(DeviceFixture, SectorNumbersAboveFourBillionReachTheirByte) {
    // A sector number held in 32 bits would wrap 2^32+5 to 5, and the write would land near the
    // start of the file instead.
    const std::uint64_t sector = (1ull << 32) + 5;
    std::string image = dir / "sparse.img";
    // The file is sparse, 16 sectors longer than the far sector, so both the write and the read
    // fit inside it.
    ASSERT_EQ(tavtest::Run({"truncate", "-s", std::to_string((sector + 16) * 512), image}), 0);
    std::string boot(512, '\0');
    boot[0x0B] = 0x00;
    boot[0x0C] = 0x02;  // 512 bytes per sector
    tav::platform::BindDriveLetter(u'G', image);
    {
        std::vector<std::uint8_t> pattern(1024, 0x5C);
        tav::SectorDevice dev;
        ASSERT_EQ(dev.InitDisk(u'G', false), 0u);
        ASSERT_EQ(dev.WritePointData(boot.data(), 512, 0), 512u);
        // Closed and reopened so that the device starts from the 512-byte sector size just written
        // to the boot sector.
        dev.Close();
        ASSERT_EQ(dev.InitDisk(u'G', false), 0u);
        ASSERT_EQ(dev.WritePointData(pattern.data(), 1024, sector), 1024u);
        std::vector<std::uint8_t> back(512);
        ASSERT_EQ(dev.ReadPointData(back.data(), 512, sector + 1), 512u);
        EXPECT_EQ(back[0], 0x5C);
        ASSERT_EQ(dev.ReadPointData(back.data(), 512, sector - 1), 512u);
        EXPECT_EQ(back[0], 0);
    }
    // Read back through the system, at the full 64-bit offset.
    std::string out;
    // dd seeks to sector*512 by itself, so a device that wrapped its offset could not pass this
    // check.
    ASSERT_EQ(tavtest::Run({"dd", "if=" + image, "bs=512", "skip=" + std::to_string(sector), "count=1",
                            "status=none"},
                           &out),
              0);
    ASSERT_EQ(out.size(), 512u);
    EXPECT_EQ(static_cast<std::uint8_t>(out[0]), 0x5C);
}

TEST_F(DeviceFixture, LoopDevicesOfBothSectorSizes) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "loop devices need root";
    // The far sector lies above 2^32 where the backing file system allows
    // it (ext4 files stop at 16 TiB, which 4 KiB sectors reach at 2^32).
    struct Case {
        std::uint16_t sectorSize;
        std::uint64_t farSector;
    } cases[] = {{512, (1ull << 32) + 7}, {4096, (1ull << 31) + 7}};
    for (const Case& c : cases) {
        std::string image = MakeNumberedImage("loop.img", 64);
        SetBytesPerSector(image, c.sectorSize);
        // Growing the file past the far sector leaves the numbered blocks at its start unchanged.
        ASSERT_EQ(tavtest::Run({"truncate", "-s", std::to_string((c.farSector + 2) * c.sectorSize), image}), 0);
        tavtest::LoopDevice loop(image, c.sectorSize);
        ASSERT_TRUE(loop.ok());
        tav::platform::BindDriveLetter(u'H', loop.path());
        tav::SectorDevice dev;
        ASSERT_EQ(dev.InitDisk(u'H', false), 0u);
        EXPECT_EQ(dev.StoredBytesPerSector(), c.sectorSize);
        std::vector<std::uint8_t> buf(c.sectorSize);
        ASSERT_EQ(dev.ReadPointData(buf.data(), c.sectorSize, 3), c.sectorSize);
        // Sector 3 starts at byte 3*sectorSize, which is block 3*sectorSize/512; with 4096-byte
        // sectors that is block 24.
        EXPECT_EQ(FirstWord(buf), 3u * c.sectorSize / 512);
        std::vector<std::uint8_t> pattern(c.sectorSize, 0x6D);
        ASSERT_EQ(dev.WritePointData(pattern.data(), c.sectorSize, c.farSector), c.sectorSize);
        std::fill(buf.begin(), buf.end(), 0);
        ASSERT_EQ(dev.ReadPointData(buf.data(), c.sectorSize, c.farSector), c.sectorSize);
        // The last byte of the sector is checked so that a short transfer does not pass.
        EXPECT_EQ(buf.back(), 0x6D);
        dev.Close();
        std::string out;
        ASSERT_EQ(tavtest::Run({"dd", "if=" + loop.path(), "bs=" + std::to_string(c.sectorSize),
                                "skip=" + std::to_string(c.farSector), "count=1", "status=none"},
                               &out),
                  0);
        ASSERT_EQ(out.size(), c.sectorSize);
        EXPECT_EQ(static_cast<std::uint8_t>(out[0]), 0x6D) << c.sectorSize;
    }
}

TEST_F(DeviceFixture, MissingDriveLetterFailsWithSixteen) {
    tav::SectorDevice dev;
    // An unbound letter and a missing file both give 16 and log error 0x2.
    EXPECT_EQ(dev.InitDisk(u'Q', true), 16u);
    EXPECT_FALSE(dev.IsOpen());
    std::vector<std::uint8_t> buf(512);
    EXPECT_EQ(dev.ReadPointData(buf.data(), 512, 0), 0u);
    // Locking a device that never opened gives 12 and logs that the handle is invalid.
    EXPECT_EQ(dev.LockVolume(), 12u);
    dev.UnlockVolume();  // harmless on a closed device
    // Closing twice on a closed device must be tolerated.
    dev.Close();
    dev.Close();
    tav::platform::BindDriveLetter(u'R', dir / "does-not-exist.img");
    EXPECT_EQ(dev.InitDisk(u'R', true), 16u);
    const std::string log = ReadFile(logPath);
    EXPECT_NE(log.find("[LESS ]: InitDisk disk Q error = 0x2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[LESS ]: InitDisk disk R error = 0x2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[LESS ]: Lock disk fail,handle is invalid!\n"), std::string::npos) << log;
}

// Reads are tried at most twice and writes at most five times, with a 100 ms wait after each
// failed read except the last. A failed write is followed by a wait every time, even the fifth, so
// five write failures record five sleeps.
TEST_F(DeviceFixture, RetriesAndWaits) {
    struct Case {
        const char* name;
        bool write;
        int failures;
        bool succeeds;
        int attempts;
        std::vector<std::uint32_t> sleeps;
        const char* logLine;
    } cases[] = {
        {"read fails once", false, 1, true, 2, {100}, nullptr},
        {"read fails twice", false, 2, false, 2, {100},
         "[DEBUG]: ReadPointData fail, error:0x5 , startSector: 0x3 , len : 0x400\n"},
        {"write fails four times", true, 4, true, 5, {100, 100, 100, 100}, nullptr},
        {"write fails five times", true, 5, false, 5, {100, 100, 100, 100, 100},
         "[LESS ]: WritePointData fail , error:0x5 , startSector:0x3 , len:0x400\n"},
    };
    std::string image = MakeNumberedImage("r.img", 16);
    tav::platform::BindDriveLetter(u'S', image);
    for (const Case& c : cases) {
        tav::SectorDevice dev;
        ASSERT_EQ(dev.InitDisk(u'S', false), 0u);
        CountingFaults faults;
        (c.write ? faults.writeFailures : faults.readFailures) = c.failures;
        std::vector<std::uint8_t> buf(1024);
        std::uint32_t got;
        {
            ScopedFaults scope(&faults);
            // 1024 bytes at sector 3 are what the expected log lines show as len 0x400 and
            // startSector 0x3.
            got = c.write ? dev.WritePointData(buf.data(), 1024, 3) : dev.ReadPointData(buf.data(), 1024, 3);
        }
        // A transfer that ends in failure returns 0, never the part that was done.
        EXPECT_EQ(got, c.succeeds ? 1024u : 0u) << c.name;
        EXPECT_EQ(c.write ? faults.writes : faults.reads, c.attempts) << c.name;
        EXPECT_EQ(faults.sleeps, c.sleeps) << c.name;
        if (c.logLine) {
            EXPECT_NE(ReadFile(logPath).find(c.logLine), std::string::npos) << c.name;
        }
    }
}

TEST_F(DeviceFixture, LockRefusesAMountedVolumeAndASecondHolder) {
    if (!tavtest::IsRoot()) GTEST_SKIP() << "mounting needs root";
    std::string image = dir / "ntfs.img";
    ASSERT_EQ(tavtest::Run({"truncate", "-s", "16M", image}), 0);
    ASSERT_EQ(tavtest::Run({"mkntfs", "-q", "-F", "-f", image}), 0);
    tavtest::LoopDevice loop(image);
    ASSERT_TRUE(loop.ok());

    struct Target {
        char16_t letter;
        std::string path;
    } targets[] = {{u'T', image}, {u'U', loop.path()}};
    for (const Target& t : targets) {
        tav::platform::BindDriveLetter(t.letter, t.path);
        // Unmounted: the first holder gets it, a second does not.
        {
            // Two devices open the same target; the first lock shuts out the second with 13 until
            // UnlockVolume releases it.
            tav::SectorDevice a, b;
            ASSERT_EQ(a.InitDisk(t.letter, false), 0u);
            ASSERT_EQ(b.InitDisk(t.letter, false), 0u);
            EXPECT_EQ(a.LockVolume(), 0u) << t.path;
            EXPECT_EQ(b.LockVolume(), 13u) << t.path;
            a.UnlockVolume();
            EXPECT_EQ(b.LockVolume(), 0u) << t.path;
        }
    }
    // Mounted through ntfs-3g, on the image file and on the loop device.
    for (const Target& t : targets) {
        const std::string before = ReadFile(image);
        tavtest::NtfsMount mount(t.path, dir / "mnt");
        ASSERT_TRUE(mount.ok()) << t.path;
        for (const Target& probe : targets) {
            // When the image file is mounted, only its own letter is probed. When the loop device
            // is mounted, both the loop device and the file behind it must refuse the lock.
            if (&probe != &t && t.path == image) continue;  // a mounted file is not its own loop device
            tav::SectorDevice dev;
            ASSERT_EQ(dev.InitDisk(probe.letter, false), 0u);
            EXPECT_EQ(dev.LockVolume(), 13u) << probe.path << " while " << t.path << " is mounted";
        }
    }
    // At least one refused lock logs error 0x10.
    EXPECT_NE(ReadFile(logPath).find("[LESS ]: Lock disk fail,error=0x10!\n"), std::string::npos);
}

TEST_F(DeviceFixture, NoWriteGoesPastTheEnd) {
    // 1 MiB: a file, and a loop device over a file of its own where root
    // can make one; both fenced at their end, through either handle.
    std::vector<std::string> targets = {MakeNumberedImage("fence.img", 2048)};
    std::unique_ptr<tavtest::LoopDevice> loop;
    if (tavtest::IsRoot()) {
        loop = std::make_unique<tavtest::LoopDevice>(MakeNumberedImage("behind-loop.img", 2048));
        ASSERT_TRUE(loop->ok());
        targets.push_back(loop->path());
    }
    // "4 GiB past the end" is sector 2^23, or byte 2^32. The last case starts at sector 2^55-2,
    // which is byte 2^64-1024; adding 4096 wraps the end to 3072, and the device must refuse that
    // and not take it as a small offset.
    struct Case {
        const char* name;
        std::uint64_t sector;
        std::uint32_t length;
        bool fits;
    } cases[] = {
        {"the last sector", 2047, 512, true},
        {"the last 64 KiB", 2048 - 128, 64u << 10, true},
        {"just past the end", 2048, 512, false},
        {"across the end", 2047, 1024, false},
        {"64 KiB across the end", 2048 - 64, 64u << 10, false},
        {"4 GiB past the end", 1ull << 23, 64u << 10, false},
        {"at the end of 64-bit offsets", (~0ull >> 9) - 1, 4096, false},
    };
    // Aligned to 4096 bytes and 64 KiB long, the largest case's length, so the same buffer serves
    // both the cached and the direct passes.
    std::uint8_t* buffer = static_cast<std::uint8_t*>(std::aligned_alloc(4096, 64u << 10));
    std::memset(buffer, 0xEE, 64u << 10);
    for (const std::string& target : targets) {
        // A loop device is judged by the file behind it, which is where its writes end up.
        const std::string backing = target == targets[0] ? target : dir / "behind-loop.img";
        for (bool direct : {false, true}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(target + (direct ? " direct: " : " cached: ") + c.name);
                // Taken fresh for each case, because a write that fits changes the file for the
                // cases after it.
                const std::string before = ReadFile(backing);
                tav::SectorDevice dev;
                // Opens by path, so no drive letter binding is needed.
                ASSERT_EQ(dev.InitDiskPath(target, false), 0u);
                if (direct) dev.EnableDirectTransfers();
                EXPECT_EQ(dev.WritePointData(buffer, c.length, c.sector), c.fits ? c.length : 0u);
                dev.Close();
                const std::string after = ReadFile(backing);
                // 2048 sectors make 1 MiB; neither a refused write nor one that fits may extend
                // the target.
                EXPECT_EQ(after.size(), 1u << 20) << "the file grew";
                if (!c.fits) {
                    EXPECT_TRUE(after == before) << "a refused write changed the target";
                } else {
                    // The last byte written is at sector*512+length-1; for the last 64 KiB that is
                    // 1920*512+65535 = 1048575, the file's final byte.
                    EXPECT_EQ(static_cast<std::uint8_t>(after[c.sector * 512 + c.length - 1]), 0xEE);
                }
            }
        }
    }
    std::free(buffer);
}

}  // namespace
