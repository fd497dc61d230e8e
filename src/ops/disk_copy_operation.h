// Whole-disk copy: every partition of a disk onto another disk, smaller or
// larger, laid out by the planner and carried each by what it holds; the
// destination's table is written last.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ops/disk_plan.h"
#include "ops/disk_steps.h"
#include "ops/operation.h"
#include "ops/source_unlock.h"

namespace tav::ops {

struct DiskCopyRequest {
    std::string source;       // a whole disk, or a file holding one
    std::string destination;  // the same
    DiskPlanOptions options;
    bool dryRun = false;  // the plan alone: nothing is written
    bool force = false;   // copy NTFS volumes marked for a check or left hibernated
    bool check = true;    // check each copied NTFS volume
    // Opens the source's BitLocker volumes, each then copied in clear; one
    // it does not open is refused. Without one, a BitLocker volume whose
    // protection is suspended is opened all the same, any other carried
    // sector by sector, still encrypted.
    SourceKey key{};
    // Asked once the plan stands, before anything is written, with the
    // question in words (what DEST holds now and loses); false ends the
    // run refused, nothing written. Unset: the run is refused there.
    std::function<bool(const std::string& question)> confirm;
};

// Steps: the source disk (its table judged, each partition inspected), the
// destination disk (claimed alone, its size), the plan (shown; with
// dryRun, the end), the question, clearing the destination's table areas,
// each partition carried, the table written.
std::unique_ptr<Operation> MakeDiskCopy(const DiskCopyRequest& request,
                                        std::shared_ptr<DiskCopyState> state = nullptr);

}  // namespace tav::ops
