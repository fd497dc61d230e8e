// What the whole-disk operations share: reading and inspecting a source
// disk (copy, backup), and laying a plan onto a destination disk (copy,
// restore): the destination claimed whole, the plan, the question, the
// table areas cleared, the copy's identities, the table written last.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/disk_layout.h"
#include "ops/claims.h"
#include "ops/disk_plan.h"
#include "ops/operation.h"
#include "ops/source_unlock.h"
#include "ops/volume_checks.h"
#include "platform/device_io.h"
#include "platform/loop_range.h"

namespace tav::ops {

// What the steps found and decided, for a face to show (the window draws
// the plan): filled as the steps run.
struct DiskCopyState {
    DiskLayout sourceLayout;
    std::uint64_t sourceBytes = 0;
    // What each partition of the source holds, in the table's order (as far
    // as the source was read: a refused partition ends it).
    std::vector<PartitionFacts> sourceFacts;
    std::uint64_t destinationBytes = 0;
    std::string destinationName;  // model, serial, size and device, in words
    DiskPlan plan;
};

// What a whole-disk run holds from its first step to its end.
struct DiskHeld {
    Claims claims;
    // Each source partition as a read-only device of its range, for the
    // whole run (a BitLocker one is held unlocked through it).
    std::map<int, std::unique_ptr<platform::LoopRange>> sourceRanges;
    std::map<int, SourceFacts> ntfs;  // what inspecting each NTFS partition found
    std::vector<std::unique_ptr<UnlockedSource>> unlocked;
    std::vector<int> inClear;  // BitLocker partitions read in clear
    platform::Handle source = platform::kInvalidHandle;
    platform::Handle destination = platform::kInvalidHandle;
    std::uint32_t sourceSector = 0, destinationSector = 0;
    std::vector<PartitionFacts> facts;
    std::vector<std::string> destinationHolds;  // what DEST holds now, a line each
    ~DiskHeld();
};

std::string SizeText(std::uint64_t bytes);
// The smallest partition, in whole MiB, that a fresh NTFS volume with
// `clusterBytes` clusters must be to take what a copy or restore places on
// it ($MFT's `recordCount` records and `dataBytes` of data).
std::uint64_t SmallestNtfs(std::uint64_t recordCount, std::uint64_t dataBytes, std::uint32_t clusterBytes);
const char* CarryName(Carry c);
// The partition `p` of a disk open as `disk`, as a device of its own.
std::unique_ptr<platform::LoopRange> RangeOf(platform::Handle disk, const DiskPartition& p, bool writable, std::string* error);
// A message about `device` (a loop device of this run) as one about `name`.
std::string NamedAs(std::string text, const std::string& device, const std::string& name);
bool WriteZeros(platform::Handle h, std::uint64_t offset, std::uint64_t length);
// Sets the hidden sectors (the partition's first sector) in the FAT boot
// sector of `p`, and in FAT32's backup boot sector; false when one cannot
// be read or written. A sector without the boot signature is left alone.
bool RecordStart(platform::Handle disk, const DiskPartition& p);

// The source disk: claimed, its table judged, each partition held as a
// device of its range and inspected (a BitLocker one opened with `key`,
// which is wiped once used). `role` names the run in its texts.
Step SourceDiskStep(const std::string& source, bool force, std::shared_ptr<SourceKey> key,
                    std::shared_ptr<DiskCopyState> state, std::shared_ptr<DiskHeld> held);
// The destination disk: a whole disk, claimed alone, its size and what it
// holds now.
Step DestinationDiskStep(const std::string& destination, std::shared_ptr<DiskCopyState> state,
                         std::shared_ptr<DiskHeld> held);
// The plan from the source's table and `held->facts`, its table rendered
// (a table that could not be written is refused here); `what` names the
// copy in the plan's text ("copy", "restored disk").
Step PlanStep(const DiskPlanOptions& options, bool dryRun, const std::string& what, std::shared_ptr<DiskCopyState> state,
              std::shared_ptr<DiskHeld> held);
Step QuestionStep(const std::string& destination, std::function<bool(const std::string&)> confirm,
                  std::shared_ptr<DiskCopyState> state, std::shared_ptr<DiskHeld> held);
// Clears the destination's table areas: until the table is written last,
// a stopped run leaves a disk that shows no partition.
Step ClearStep(std::shared_ptr<DiskCopyState> state, std::shared_ptr<DiskHeld> held);
// Every place in the copy's Windows and boot stores that names a source
// partition names its copy.
Step IdentitiesStep(std::shared_ptr<DiskCopyState> state, std::shared_ptr<DiskHeld> held);
// The table, its first sector last; `finished` is the run's closing line.
Step TableStep(std::string finished, std::shared_ptr<DiskCopyState> state, std::shared_ptr<DiskHeld> held);
// Releases what the run holds; a destination whose table was written is
// read again by the system.
void ReleaseDisks(const OperationResult& result, DiskHeld& held, const std::string& destination);

// The plan as the table a person reads: number, type, label, file system,
// size on the source, used, size on the destination, how it is carried.
std::string PlanTable(const DiskPlan& plan, const std::vector<std::string>& letters = {});
// A disk's layout as the same table: number, type, label, file system,
// size, used, how each partition is carried (`facts` and `carries` in the
// table's order).
std::string LayoutTable(const DiskLayout& layout, const std::vector<PartitionFacts>& facts, const std::vector<Carry>& carries);

}  // namespace tav::ops
