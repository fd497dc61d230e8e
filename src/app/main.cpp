// tavolin: the command line.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/sector_device.h"
#include "log/logger.h"
#include "ntfs/boot_sector.h"
#include "ntfs/mft_walk.h"
#include "ntfs/ntfs_volume.h"
#include "platform/device_io.h"
#include "platform/drive_table.h"
#include "platform/paths.h"

namespace {

constexpr const char* kUsage =
    "Usage: tavolin COMMAND [ARGS]\n"
    "\n"
    "Tavolin copies, backs up and restores NTFS partitions below the file system.\n"
    "\n"
    "Commands:\n"
    "  info DEVICE     Show the NTFS geometry of DEVICE (a block device such as\n"
    "                  /dev/sdb1 or a file holding an NTFS volume).\n"
    "  scan DEVICE     Walk DEVICE's master file table and read every cluster a\n"
    "                  copy would carry; report what was found.\n"
    "  --help          Show this text.\n"
    "\n"
    "Raw devices need root. The log file OrbelaneCB.log lies beside the program\n"
    "(or in $XDG_STATE_HOME/tavolin when that directory is not writable).\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "tavolin: %s\n", message.c_str());
    return 1;
}

// Binds `path` to a free drive letter for the device layer.
char16_t BindVolume(const std::string& path) {
    char16_t letter = tav::platform::FreeDriveLetter();
    if (letter != 0) tav::platform::BindDriveLetter(letter, path);
    return letter;
}

int CmdInfo(const std::vector<std::string>& args) {
    if (args.size() != 1) return Fail("info needs exactly one DEVICE (see --help)");
    const std::string& path = args[0];
    char16_t letter = BindVolume(path);
    tav::SectorDevice dev;
    if (dev.InitDisk(letter, true) != tav::kDeviceOk)
        return Fail("cannot open " + path + ": " + std::strerror(static_cast<int>(tav::platform::LastError())));
    if (!tav::IsNtfsBootSector(dev.BootSector())) return Fail(path + " does not hold an NTFS volume");
    tav::NtfsGeometry g = tav::ReadGeometry(dev.BootSector());
    std::printf("device:               %s\n", path.c_str());
    std::printf("bytes per sector:     %u\n", g.bytesPerSector);
    std::printf("sectors per cluster:  %u\n", g.sectorsPerCluster);
    std::printf("cluster size:         %llu\n", static_cast<unsigned long long>(tav::ClusterBytes(g)));
    std::printf("file record size:     %u\n", tav::FileRecordSize(g));
    std::printf("volume sectors:       %llu\n", static_cast<unsigned long long>(g.totalSectors));
    std::printf("volume bytes:         %llu\n",
                static_cast<unsigned long long>(g.totalSectors * g.bytesPerSector));
    std::printf("$MFT cluster:         %llu\n", static_cast<unsigned long long>(g.mftLcn));
    std::printf("$MFTMirr cluster:     %llu\n", static_cast<unsigned long long>(g.mftMirrorLcn));
    std::printf("serial number:        %016llX\n", static_cast<unsigned long long>(g.serialNumber));
    return 0;
}

int CmdScan(const std::vector<std::string>& args) {
    if (args.size() != 1) return Fail("scan needs exactly one DEVICE (see --help)");
    const std::string& path = args[0];
    const auto start = std::chrono::steady_clock::now();
    tav::NtfsVolume volume;
    if (tav::OpenVolume(volume, BindVolume(path), true) != tav::kDeviceOk)
        return Fail("cannot open " + path + ": " + std::strerror(static_cast<int>(tav::platform::LastError())));
    std::uint64_t sectors = 0;
    if (tav::LoadRecordList(volume, &sectors, tav::RecordListOptions{}) != tav::NtfsStatus::kOk)
        return Fail(path + ": " + volume.errorText);
    const double loaded = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    tav::MftWalk walk(volume.records, volume.geometry);
    std::vector<std::uint8_t> buffer(tav::MftWalk::kMaxChunkBytes);
    std::uint64_t extents = 0, sparse = 0, bytes = 0;
    tav::Extent x;
    while (walk.Next(&x)) {
        ++extents;
        if (x.chunkBytes == 0) {
            ++sparse;
            continue;
        }
        if (!tav::ReadVolumeBytes(volume, x.volumeOffset, x.chunkBytes, buffer.data()))
            return Fail(path + ": cannot read " + std::to_string(x.chunkBytes) + " bytes at byte " +
                        std::to_string(x.volumeOffset) + " (file record " + std::to_string(x.mftRecord) + ")");
        bytes += x.chunkBytes;
    }
    if (walk.Failed()) return Fail(path + ": " + walk.ErrorText());
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("device:                    %s\n", path.c_str());
    std::printf("file records in $MFT:      %llu\n", static_cast<unsigned long long>(tav::MftRecordCount(volume)));
    std::printf("records with data runs:    %zu\n", volume.records.size());
    std::printf("sectors allocated:         %llu (%.1f MiB)\n", static_cast<unsigned long long>(sectors),
                static_cast<double>(sectors) / 2048.0);
    std::printf("extents:                   %llu (%llu sparse)\n", static_cast<unsigned long long>(extents),
                static_cast<unsigned long long>(sparse));
    std::printf("bytes a copy carries:      %llu (%.1f MiB)\n", static_cast<unsigned long long>(bytes),
                static_cast<double>(bytes) / 1048576.0);
    std::printf("record list loaded in:     %.3f s\n", loaded);
    std::printf("whole scan took:           %.3f s\n", total);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tav::Log().Configure(tav::Logger::kDefaultKeep, tav::Logger::kDefaultLimit,
                         tav::platform::LogDirectory() + "/" + tav::Logger::kFileName);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string cmd = args[0];
    args.erase(args.begin());
    if (cmd == "info") return CmdInfo(args);
    if (cmd == "scan") return CmdScan(args);
    return Fail("unknown command '" + cmd + "' (see --help)");
}
