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

// The bytes at the start of a disk its table and boot code take: the MBR
// sector; with a GPT also its header and 128 entries.
constexpr std::uint64_t kMbrBytes = 512;
constexpr std::uint64_t kGptTableBytes = 34 * 512;

StepReport Skip(const std::string& step, const std::string& why) { return StepReport{step, Outcome::kSkipped, why, 0}; }

std::string DiskOf(const std::string& partition) {
    const auto owner = platform::FindPartition(partition);
    return owner ? owner->disk.devicePath : std::string();
}

// The disks the active flag and boot code steps write and take from.
void LearnDisks(RepairState& s) {
    s.disk = DiskOf(s.system.path);
    s.sourceDisk = s.request.source.empty() ? std::string() : DiskOf(s.request.source);
}

// Why the partition may not take the boot set, "" when it may.
std::string SystemPartitionProblem(const std::string& partition, const Claims& claims) {
    platform::StorageMap map;
    std::string error;
    if (!platform::MapStorage(partition, &map, &error)) return error;
    return TargetProblem(map, claims);
}

// The first `bytes` of `disk` claimed for a write of its table or boot
// code, the operation's own exclusive hold of the destination (a partition
// of that disk, which would keep the disk from being held) set aside
// meanwhile. "" when `write` ran; otherwise why nothing was written.
std::string WithDiskStart(const std::string& disk, std::uint64_t bytes, const Claims& claims,
                          const std::function<void()>& write) {
    platform::StorageMap map;
    std::string error;
    if (!MapDiskStart(disk, bytes, &map, &error)) return error;
    const std::string& dest = claims.destination.path;
    const bool setAside = !dest.empty() && platform::SetAsideExclusive(dest);
    std::unique_ptr<platform::StorageHold> hold;
    if (ClaimTarget(map, claims, &hold, &error)) write();
    hold.reset();
    if (setAside) platform::TakeBackExclusive(dest);
    return error;
}

