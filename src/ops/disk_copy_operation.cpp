/*
 * Builds the whole-disk copy as an ordered list of steps that share one DiskCopyState (the
 * source's table, the plan) and one DiskHeld (the claimed disks and the source partition ranges),
 * each step reading what earlier ones left there. CarryPartition moves one planned row in the way
 * the planner chose for it: zeros, a FAT volume made anew, a raw sector copy, or an NTFS format
 * followed by the transfer engine's copy. MakeDiskCopy takes the key out of the request so only
 * the source step gets it. It marks the question step and every later one to be skipped in a dry
 * run, and hands the run's result and the held disks to ReleaseDisks at the end.
 */
#include "ops/disk_copy_operation.h"
#include "ops/disk_steps.h"

#include <algorithm>
#include <map>
#include <cstdio>
#include <vector>

#include "bootfix/boot_files.h"
#include "bootfix/boot_stores.h"
#include "bootfix/disk_identities.h"
#include "bootfix/fat_rebuild.h"
#include "bootfix/format_volume.h"
#include "ntfs/volume_state.h"
#include "device/disk_layout.h"
#include "engine/space_needed.h"
#include "engine/transfer_engine.h"
#include "log/logger.h"
#include "ops/claims.h"
#include "ops/common_steps.h"
#include "ops/texts.h"
#include "ops/transfer_step.h"
#include "ops/volume_checks.h"
#include "platform/device_io.h"
#include "platform/disks.h"
#include "platform/loop_range.h"
#include "platform/byte_order.h"
#include "platform/confined_tree.h"
#include "platform/random.h"

