// Whole-disk restore: a disk image onto a disk, smaller or larger, laid out
// by the same planner as a disk copy; each partition restored from its
// section, the destination's table written last.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ops/disk_plan.h"
#include "ops/disk_steps.h"
#include "ops/operation.h"

namespace tav::ops {

struct DiskRestoreRequest {
    std::string image;  // a disk image; "-": standard input (a pipe)
    std::string destination;  // a whole disk, or a file holding one
    DiskPlanOptions options;
    bool dryRun = false;  // the plan alone: nothing is written (the image is judged, not proven)
    bool check = true;    // check each restored NTFS volume
    // Asked once the plan stands, before anything is written; false ends
    // the run refused. Unset: the run is refused there.
    std::function<bool(const std::string& question)> confirm;
};

// Steps: the image (judged and proven from end to end; a stream's head
// alone), the destination disk, the plan, the question, clearing the
// destination's table areas, each partition restored, the copy's
// identities, the table written.
std::unique_ptr<Operation> MakeDiskRestore(const DiskRestoreRequest& request,
                                           std::shared_ptr<DiskCopyState> state = nullptr);

}  // namespace tav::ops
