// Two loop disks for the window's tests: MBR with an NTFS and a FAT
// partition, GPT with an NTFS partition holding a file; and what the
// whole-disk tests read back from a disk with tools of others.
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The disk's first `bytes` ("24M") are zeros: nothing was written there.
bool Untouched(const std::string& device, const std::string& bytes);

// The partitions sfdisk reads on `disk`: its label and each start and size, in sectors.
struct Table {
    QString label;
    std::vector<std::pair<qint64, qint64>> partitions;
};
Table ReadTable(const std::string& disk);

// A range of a disk as a read-only device of its own.
class Range {
public:
    Range(const std::string& disk, qint64 start, qint64 sectors);
    ~Range();
    Range(const Range&) = delete;
    Range& operator=(const Range&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The sha256 of the file "file" on the NTFS volume `device` (mounted
// read-only at `mountPoint` by ntfs-3g), or why it cannot be read.
std::string FileHash(const std::string& device, const std::string& mountPoint);

}  // namespace tavuitest
