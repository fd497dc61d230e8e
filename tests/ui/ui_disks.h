// Two loop disks for the window's tests: MBR with an NTFS and a FAT
// partition, GPT with an NTFS partition holding a file.
#pragma once

#include <memory>
#include <string>

#include "support/loop_disk.h"
#include "support/system.h"

namespace tavuitest {

class UiDisks {
public:
    UiDisks();  // check ok() afterwards
    bool ok() const { return ok_; }
    const tavtest::TempDir& dir() const { return dir_; }
    tavtest::LoopDisk& mbr() { return *mbr_; }
    tavtest::LoopDisk& gpt() { return *gpt_; }

private:
    tavtest::TempDir dir_;
    std::unique_ptr<tavtest::LoopDisk> mbr_, gpt_;
    bool ok_ = false;
};

}  // namespace tavuitest
