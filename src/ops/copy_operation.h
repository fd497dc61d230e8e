// Copy: one NTFS volume onto another.
#pragma once

#include <memory>
#include <string>

#include "ops/operation.h"
#include "ops/source_unlock.h"

namespace tav::ops {

struct CopyRequest {
    std::string source;
    std::string destination;
    bool format = true;  // format the destination with the source's cluster size first
    bool check = true;   // check the destination's file system afterwards
    bool force = false;  // copy a source that is marked for a check or whose mirror disagrees
    bool bootFix = true;       // make a copied Windows start from its new disk
    std::string bootTemplate;  // the boot set to place ("" for the usual places)
    bool makeEsp = false;      // on a GPT disk without one, split an EFI system partition off the destination
    // A stopped run, or a failed format or transfer, leaves an empty volume
    // behind (else a volume marked for a check).
    bool formatAgainOnFailure = false;
    SourceKey key{};  // unlocks a BitLocker source
    // Every sector of the source as it is (see raw_copy.h): the source is
    // not read as NTFS, and the destination must be at least as large.
    bool raw = false;
};

// Steps: inspect the source, check the destination and the fit, format,
// transfer, check the disk, and for a Windows system the boot repair.
// With `raw`, the steps of MakeRawCopy.
std::unique_ptr<Operation> MakeCopy(const CopyRequest& request);

}  // namespace tav::ops
