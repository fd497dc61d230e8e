/*
 * Builds two loop-backed disk images in a temporary directory with outside tools (truncate,
 * sfdisk, sgdisk, mkntfs, mkfs.fat) and offers helpers that read a disk back with other tools: a
 * zero check through cmp, the partition table through sfdisk's JSON output, a read-only loop
 * device over a sector range, and the hash of a file on an NTFS volume. The constructor returns at
 * the first failing step and leaves ok_ false.
 */
#include "ui/ui_disks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tavuitest {

namespace {

// Returns only the command's standard output; its exit status is dropped, so a failing command
// gives whatever it printed, often "".
std::string Out(const std::vector<std::string>& argv) {
    std::string out;
    tavtest::Run(argv, &out);
    return out;
}

}  // namespace

UiDisks::UiDisks() {
    // The MBR image (160M) holds an 80M NTFS partition at sector 2048 and a 40M FAT one; the GPT
    // image (96M) holds one 60M partition.
    const std::string mbr = dir_ / "mbr.img", gpt = dir_ / "gpt.img";
    if (tavtest::Run({"truncate", "-s", "160M", mbr}) != 0 || tavtest::Run({"truncate", "-s", "96M", gpt}) != 0) return;
    tavtest::WriteFile(dir_ / "mbr.sfdisk", "label: dos\nstart=2048, size=80M, type=7, bootable\nsize=40M, type=e\n");
    // sfdisk takes its script on standard input, hence the shell redirection; the paths are
    // single-quoted for the shell.
    if (tavtest::Run({"bash", "-c", "sfdisk -q '" + mbr + "' < '" + (dir_ / "mbr.sfdisk") + "'"}) != 0) return;
    if (tavtest::Run({"sgdisk", "-n1:2048:+60M", "-t1:0700", "-c1:Data", gpt}) != 0) return;
    mbr_ = std::make_unique<tavtest::LoopDisk>(mbr, 2);
    gpt_ = std::make_unique<tavtest::LoopDisk>(gpt, 1);
    if (!mbr_->ok() || !gpt_->ok()) return;
    if (tavtest::Run({"mkntfs", "--quick", "--force", "-L", "System", mbr_->Part(1)}) != 0) return;
    if (tavtest::Run({"mkfs.fat", "-n", "SMALL", mbr_->Part(2)}) != 0) return;
    // A cluster size of 8192 bytes for the GPT volume.
    if (tavtest::Run({"mkntfs", "--quick", "--force", "-c", "8192", "-L", "Data", gpt_->Part(1)}) != 0) return;
    // Something on one of them, so its free space is not the whole.
    tavtest::NtfsMount mount(gpt_->Part(1), dir_ / "m");
    if (!mount.ok()) return;
    // Writes 7 MiB of random data so the volume is not empty.
    if (tavtest::Run({"dd", "if=/dev/urandom", "of=" + (dir_ / "m/file"), "bs=1M", "count=7", "status=none"}) != 0)
        return;
    ok_ = true;
}

// cmp exits 0 only when the first `bytes` of the device equal as many bytes of /dev/zero; `bytes`
// is passed to cmp as given, so suffixes such as "24M" are cmp's to read.
bool Untouched(const std::string& device, const std::string& bytes) {
    return tavtest::Run({"cmp", "-s", "-n", bytes, device, "/dev/zero"}) == 0;
}

// If sfdisk prints no valid JSON, the object is empty and the Table has an empty label and no
// partitions.
Table ReadTable(const std::string& disk) {
    Table t;
    const QJsonObject table =
        QJsonDocument::fromJson(QByteArray::fromStdString(Out({"sfdisk", "-J", disk}))).object()[QStringLiteral("partitiontable")].toObject();
    t.label = table[QStringLiteral("label")].toString();
    for (const QJsonValue p : table[QStringLiteral("partitions")].toArray())
        t.partitions.emplace_back(p[QStringLiteral("start")].toInteger(), p[QStringLiteral("size")].toInteger());
    return t;
}

// Offset and size limit are in bytes, sectors times 512: start 2048 gives offset 1048576.
Range::Range(const std::string& disk, qint64 start, qint64 sectors) {
    path_ = Out({"losetup", "--find", "--show", "--read-only", "--offset", std::to_string(start * 512), "--sizelimit",
                 std::to_string(sectors * 512), disk});
    // losetup --show prints the device followed by a newline; if it failed, path_ stays empty and
    // the destructor detaches nothing.
    path_ = path_.substr(0, path_.find('\n'));
}

Range::~Range() {
    if (!path_.empty()) tavtest::Run({"losetup", "-d", path_});
}

std::string FileHash(const std::string& device, const std::string& mountPoint) {
    tavtest::NtfsMount mount(device, mountPoint, true);
    if (!mount.ok()) return "cannot mount " + device;
    // sha256sum prints the 64 hex digits before the file name, so the first 64 characters are the
    // hash.
    return Out({"sha256sum", mountPoint + "/file"}).substr(0, 64);
}

}  // namespace tavuitest