// Why the run must stop before anything is written: the partition the boot
// set would go to exists but may not be written ("" when it may, or when
// there is none, which the boot set step reports). The destination is
// judged by its own claim.
std::string UnusableSystemPartition(const std::string& destination, bool restore, const Claims& claims) {
    const SystemPartition usable = ChooseSystemPartition(destination, restore, [&](const std::string& p) {
        return p == destination ? std::string() : SystemPartitionProblem(p, claims);
    });
    return usable.turnedDown ? "boot set: " + usable.why + " (nothing was written)" : std::string();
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
                              std::shared_ptr<bool> split, bool restore, std::shared_ptr<Claims> claims) {
    return Step{"system partition", nullptr, [=](Operation&, Observer&) {
                    if (!platform::FindPartition(destination) || !holdsWindows()) return Skip("system partition", "");
                    const SystemPartition s = ChooseSystemPartition(destination, false);
                    const std::string unusable = UnusableSystemPartition(destination, restore, *claims);
                    if (!unusable.empty()) return Refused("system partition", unusable);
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

Step EspSplitStep(std::string destination, std::shared_ptr<bool> split, bool keepFileSystem,
                  std::shared_ptr<Claims> claims) {
    return Step{"esp", [=] { return *split ? "splitting an EFI system partition off " + destination : std::string(); },
                [=](Operation& o, Observer&) {
                    if (!*split) return Skip("esp", "");
                    // The table changes under this operation's own hold of the destination.
                    const bool setAside = platform::SetAsideExclusive(destination);
                    // The GPT's first sectors (the protective MBR, the header and
                    // the entries) are written: the disk must be free for that.
                    platform::StorageMap table;
                    std::string problem;
                    if (MapDiskStart(DiskOf(destination), kGptTableBytes, &table, &problem))
                        problem = TargetProblem(table, *claims);
                    if (!problem.empty()) {
                        if (setAside) platform::TakeBackExclusive(destination);
                        return Refused("esp", "the EFI system partition cannot be split off " + destination + ": " +
                                                  problem + " (nothing was written)");
                    }
                    o.NoteDestinationWritten();
                    const EspSplit made = SplitEsp(destination, keepFileSystem);
                    if (setAside) platform::TakeBackExclusive(destination);
                    if (made.esp.empty()) return Failed("esp", made.problem);
                    return Done("esp", "made the EFI system partition " + made.esp);
                }};
}

void AddBootRepairSteps(Operation& op, const BootRepairRequest& request) {
    auto s = std::make_shared<RepairState>();
    s->request = request;
    if (!s->request.claims) s->request.claims = std::make_shared<Claims>();
    op.Add({"letters",
            [s] { return s->request.raw ? std::string() : "fixing the drive letters of the Windows on " + s->request.destination; },
            [s](Operation& o, Observer& observer) {
                const platform::StopWhen stop([&] { return o.StopRequested(observer); });
                const std::string& dest = s->request.destination;
                if (!platform::FindPartition(dest)) {
                    s->skipped = dest + " is no partition of a disk: the boot repair is skipped";
                    return Skip("letters", s->skipped);
                }
                if (s->request.raw) {
                    // What a raw copy holds is not looked at (it may be encrypted).
                    s->applies = true;
                    return Skip("letters", "");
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
                    return Failed("letters", "drive letters: " + fix.text);
                return Done("letters", "drive letters: " + fix.text);
            }});
    op.Add({"boot set", nullptr, [s](Operation& o, Observer& observer) {
                if (!s->applies) return Skip("boot set", "");
                const platform::StopWhen stop([&] { return o.StopRequested(observer); });
                Claims& claims = *s->request.claims;
                const std::string templ = s->request.bootTemplate.empty() ? FindBootTemplate() : s->request.bootTemplate;
                // Without a template the boot set comes from the partition the
                // source disk starts from: read, so never a place to write.
                // A raw copy may be any volume: without a boot set at hand it
                // keeps the one it carries, and the steps after go on.
                const auto withoutBootSet = [&](const std::string& why) {
                    s->system = ChooseSystemPartition(s->request.destination, s->request.restore, [&claims](const std::string& p) {
                        return SystemPartitionProblem(p, claims);
                    });
                    LearnDisks(*s);
                    return Skip("boot set", why + ": no boot set was placed");
                };
                SystemPartition sourceSystem;
                if (templ.empty() && !s->request.source.empty()) {
                    sourceSystem = StartingPartition(s->request.source);
                    const std::string none = "boot set: there is no boot template (give --boot-template DIR) and " + sourceSystem.why;
                    if (sourceSystem.path.empty() && s->request.raw) return withoutBootSet(none);
                    if (sourceSystem.path.empty()) return Failed("boot set", none + ": the disk is left as it is");
                    platform::StorageMap read;
                    std::string error;
                    if (!platform::MapStorage(sourceSystem.path, &read, &error)) return Failed("boot set", "boot set: " + error);
                    claims.alsoRead.push_back(std::move(read));
                } else if (templ.empty()) {
                    const std::string why = "boot set: there is no boot template (give --boot-template DIR, or put "
                                            "BCDFile beside the program)";
                    if (s->request.raw) return withoutBootSet(why);
                    return Failed("boot set", why + ": the disk is left as it is");
                }
                s->system = ChooseSystemPartition(s->request.destination, s->request.restore,
                                                  [&claims](const std::string& p) { return SystemPartitionProblem(p, claims); });
                if (s->system.path.empty())
                    return Failed("boot set", "boot set: " + s->system.why + " (no boot set was written)");
                if (s->request.raw && s->system.path == s->request.destination) {
                    // Its boot set lies inside the copied volume, copied as it is.
                    LearnDisks(*s);
                    return Skip("boot set", "boot set: " + s->request.destination +
                                                " is its own system partition; the boot set inside the raw copy "
                                                "was copied as it is");
                }
                // Held alone while the boot set is written, as a destination is.
                platform::StorageMap target;
                std::unique_ptr<platform::StorageHold> hold;
                std::string error;
                if (!platform::MapStorage(s->system.path, &target, &error) || !ClaimTarget(target, claims, &hold, &error))
                    return Failed("boot set", "boot set: the system partition " + s->system.path +
                                                  " cannot take the boot set: " + error + " (no boot set was written)");
                LearnDisks(*s);
                PartitionPlace place;
                if (!FindPartitionPlace(s->request.destination, &place, &error)) return Failed("boot set", error);
                BootSetResult placed;
                std::string from = "the template " + templ;
                if (!templ.empty()) {
                    placed = PlaceBootSet(templ, s->system.path, place);
                } else {
                    // The boot set the source disk starts from, moved over from
                    // the source's places to the copy's.
                    PartitionPlace sourcePlace, sourceSystemPlace, systemPlace;
                    if (!FindPartitionPlace(s->request.source, &sourcePlace, &error) ||
                        !FindPartitionPlace(sourceSystem.path, &sourceSystemPlace, &error) ||
                        !FindPartitionPlace(s->system.path, &systemPlace, &error))
                        return Failed("boot set", "boot set: " + error);
                    // A private folder of this run, removed on every way out.
                    const auto staging = platform::ConfinedTree::Scratch("bootsource", &error);
                    if (!staging || !TakeBootSet(sourceSystem.path, *staging, &error))
                        return Failed("boot set", "boot set: " + error);
                    const std::vector<Repoint> moves{{sourcePlace, place}, {sourceSystemPlace, systemPlace}};
                    placed = PlaceBootSet(staging->root(), s->system.path,
                                          [&](platform::ConfinedTree& tree, const std::string& store) -> std::string {
                                              int changed = 0;
                                              return RepointBootStore(tree, store, moves, &changed) == StoreEditResult::kDone
                                                         ? ""
                                                         : "cannot be edited";
                                          });
                    from = "the source disk's " + sourceSystem.path;
                }
                if (!placed.placed) return Failed("boot set", "boot set: " + placed.problem);
                return Done("boot set", "boot set: placed on " + s->system.path + " from " + from + " (" +
                                            std::to_string(placed.stores.size()) + " stores pointing at " +
                                            s->request.destination + ")");
            }});
    op.Add({"active", nullptr, [s](Operation&, Observer&) {
                if (!s->applies || s->system.gpt || s->system.path.empty()) return Skip("active", "");
                // The table is written under an exclusive hold of the whole
                // disk, which this process's own hold of the destination
                // would refuse: that one steps aside meanwhile.
                int code = 0;
                const std::string problem = WithDiskStart(s->disk, kMbrBytes, *s->request.claims,
                                                          [&] { code = SetActivePartition(s->system.path); });
                if (!problem.empty())
                    return Failed("active", "the active flag cannot be set on " + s->system.path + ": " + problem +
                                                " (the table was not written)");
                if (code != 0)
                    return Failed("active", "the active flag cannot be set on " + s->system.path + " (code " +
                                                std::to_string(code) + ")",
                                  code);
                return Done("active", s->system.path + " is the active partition");
            }});
    op.Add({"boot code", nullptr, [s](Operation&, Observer&) {
                if (!s->applies || s->system.gpt || s->disk.empty()) return Skip("boot code", "");
                const std::string& disk = s->disk;
                MbrCodeResult result = MbrCodeResult::kFailed;
                const std::string problem = WithDiskStart(disk, kMbrBytes, *s->request.claims,
                                                          [&] { result = EnsureMbrBootCode(disk, s->sourceDisk); });
                if (!problem.empty())
                    return Failed("boot code", "the boot code of " + disk + " cannot be written: " + problem +
                                                   " (nothing was written)");
                switch (result) {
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
    if (s->request.raw)
        op.Add({"closing", nullptr, [s](Operation&, Observer&) {
                    if (!s->applies) return Skip("closing", "");
                    const bool encrypted = s->request.encrypted && s->request.encrypted();
                    return Done("closing", std::string("the drive letters inside the ") +
                                               (encrypted ? "encrypted" : "raw") + " copy on " +
                                               s->request.destination + " were not changed (a raw copy is not opened)");
                }});
}

std::unique_ptr<Operation> MakeBootFix(BootRepairRequest request) {
    auto op = std::make_unique<Operation>("bootfix");
    auto claims = std::make_shared<Claims>();
    request.claims = claims;
    op->Add({"destination", nullptr, [request, claims](Operation&, Observer&) {
                 std::string error;
                 // The source is only read (its place, its disk's boot set):
                 // mapped so that the destination and every place written
                 // are kept off it.
                 if (!request.source.empty() && !platform::MapStorage(request.source, &claims->source, &error))
                     return Refused("destination", error);
                 if (!ClaimDestination(request.destination, claims.get(), &error)) return Refused("destination", error);
                 return Done("destination");
             }});
    op->Add({"system partition", nullptr, [request, claims](Operation&, Observer&) {
                 if (!platform::FindPartition(request.destination) ||
                     !platform::VolumeHasDirectory(request.destination, "Windows/System32"))
                     return Skip("system partition", "");
                 const std::string unusable = UnusableSystemPartition(request.destination, request.restore, *claims);
                 return unusable.empty() ? Done("system partition") : Refused("system partition", unusable);
             }});
    AddBootRepairSteps(*op, request);
    op->AtEnd([claims](const OperationResult&) { claims->Release(); });
    return op;
}

}  // namespace tav::ops