namespace tav::ops {
namespace {

// Writes one planned row onto its destination range; every failure is reported under the
// "partitions" step, so the calling loop stops at the first row that is not done.
StepReport CarryPartition(Operation& o, Observer& observer, const DiskCopyRequest& request, DiskHeld& held,
                          const PlannedPartition& r) {
    const std::string name = "partition " + std::to_string(r.dest.number);
    std::string error;
    // The destination range is had first, so a row fails here before anything of it is written,
    // whatever its carry.
    auto to = RangeOf(held.destination, r.dest, true, &error);
    if (!to) return Failed("partitions", name + ": " + error);
    if (r.carry == Carry::kZeros) {
        observer.StepStarted("partitions", "writing " + name + " (Microsoft reserved) as zeros");
        // Offsets are bytes, firstSector times 512, the only sector size the planner accepts: a
        // partition at sector 2048 starts at byte 1048576.
        if (!WriteZeros(held.destination, r.dest.firstSector * 512, r.dest.Bytes()))
            return Failed("partitions", name + ": cannot be written: " + texts::SystemError());
        return Done("partitions");
    }
    // Source ranges are keyed by the source number, since the destination may number a logical
    // partition differently.
    const auto source = held.sourceRanges.find(r.source.number);
    if (source == held.sourceRanges.end() || !source->second) return Failed("partitions", name + ": its source is not held");
    const std::string from = source->second->Path();
    // The transfer engine's copy (NTFS, relocated) or raw copy of the range.
    const auto transfer = [&](TransferKind kind) {
        TransferRequest t;
        t.kind = kind;
        t.source = from;
        t.destination = to->Path();
        // The report is relabelled "partitions" so the operation sees one step, whatever
        // RunTransfer called it.
        StepReport report = RunTransfer(o, observer, std::move(t), "copy of " + name);
        report.step = "partitions";
        return report;
    };
    switch (r.carry) {
        // Already written above; kept so the switch names every Carry value.
        case Carry::kZeros: break;
        case Carry::kFatRebuild: {
            observer.StepStarted("partitions", "making " + name + " (" + r.facts.fileSystem + ") anew at its new size");
            // The destination counts as written from here on, even if the rebuild then fails.
            o.NoteDestinationWritten();
            // Errors naming either path are reworded to name the partitions instead of the device
            // paths.
            if (!RebuildFatVolume(from, to->Path(), r.dest.firstSector, r.source.Bytes(), &error))
                return Failed("partitions",
                              name + ": " + NamedAs(NamedAs(error, from, "the source's " + name), to->Path(), name));
            break;
        }
        case Carry::kSectors: {
            observer.StepStarted("partitions", "copying " + name + " sector by sector");
            const StepReport report = transfer(TransferKind::kRawCopy);
            if (report.outcome != Outcome::kDone) return report;
            // A FAT volume's boot sector (and FAT32's backup of it) records
            // where it starts on its disk, which its boot code reads by.
            if (r.facts.kind == VolumeKind::kFat && r.dest.firstSector != r.source.firstSector &&
                !RecordStart(held.destination, r.dest))
                return Failed("partitions", name + ": its boot sector cannot be written: " + texts::SystemError());
            break;
        }
        case Carry::kNtfsCopy: {
            // As the source step found it (the source is held since).
            const SourceFacts& facts = held.ntfs[r.source.number];
            observer.StepStarted("partitions", "copying " + name + " (NTFS" +
                                                   (r.facts.label.empty() ? "" : ", \"" + ShownText(r.facts.label) + "\"") + ")");
            // The new NTFS keeps the source's cluster size and is given its first sector on the
            // destination disk.
            if (FormatVolume(to->Path(), facts.clusterBytes, &error, static_cast<std::int64_t>(r.dest.firstSector)) != 0)
                return Failed("partitions", name + ": " + error);
            // Marked before the copy, so a copy that fails or stops midway leaves a volume marked
            // dirty.
            if (!MarkVolumeDirty(to->Path())) return Failed("partitions", texts::CannotMarkDirty(name));
            const StepReport report = transfer(TransferKind::kCopy);
            if (report.outcome != Outcome::kDone) return report;
            if (request.check && !facts.hibernated) {
                std::string message;
                if (DiskCheck(to->Path(), &message) != 0) return Failed("partitions", name + ": " + message);
            }
            break;
        }
    }
    // Each carried row is flushed before it counts as done, so the table step later writes after
    // every partition's data.
    if (!to->Flush()) return Failed("partitions", name + ": cannot be written out: " + texts::SystemError());
    return Done("partitions");
}

}  // namespace

std::unique_ptr<Operation> MakeDiskCopy(const DiskCopyRequest& given, std::shared_ptr<DiskCopyState> state) {
    // The key stays with the first step alone, wiped once used.
    auto key = std::make_shared<SourceKey>(given.key);
    DiskCopyRequest request = given;
    request.key = {};
    auto op = std::make_unique<Operation>("disk copy");
    // A state the caller passes lets a face read the source's table and the plan as the steps fill
    // them in.
    if (!state) state = std::make_shared<DiskCopyState>();
    auto held = std::make_shared<DiskHeld>();
    op->Add(SourceDiskStep(request.source, request.force, key, state, held));
    op->Add(DestinationDiskStep(request.destination, state, held));
    op->Add(PlanStep(request.options, request.dryRun, "copy", state, held));
    // The question step's index: with dryRun it and every later step are skipped, so a dry run
    // ends once the plan is shown.
    const std::size_t writing = op->StepCount();
    op->Add(QuestionStep(request.destination, request.confirm, state, held));
    op->Add(ClearStep(state, held));
    // Rows are carried in plan order; a stop request is checked between rows, not within one.
    op->Add({"partitions", nullptr, [request, state, held](Operation& o, Observer& observer) {
                 for (const PlannedPartition& r : state->plan.rows) {
                     if (o.StopRequested(observer)) return StepReport{"partitions", Outcome::kStopped, texts::Stopped(), 0};
                     StepReport report = CarryPartition(o, observer, request, *held, r);
                     if (report.outcome != Outcome::kDone) return report;
                 }
                 return Done("partitions");
             }});
    op->Add(IdentitiesStep(state, held));
    op->Add(TableStep("disk copy finished: " + request.source + " onto " + request.destination, state, held));
    const bool dry = request.dryRun;
    op->SkipWhen(writing, [dry] { return dry; });
    // The lambda holds its own shared pointer to held and a copy of the request, so they outlive
    // MakeDiskCopy's locals.
    op->AtEnd([held, request](const OperationResult& result) { ReleaseDisks(result, *held, request.destination); });
    return op;
}

}  // namespace tav::ops
