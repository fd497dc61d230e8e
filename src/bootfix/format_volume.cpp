#include "bootfix/format_volume.h"

#include "log/logger.h"
#include "platform/device_io.h"
#include "platform/disks.h"
#include "platform/process.h"
#include "process/run_hidden.h"

namespace tav {

int FormatVolume(const std::string& path, std::uint32_t clusterBytes, std::string* message, std::int64_t partitionStart) {
    if (platform::IsMounted(path)) {
        *message = path + " is mounted; unmount it first";
        Log().Less("FormatVolume: %s is mounted", path.c_str());
        return 1;
    }
    std::vector<std::string> args{"--quick", "--force"};
    if (clusterBytes != 0) {
        args.push_back("--cluster-size");
        args.push_back(std::to_string(clusterBytes));
    }
    // Where the partition starts on its disk goes into the boot sector's
    // hidden sectors, which the boot code needs; mkntfs cannot always learn
    // it by itself. A device that reports no geometry gets the usual one.
    if (partitionStart >= 0) {
        args.push_back("--partition-start");
        args.push_back(std::to_string(partitionStart));
    } else if (const auto owner = platform::FindPartition(path)) {
        args.push_back("--partition-start");
        args.push_back(std::to_string(owner->partition.start512 * 512 / owner->disk.logicalSectorBytes));
    }
    std::uint32_t heads = 0, sectors = 0;
    if (!platform::ReportedGeometry(path, &heads, &sectors)) {
        heads = 255;
        sectors = 63;
    }
    args.insert(args.end(), {"--heads", std::to_string(heads), "--sectors-per-track", std::to_string(sectors)});
    // A name beginning with "-" must not reach mkntfs as an option.
    args.push_back(platform::PathArgument(path));
    const HiddenRun run = RunHidden("mkntfs", args);
    if (!run.started) {
        *message = "mkntfs could not be started (is ntfs-3g installed?)";
        return 1;
    }
    if (run.exitCode != 0) {
        *message = "mkntfs failed on " + path + ": " + run.output;
        return run.exitCode;
    }
    return 0;
}

int DiskCheck(const std::string& path, std::string* message) {
    const HiddenRun run = RunHidden("ntfsfix", {platform::PathArgument(path)});
    if (!run.started) {
        *message = "ntfsfix could not be started (is ntfs-3g installed?)";
        return 1;
    }
    if (run.exitCode != 0) {
        *message = "the disk check of " + path + " failed: " + run.output;
        return run.exitCode;
    }
    return 0;
}

}  // namespace tav
