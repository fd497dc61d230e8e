// tavolin: the command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/sector_device.h"
#include "log/logger.h"
#include "ntfs/boot_sector.h"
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
    std::printf("cluster size:         %u\n", tav::ClusterBytes(g));
    std::printf("file record size:     %u\n", tav::FileRecordSize(g));
    std::printf("volume sectors:       %llu\n", static_cast<unsigned long long>(g.totalSectors));
    std::printf("volume bytes:         %llu\n",
                static_cast<unsigned long long>(g.totalSectors * g.bytesPerSector));
    std::printf("$MFT cluster:         %llu\n", static_cast<unsigned long long>(g.mftLcn));
    std::printf("$MFTMirr cluster:     %llu\n", static_cast<unsigned long long>(g.mftMirrorLcn));
    std::printf("serial number:        %016llX\n", static_cast<unsigned long long>(g.serialNumber));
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
    return Fail("unknown command '" + cmd + "' (see --help)");
}
