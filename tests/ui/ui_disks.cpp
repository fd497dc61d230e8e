#include "ui/ui_disks.h"

namespace tavuitest {

UiDisks::UiDisks() {
    const std::string mbr = dir_ / "mbr.img", gpt = dir_ / "gpt.img";
    if (tavtest::Run({"truncate", "-s", "160M", mbr}) != 0 || tavtest::Run({"truncate", "-s", "96M", gpt}) != 0) return;
    tavtest::WriteFile(dir_ / "mbr.sfdisk", "label: dos\nstart=2048, size=80M, type=7, bootable\nsize=40M, type=e\n");
    if (tavtest::Run({"bash", "-c", "sfdisk -q '" + mbr + "' < '" + (dir_ / "mbr.sfdisk") + "'"}) != 0) return;
    if (tavtest::Run({"sgdisk", "-n1:2048:+60M", "-t1:0700", "-c1:Data", gpt}) != 0) return;
    mbr_ = std::make_unique<tavtest::LoopDisk>(mbr, 2);
    gpt_ = std::make_unique<tavtest::LoopDisk>(gpt, 1);
    if (!mbr_->ok() || !gpt_->ok()) return;
    if (tavtest::Run({"mkntfs", "--quick", "--force", "-L", "System", mbr_->Part(1)}) != 0) return;
    if (tavtest::Run({"mkfs.fat", "-n", "SMALL", mbr_->Part(2)}) != 0) return;
    if (tavtest::Run({"mkntfs", "--quick", "--force", "-c", "8192", "-L", "Data", gpt_->Part(1)}) != 0) return;
    // Something on one of them, so its free space is not the whole.
    tavtest::NtfsMount mount(gpt_->Part(1), dir_ / "m");
    if (!mount.ok()) return;
    if (tavtest::Run({"dd", "if=/dev/urandom", "of=" + (dir_ / "m/file"), "bs=1M", "count=7", "status=none"}) != 0)
        return;
    ok_ = true;
}

}  // namespace tavuitest
