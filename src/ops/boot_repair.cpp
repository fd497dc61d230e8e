#include "ops/boot_repair.h"

#include <memory>

#include "bootfix/boot_files.h"
#include "bootfix/esp_split.h"
#include "bootfix/mbr_code.h"
#include "bootfix/mounted_devices.h"
#include "bootfix/system_partition.h"
#include "device/partition_table.h"
#include "platform/confined_tree.h"
#include "platform/disks.h"
#include "platform/file.h"
#include "platform/device_io.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "platform/storage.h"
#include "platform/volume_files.h"

namespace tav::ops {
namespace {

struct RepairState {
    BootRepairRequest request;
    bool applies = false;
    std::string skipped;  // why the steps do not apply
    SystemPartition system;
    std::string disk, sourceDisk;  // learnt before the table is written (its partitions are re-read then)
};

StepReport Skip(const std::string& step, const std::string& why) { return StepReport{step, Outcome::kSkipped, why, 0}; }

// A step that went wrong because the person stopped it ended stopped.
StepReport FailedUnlessStopped(Operation& o, Observer& observer, const std::string& step, const std::string& text) {
    if (o.StopRequested(observer)) return StepReport{step, Outcome::kStopped, "stopped by the user (" + text + ")", 0};
    return Failed(step, text);
}

std::string DiskOf(const std::string& partition) {
    const auto owner = platform::FindPartition(partition);
    return owner ? owner->disk.devicePath : std::string();
}

}  // namespace

std::string FindBootTemplate() {
    std::vector<std::string> places{platform::ExecutableDir() + "/BCDFile"};
    if (const std::string data = platform::DataDirectory(); !data.empty()) places.push_back(data + "/BCDFile");
    for (const std::string& p : places)
        if (platform::KindOfPath(p) == platform::PathKind::kDirectory) return p;
    return {};
}

Step SystemPartitionCheckStep(std::string destination, std::function<bool()> holdsWindows, bool makeEsp,
                              std::shared_ptr<bool> split) {
    return Step{"system partition", nullptr, [=](Operation&, Observer&) {
                    if (!platform::FindPartition(destination) || !holdsWindows()) return Skip("system partition", "");
                    const SystemPartition s = ChooseSystemPartition(destination, false);
                    if (!s.path.empty() || !s.gpt) return Done("system partition");
                    if (!makeEsp)
                        return Refused("system partition",
                                       "the destination " + destination + " lies on a GPT disk without an EFI system "
                                       "partition, where the copied Windows could not start: give --make-esp to split "
                                       "one off the destination, or --no-boot-fix to copy the data only (nothing was "
                                       "written)");
                    const std::string cannot = CanSplitEsp(destination, 0);
                    if (!cannot.empty()) return Refused("system partition", cannot + " (nothing was written)");
                    *split = true;
                    return Done("system partition");
                }};
}

Step EspSplitStep(std::string destination, std::shared_ptr<bool> split, bool keepFileSystem) {
    return Step{"esp", [=] { return *split ? "splitting an EFI system partition off " + destination : std::string(); },
                [=](Operation& o, Observer&) {
                    if (!*split) return Skip("esp", "");
                    o.NoteDestinationWritten();
                    // The table changes under this operation's own hold of the destination.
                    const bool setAside = platform::SetAsideExclusive(destination);
                    const EspSplit made = SplitEsp(destination, keepFileSystem);
                    if (setAside) platform::TakeBackExclusive(destination);
                    if (made.esp.empty()) return Failed("esp", made.problem);
                    return Done("esp", "made the EFI system partition " + made.esp);
                }};
}

void AddBootRepairSteps(Operation& op, const BootRepairRequest& request) {
    auto s = std::make_shared<RepairState>();
    s->request = request;
    op.Add({"letters", [s] { return "fixing the drive letters of the Windows on " + s->request.destination; },
            [s](Operation& o, Observer& observer) {
                const platform::StopWhen stop([&] { return o.StopRequested(observer); });
                const std::string& dest = s->request.destination;
                if (!platform::FindPartition(dest)) {
                    s->skipped = dest + " is no partition of a disk: the boot repair is skipped";
                    return Skip("letters", s->skipped);
                }
                if (!platform::VolumeHasDirectory(dest, "Windows/System32")) {
                    // A link where Windows keeps its folders is refused, not taken for a data volume.
                    if (const std::string odd = platform::VolumeNonDirectoryOnPath(dest, "Windows/System32"); !odd.empty())
                        return Failed("letters", "the boot repair is refused: " + odd + " on " + dest +
                                                     " is no folder (a symbolic link, junction or other reparse "
                                                     "point, or a file, where Windows keeps a folder)");
                    s->skipped = dest + " holds no Windows: a data copy needs no boot repair";
                    return Skip("letters", s->skipped);
                }
                s->applies = true;
                // After the check the volume must open again: up to 61 tries,
                // a second apart, before its letters are touched.
                bool opens = false;
                for (int attempt = 0; attempt < 61 && !opens; ++attempt) {
                    const platform::Handle h = platform::OpenDevice(dest, true);
                    opens = h != platform::kInvalidHandle;
                    if (opens) platform::CloseDevice(h);
                    else platform::SleepMs(1000);
                }
                if (!opens) return Failed("letters", dest + " stayed unavailable for a minute after the check: its drive letters were not fixed");
                const LetterFix fix = FixMountedDevices(dest, s->request.source);
                if (fix.result != LetterFixResult::kDone)
                    return FailedUnlessStopped(o, observer, "letters", "drive letters: " + fix.text);
                return Done("letters", "drive letters: " + fix.text);
            }});
    op.Add({"boot set", nullptr, [s](Operation& o, Observer& observer) {
                if (!s->applies) return Skip("boot set", "");
                const platform::StopWhen stop([&] { return o.StopRequested(observer); });
                s->system = ChooseSystemPartition(s->request.destination, s->request.restore);
                if (s->system.path.empty()) return Failed("boot set", "boot set: " + s->system.why);
                s->disk = DiskOf(s->system.path);
                s->sourceDisk = s->request.source.empty() ? std::string() : DiskOf(s->request.source);
                PartitionPlace place;
                std::string error;
                if (!FindPartitionPlace(s->request.destination, &place, &error)) return Failed("boot set", error);
                const std::string templ = s->request.bootTemplate.empty() ? FindBootTemplate() : s->request.bootTemplate;
                BootSetResult placed;
                std::string from = "the template " + templ;
                if (!templ.empty()) {
                    placed = PlaceBootSet(templ, s->system.path, place);
                } else if (!s->request.source.empty()) {
                    // No template: the boot set the source disk starts from,
                    // moved over from the source's places to the copy's.
                    const SystemPartition sourceSystem = StartingPartition(s->request.source);
                    PartitionPlace sourcePlace, sourceSystemPlace, systemPlace;
                    if (sourceSystem.path.empty())
                        return Failed("boot set", "boot set: there is no boot template (give --boot-template DIR) and " +
                                                      sourceSystem.why + ": the disk is left as it is");
                    if (!FindPartitionPlace(s->request.source, &sourcePlace, &error) ||
                        !FindPartitionPlace(sourceSystem.path, &sourceSystemPlace, &error) ||
                        !FindPartitionPlace(s->system.path, &systemPlace, &error))
                        return Failed("boot set", "boot set: " + error);
                    // A private folder of this run, removed on every way out.
                    const auto staging = platform::ConfinedTree::Scratch("bootsource", &error);
                    if (!staging || !TakeBootSet(sourceSystem.path, *staging, &error))
                        return FailedUnlessStopped(o, observer, "boot set", "boot set: " + error);
                    const std::vector<Repoint> moves{{sourcePlace, place}, {sourceSystemPlace, systemPlace}};
                    placed = PlaceBootSet(staging->root(), s->system.path,
                                          [&](platform::ConfinedTree& tree, const std::string& store) -> std::string {
                                              int changed = 0;
                                              return RepointBootStore(tree, store, moves, &changed) == StoreEditResult::kDone
                                                         ? ""
                                                         : "cannot be edited";
                                          });
                    from = "the source disk's " + sourceSystem.path;
                } else {
                    return Failed("boot set", "boot set: there is no boot template (give --boot-template DIR, or put "
                                              "BCDFile beside the program): the disk is left as it is");
                }
                if (!placed.placed) return FailedUnlessStopped(o, observer, "boot set", "boot set: " + placed.problem);
                return Done("boot set", "boot set: placed on " + s->system.path + " from " + from + " (" +
                                            std::to_string(placed.stores.size()) + " stores pointing at " +
                                            s->request.destination + ")");
            }});
    op.Add({"active", nullptr, [s](Operation&, Observer&) {
                if (!s->applies || s->system.gpt) return Skip("active", "");
                // The table is written under an exclusive hold of the whole
                // disk, which this process's own hold of the destination
                // would refuse: that one steps aside meanwhile.
                const bool setAside = platform::SetAsideExclusive(s->request.destination);
                const int code = SetActivePartition(s->system.path);
                if (setAside) platform::TakeBackExclusive(s->request.destination);
                if (code != 0)
                    return Failed("active", "the active flag cannot be set on " + s->system.path + " (code " +
                                                std::to_string(code) + ")",
                                  code);
                return Done("active", s->system.path + " is the active partition");
            }});
    op.Add({"boot code", nullptr, [s](Operation&, Observer&) {
                if (!s->applies || s->system.gpt) return Skip("boot code", "");
                const std::string& disk = s->disk;
                switch (EnsureMbrBootCode(disk, s->sourceDisk)) {
                    case MbrCodeResult::kKept: return Done("boot code", disk + " has boot code");
                    case MbrCodeResult::kFromSource: return Done("boot code", disk + " got the source disk's boot code");
                    case MbrCodeResult::kGeneric: return Done("boot code", disk + " got a generic boot code");
                    case MbrCodeResult::kNotMbr: return Skip("boot code", "");
                    case MbrCodeResult::kNoCode:
                        return Failed("boot code", disk + " has no boot code and none is at hand (install syslinux-common)");
                    case MbrCodeResult::kFailed: break;
                }
                return Failed("boot code", "the boot code of " + disk + " cannot be written");
            }});
}

}  // namespace tav::ops
