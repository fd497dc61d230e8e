// The rescue ISO built for real and started in qemu (software emulation).
// "buildsTheMedia" builds it once into the test fixtures (ctest runs it as
// the setup of the others); the other functions each boot that ISO: with
// "tavolin.run=list" and a disk holding an MBR with an NTFS partition,
// reading the serial console; with test steps run at its console (a
// backup onto an SMB share qemu serves and onto an NFS export nfs-ganesha
// serves, a whole-disk copy); and to the window on the screen, by BIOS from
// a CD, by UEFI from a USB stick written with the ISO, and by UEFI with
// Secure Boot enforced (Microsoft's keys enrolled) through the signed chain.
// Each screen is pictured through qemu's monitor.
#include <QElapsedTimer>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <filesystem>

#include "media/initramfs.h"
#include "ops/make_media.h"
#include "support/loop_disk.h"
#include "support/nfs_server.h"
#include "support/system.h"
#include "ui/ui_test.h"
#include "ui/ui_test_classes.h"

namespace fs = std::filesystem;

namespace {

class Codes : public tav::ops::MediaProgress {
public:
    std::vector<int> codes;
    std::string text;
    void Code(int code) override { codes.push_back(code); }
    void Text(const std::string& t) override { text = t; }
};

// Pixels of the window header's colour: the window is on the screen.
int HeaderPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - 0x1b) < 12 && std::abs(c.green() - 0x8a) < 12 && std::abs(c.blue() - 0x9a) < 12) ++n;
        }
    return n;
}

const char* const kOvmf = "/usr/share/OVMF/OVMF_CODE_4M.fd";
const char* const kOvmfVars = "/usr/share/OVMF/OVMF_VARS_4M.fd";
// The Secure Boot build, with Microsoft's keys enrolled in its variables.
const char* const kOvmfSecure = "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd";
const char* const kOvmfSecureVars = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd";

// Who signed an EFI program or kernel, as sbverify lists it ("" unsigned).
std::string Signers(const std::string& file) {
    std::string out;
    tavtest::RunMerged({"sbverify", "--list", file}, &out);
    std::string signers;
    for (const std::string& line : tavtest::SplitLines(out))
        if (line.find("subject:") != std::string::npos) signers += line + "\n";
    return signers;
}

}  // namespace

class RescueMediaTest : public QObject {
    Q_OBJECT
    std::unique_ptr<tavtest::TempDir> dir_;

    static std::string Iso() { return TAVOLIN_RESCUE_ISO; }

    // A disk image of 64 MiB with an MBR and one partition of type 7.
    static bool MbrDisk(const std::string& disk) {
        return tavtest::Run({"truncate", "-s", "64M", disk}) == 0 &&
               tavtest::Run({"sh", "-c", "printf 'label: dos\\n,,7\\n' | sfdisk -q \"$1\"", "t", disk}) == 0;
    }

    // The disk every boot gets: an MBR with an NTFS partition.
    std::string Disk() {
        const std::string disk = *dir_ / "disk.img";
        if (fs::exists(disk)) return disk;
        if (!MbrDisk(disk)) return {};
        tavtest::LoopDisk loop(disk, 1);
        if (!loop.ok() || tavtest::Run({"mkntfs", "--quick", "--force", "-L", "RescueMe", loop.Part(1)}) != 0)
            return {};
        return disk;
    }

    // A writable copy of firmware variables, one per boot.
    QString Vars(const char* from, const char* name) {
        const std::string to = *dir_ / name;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return QString::fromStdString(to);
    }

    // Boots qemu with `args` until the window's header shows (or eight
    // minutes pass), saves the last picture as `name`.png among the
    // screenshots and returns it; `serial` gets what the console printed.
    QImage BootToWindow(const QStringList& args, const QString& name, QString* serial) {
        const QString monitor = QString::fromStdString(*dir_ / "monitor-" + name.toStdString());
        const QString console = QString::fromStdString(*dir_ / "serial-" + name.toStdString());
        QProcess qemu;
        qemu.setProcessChannelMode(QProcess::MergedChannels);
        // The machine's own disk: the window lists its NTFS partition.
        const std::string disk = Disk();
        if (disk.empty()) return {};
        qemu.start(QStringLiteral("qemu-system-x86_64"),
                   QStringList{"-m", "1024", "-smp", "1", "-no-reboot", "-vga", "std", "-display", "none",
                               "-serial", "file:" + console, "-monitor",
                               QStringLiteral("unix:%1,server,nowait").arg(monitor), "-drive",
                               QStringLiteral("file=%1,format=raw,if=virtio").arg(QString::fromStdString(disk))} +
                       args);
        if (!qemu.waitForStarted()) return {};
        QImage screen;
        QElapsedTimer waited;
        waited.start();
        // Until the window's header shows, a picture every few seconds.
        while (waited.elapsed() < 480000 && qemu.state() == QProcess::Running) {
            QTest::qWait(5000);
            QLocalSocket socket;
            socket.connectToServer(monitor);
            if (!socket.waitForConnected(2000)) continue;
            const QString ppm = QString::fromStdString(*dir_ / "screen.ppm");
            QFile::remove(ppm);
            socket.write(QStringLiteral("screendump %1\n").arg(ppm).toUtf8());
            socket.waitForBytesWritten(2000);
            QTest::qWait(1500);
            socket.disconnectFromServer();
            if (!screen.load(ppm)) continue;
            if (HeaderPixels(screen) > 2000) break;
        }
        const QByteArray qemuSaid = qemu.readAll();
        qemu.kill();
        qemu.waitForFinished(10000);
        QFile file(console);
        if (file.open(QIODevice::ReadOnly)) *serial = QString::fromUtf8(file.readAll());
        if (!qemuSaid.isEmpty()) *serial += "\nqemu: " + QString::fromUtf8(qemuSaid);
        QFile log(tavuitest::ScreenshotDirectory() + "/" + name + "_serial.log");
        if (log.open(QIODevice::WriteOnly)) log.write(serial->toUtf8());
        if (!screen.isNull()) screen.save(tavuitest::ScreenshotDirectory() + "/" + name + ".png");
        return screen;
    }

    void CheckWindow(const QImage& screen, const QString& serial, const char* startedBy) {
        QVERIFY2(!screen.isNull(), qPrintable(serial.right(3000)));
        QVERIFY2(HeaderPixels(screen) > 2000, qPrintable("the window did not come up\n" + serial.right(3000)));
        QVERIFY2(serial.contains(QLatin1String(startedBy)), qPrintable(serial.right(3000)));
    }

    // The guest's disk for the backups onto shares: an MBR with an NTFS
    // partition holding files; `random` gets the larger file's content.
    void ShareSourceDisk(const std::string& disk, std::string* random) {
        QVERIFY(MbrDisk(disk));
        random->clear();
        for (int i = 0; i < 300000; ++i) random->push_back(static_cast<char>((i * 7919 + i / 13) & 0xff));
        tavtest::LoopDisk loop(disk, 1);
        QVERIFY(loop.ok());
        QCOMPARE(tavtest::Run({"mkntfs", "--quick", "--force", "-L", "ShareMe", loop.Part(1)}), 0);
        tavtest::NtfsMount mount(loop.Part(1), *dir_ / "source-mount");
        QVERIFY(mount.ok());
        fs::create_directories(mount.path() + "/Users/Ann");
        tavtest::WriteFile(mount.path() + "/Users/Ann/notes.txt", "kept across the network\n");
        tavtest::WriteFile(mount.path() + "/Users/Ann/data.bin", *random);
    }

    // What the guest said it did with a share: mounted it, backed up onto
    // it and unmounted it, and nothing of it still mounted.
    static void CheckShareSteps(bool ended, const QString& out, const QString& serverSaid = {}) {
        const QString tail = out.right(3000) + serverSaid;
        QVERIFY2(ended, qPrintable("the rescue system did not power off\n" + tail));
        QVERIFY2(out.contains(QStringLiteral("tavolin-test: end")), qPrintable(tail));
        for (const char* said : {"tavolin-test: mounted on /run/tavolin/shares/1", "tavolin-test: backed up",
                                 "tavolin-test: unmounted"})
            QVERIFY2(out.contains(QLatin1String(said)), qPrintable(said + ("\n" + tail)));
        QVERIFY2(!out.contains(QStringLiteral("tavolin-test: still mounted")), qPrintable(tail));
    }

    // The image the guest wrote, read on this machine's side of the share:
    // probed, restored onto another disk and its files compared through
    // ntfs-3g.
    void CheckImageOnThisSide(const std::string& image, const std::string& random) {
        QVERIFY(fs::is_regular_file(image));
        QCOMPARE(tavtest::Run({TAVOLIN_PROGRAM_DIR "/tavolin", "probe", image}), 0);
        const std::string target = *dir_ / "share-target.img";
        fs::remove(target);
        QVERIFY(MbrDisk(target));
        tavtest::LoopDisk loop(target, 1);
        QVERIFY(loop.ok());
        std::string restored;
        QVERIFY2(tavtest::RunMerged({TAVOLIN_PROGRAM_DIR "/tavolin", "restore", "--no-boot-fix", image, loop.Part(1)},
                                    &restored) == 0,
                 restored.c_str());
        QCOMPARE(tavtest::Run({"ntfsfix", "-n", loop.Part(1)}), 0);
        tavtest::NtfsMount mount(loop.Part(1), *dir_ / "target-mount", true);
        QVERIFY(mount.ok());
        QCOMPARE(tavtest::ReadFile(mount.path() + "/Users/Ann/notes.txt"), std::string("kept across the network\n"));
        QVERIFY(tavtest::ReadFile(mount.path() + "/Users/Ann/data.bin") == random);
    }

    // The script's start in the guest: its network card gets an address
    // from qemu by DHCP.
    static std::string WaitForTheNetwork() {
        return std::string("#!/bin/sh\n") +
               "echo \"tavolin-test: waiting for the network\"\n" +
               "n=0\n" +
               "until ip -4 addr | grep -q 'inet 10\\.0\\.2\\.'; do n=$((n+1)); [ $n -gt 180 ] && break; sleep 1; done\n" +
               "ip -4 addr | grep inet\n" +
               "cd /opt/tavolin\n";
    }

private slots:
    void initTestCase() {
        if (!tavtest::IsRoot()) QSKIP("needs root");
        if (!tav::media::FindMediaKit({}).Complete()) QSKIP("the media kit is not installed");
        if (tavtest::Run({"sh", "-c", "command -v qemu-system-x86_64"}) != 0) QSKIP("qemu is not installed");
        dir_ = std::make_unique<tavtest::TempDir>();
        fs::create_directories(tavuitest::ScreenshotDirectory().toStdString());
    }
    void cleanupTestCase() { dir_.reset(); }

    void buildsTheMedia() {
        tav::ops::MediaRequest request;
        request.output = Iso();
        request.programDir = TAVOLIN_PROGRAM_DIR;
        // An ISO already there (an old or broken one) is replaced when
        // that is asked for.
        request.overwrite = true;
        fs::create_directories(fs::path(Iso()).parent_path());
        tavtest::WriteFile(request.output, "an old ISO");
        Codes codes;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(tav::ops::MakeRescueMedia(request, codes), int(tav::ops::kMediaDone));
        qInfo("built in %lld ms, %lld MB", static_cast<long long>(timer.elapsed()),
              static_cast<long long>(fs::file_size(request.output) >> 20));
        QCOMPARE(codes.codes, (std::vector<int>{0, 2, 4, 6, 16, 26, 46, 56, 58, 65, 70, 78, 80, 90, 100}));
        QVERIFY(!fs::exists(fs::path(Iso()).parent_path() / "TvTmp"));

        // It boots by BIOS and by UEFI from a CD, and by UEFI from a disk
        // through the EFI system partition in its GPT.
        std::string report;
        tavtest::Run({"xorriso", "-indev", Iso(), "-report_el_torito", "plain", "-report_system_area", "plain"},
                     &report);
        QVERIFY2(report.find("BIOS") != std::string::npos && report.find("UEFI") != std::string::npos, report.c_str());
        std::string table;
        QCOMPARE(tavtest::Run({"sgdisk", "--print", Iso()}, &table), 0);
        QVERIFY2(table.find("EF00") != std::string::npos, table.c_str());

        // Everything Secure Boot runs is signed: shim by Microsoft, grub and
        // the kernel by Debian; the modules carry their signatures.
        const std::string esp = *dir_ / "esp.img";
        const std::string kernel = *dir_ / "vmlinuz";
        QCOMPARE(tavtest::Run({"xorriso", "-osirrox", "on", "-indev", Iso(), "-extract", "/boot/efi.img", esp,
                               "-extract", "/boot/vmlinuz", kernel}),
                 0);
        struct Signed {
            const char* inEsp;
            const char* signer;
        };
        for (const Signed& s : {Signed{"/EFI/BOOT/BOOTX64.EFI", "Microsoft"}, Signed{"/EFI/BOOT/grubx64.efi", "Debian"},
                                Signed{"/EFI/BOOT/mmx64.efi", "Debian"}}) {
            const std::string out = *dir_ / fs::path(s.inEsp).filename().string();
            QCOMPARE(tavtest::Run({"mcopy", "-i", esp, std::string("::") + s.inEsp, out}), 0);
            QVERIFY2(Signers(out).find(s.signer) != std::string::npos, s.inEsp);
        }
        QVERIFY2(Signers(kernel).find("Debian Secure Boot Signer") != std::string::npos, Signers(kernel).c_str());
        std::string config;
        QCOMPARE(tavtest::Run({"mtype", "-i", esp, "::/EFI/debian/grub.cfg"}, &config), 0);
        QVERIFY2(config.find("configfile") != std::string::npos, config.c_str());

        // The rescue system's pieces for disks, input and networks: the
        // tools, the DHCP script and the kernel modules (beside what they need).
        const std::string initrd = *dir_ / "initrd.img";
        QCOMPARE(tavtest::Run({"xorriso", "-osirrox", "on", "-indev", Iso(), "-extract", "/boot/initrd.img", initrd}), 0);
        std::string listing;
        QCOMPARE(tavtest::Run({"sh", "-c", "zcat \"$1\" | cpio -t --quiet", "t", initrd}, &listing), 0);
        for (const char* piece :
             {"usr/sbin/mcopy", "usr/sbin/mattrib", "usr/sbin/mdir", "/loop.ko", "usr/sbin/mount.cifs", "usr/sbin/mount.nfs", "usr/sbin/mount.nfs4", "usr/sbin/udp-sender",
              "usr/sbin/udp-receiver", "usr/share/udhcpc/default.script", "etc/netconfig", "/nvme.ko",
              "/usb-storage.ko", "/uas.ko", "/xhci-hcd.ko", "/xhci-pci.ko", "/ehci-hcd.ko", "/ehci-pci.ko", "/usbhid.ko",
              "/hid-generic.ko", "/evdev.ko", "/psmouse.ko", "/virtio_net.ko", "/e1000.ko", "/e1000e.ko", "/r8169.ko",
              "/cifs.ko", "/nfs.ko", "/nfsv3.ko", "/nfsv4.ko", "/gcm.ko", "/ccm.ko"})
            QVERIFY2(listing.find(piece) != std::string::npos, piece);
    }

    void listsTheDisksOnTheSerialConsole() {
        QVERIFY2(fs::exists(Iso()), "no rescue ISO: run buildsTheMedia first");
        const std::string disk = Disk();
        QVERIFY(!disk.empty());
        // The kernel and the initramfs lie in the ISO as plain files.
        const std::string kernel = *dir_ / "vmlinuz", initrd = *dir_ / "initrd.img";
        QCOMPARE(tavtest::Run({"xorriso", "-osirrox", "on", "-indev", Iso(), "-extract", "/boot/vmlinuz", kernel,
                               "-extract", "/boot/initrd.img", initrd}),
                 0);
        QProcess qemu;
        qemu.setProcessChannelMode(QProcess::MergedChannels);
        qemu.start(QStringLiteral("qemu-system-x86_64"),
                   QStringList{"-m", "1024", "-no-reboot", "-kernel", QString::fromStdString(kernel), "-initrd",
                               QString::fromStdString(initrd), "-drive",
                               QStringLiteral("file=%1,format=raw,if=virtio").arg(QString::fromStdString(disk)),
                               "-nographic", "-append", "console=ttyS0 tavolin.run=list"});
        QVERIFY(qemu.waitForStarted());
        const bool ended = qemu.waitForFinished(480000);
        const QString out = QString::fromUtf8(qemu.readAll());
        QFile log(tavuitest::ScreenshotDirectory() + QStringLiteral("/rescue_serial.log"));
        if (log.open(QIODevice::WriteOnly)) log.write(out.toUtf8());
        QVERIFY2(ended, qPrintable("the rescue system did not power off\n" + out.right(3000)));
        QVERIFY2(out.contains(QStringLiteral("tavolin: the volumes of this machine")), qPrintable(out.right(3000)));
        // The partition, its file system and the MBR it sits in.
        QVERIFY2(out.contains(QStringLiteral("/dev/vda1")), qPrintable(out.right(3000)));
        QVERIFY2(out.contains(QStringLiteral("NTFS")), qPrintable(out.right(3000)));
        QVERIFY2(out.contains(QStringLiteral("tavolin: done")), qPrintable(out.right(3000)));
    }

    // Inside the rescue system, as a person would at its console: the
    // network card gets its address by DHCP, the SMB share qemu serves from
    // a folder of this machine is mounted with a user and a password typed
    // in, a partition of the guest's disk is backed up onto it, and the share
    // is unmounted. Here, the image is read back.
    void backsUpToANetworkShare() {
        QVERIFY2(fs::exists(Iso()), "no rescue ISO: run buildsTheMedia first");
        if (tavtest::Run({"sh", "-c", "command -v smbd"}) != 0) QSKIP("samba is not installed");
        const std::string secret = "n0t-in-any-log-7f3a";
        const std::string disk = *dir_ / "share-source.img";
        std::string random;
        ShareSourceDisk(disk, &random);
        if (QTest::currentTestFailed()) return;
        const std::string share = *dir_ / "share";
        fs::create_directories(share);
        fs::permissions(share, fs::perms::all);

        const std::string script =
            WaitForTheNetwork() +
            "dir=$(echo '" + secret + "' | ./tavolin share mount --user ann --password - //10.0.2.4/qemu) && echo \"tavolin-test: mounted on $dir\"\n" +
            "if [ -n \"$dir\" ]; then\n" +
            "    ./tavolin backup /dev/vda1 \"$dir/network.tvb\" && echo \"tavolin-test: backed up\"\n" +
            "    ./tavolin share umount \"$dir\" && echo \"tavolin-test: unmounted\"\n" +
            "fi\n" +
            "grep -q \"^//10.0.2.4\" /proc/mounts && echo \"tavolin-test: still mounted\"\n" +
            "grep -rlF '" + secret + "' /var/log/tavolin 2>/dev/null | sed 's/^/tavolin-test: the password is in /'\n" +
            "echo \"tavolin-test: end\"\n";
        QString out;
        const bool ended = RunSteps(script,
                                    {"-drive", QStringLiteral("file=%1,format=raw,if=virtio").arg(QString::fromStdString(disk)),
                                     "-nic", QStringLiteral("user,model=virtio-net-pci,smb=%1").arg(QString::fromStdString(share))},
                                    QStringLiteral("rescue_share_serial.log"), &out);
        CheckShareSteps(ended, out);
        if (QTest::currentTestFailed()) return;
        QVERIFY2(!out.contains(QStringLiteral("the password is in")), qPrintable(out.right(3000)));
        QVERIFY(!out.contains(QString::fromStdString(secret)));
        CheckImageOnThisSide(share + "/network.tvb", random);
    }

    // The same onto an NFS export: nfs-ganesha serves a folder of this
    // machine from a network namespace of its own, and the guest reaches it
    // through qemu's user networking, which connects out from this machine
    // to the address the guest asks for.
    void backsUpToAnNfsShare() {
        QVERIFY2(fs::exists(Iso()), "no rescue ISO: run buildsTheMedia first");
        if (!tavtest::GaneshaInstalled()) QSKIP("nfs-ganesha (with its VFS back end) is not installed");
        const std::string disk = *dir_ / "nfs-source.img";
        std::string random;
        ShareSourceDisk(disk, &random);
        if (QTest::currentTestFailed()) return;
        tavtest::NfsLab lab(*dir_ / "nfs-server");
        QVERIFY2(lab.ok(), lab.why().c_str());
        std::string why;
        QVERIFY2(lab.StartServer(&why), why.c_str());

        const std::string address = lab.ServerAddress() + ":/export";
        const std::string script =
            WaitForTheNetwork() +
            "dir=$(./tavolin share mount " + address + ") && echo \"tavolin-test: mounted on $dir\"\n" +
            "if [ -n \"$dir\" ]; then\n" +
            "    ./tavolin backup /dev/vda1 \"$dir/network.tvb\" && echo \"tavolin-test: backed up\"\n" +
            "    ./tavolin share umount \"$dir\" && echo \"tavolin-test: unmounted\"\n" +
            "fi\n" +
            "grep -q \"^" + address + "\" /proc/mounts && echo \"tavolin-test: still mounted\"\n" +
            "echo \"tavolin-test: end\"\n";
        QString out;
        const bool ended = RunSteps(script,
                                    {"-drive", QStringLiteral("file=%1,format=raw,if=virtio").arg(QString::fromStdString(disk)),
                                     "-nic", "user,model=virtio-net-pci"},
                                    QStringLiteral("rescue_nfs_serial.log"), &out);
        CheckShareSteps(ended, out, "\nganesha: " + QString::fromStdString(lab.ServerLog()).right(2000));
        if (QTest::currentTestFailed()) return;
        CheckImageOnThisSide(lab.ExportDir() + "/network.tvb", random);
    }

    // Boots the rescue system from its kernel and initramfs with `script`
    // as its test steps (in an archive after the media's own initramfs) and
    // the drives and network `extra` gives; the serial output goes to `out`
    // and the log `logName`. False when it did not power off.
    bool RunSteps(const std::string& script, const QStringList& extra, const QString& logName, QString* out) {
        const std::string steps = *dir_ / ("steps-" + logName.toStdString());
        fs::create_directories(steps + "/etc/tavolin");
        tavtest::WriteFile(steps + "/etc/tavolin/test-steps", script);
        fs::permissions(steps + "/etc/tavolin/test-steps", fs::perms::owner_all);
        std::string error;
        if (!tav::media::WriteInitramfs(steps, steps + ".img", &error)) {
            *out = QString::fromStdString(error);
            return false;
        }
        const std::string kernel = *dir_ / "vmlinuz", initrd = *dir_ / "steps-initrd.img";
        if (tavtest::Run({"xorriso", "-osirrox", "on", "-indev", Iso(), "-extract", "/boot/vmlinuz", kernel, "-extract",
                          "/boot/initrd.img", initrd}) != 0)
            return false;
        tavtest::WriteFile(initrd, tavtest::ReadFile(initrd) + tavtest::ReadFile(steps + ".img"));
        QProcess qemu;
        qemu.setProcessChannelMode(QProcess::MergedChannels);
        qemu.start(QStringLiteral("qemu-system-x86_64"),
                   QStringList{"-m", "1024", "-no-reboot", "-nographic", "-kernel", QString::fromStdString(kernel),
                               "-initrd", QString::fromStdString(initrd), "-append", "console=ttyS0"} +
                       extra);
        if (!qemu.waitForStarted()) return false;
        const bool ended = qemu.waitForFinished(540000);
        *out = QString::fromUtf8(qemu.readAll());
        QFile log(tavuitest::ScreenshotDirectory() + "/" + logName);
        if (log.open(QIODevice::WriteOnly)) log.write(out->toUtf8());
        return ended;
    }

    // At the rescue system's console: the disk the machine starts from
    // copied whole onto a blank, larger one.
    void copiesAWholeDiskAtItsConsole() {
        QVERIFY2(fs::exists(Iso()), "no rescue ISO: run buildsTheMedia first");
        const std::string source = Disk();
        QVERIFY(!source.empty());
        const std::string target = *dir_ / "whole-target.img";
        QCOMPARE(tavtest::Run({"truncate", "-s", "160M", target}), 0);
        const std::string script = std::string("#!/bin/sh\n") + "cd /opt/tavolin\n" +
                                   "./tavolin disk copy --yes /dev/vda /dev/vdb && echo \"tavolin-test: copied\"\n" +
                                   "echo \"tavolin-test: end\"\n";
        QString out;
        const bool ended = RunSteps(
            script,
            {"-drive", QStringLiteral("file=%1,format=raw,if=virtio,readonly=on").arg(QString::fromStdString(source)), "-drive",
             QStringLiteral("file=%1,format=raw,if=virtio").arg(QString::fromStdString(target))},
            QStringLiteral("rescue_disk_copy_serial.log"), &out);
        QVERIFY2(ended, qPrintable("the rescue system did not power off\n" + out.right(3000)));
        QVERIFY2(out.contains(QStringLiteral("tavolin-test: copied")), qPrintable(out.right(3000)));
        std::string table;
        QCOMPARE(tavtest::Run({"sfdisk", "-d", target}, &table), 0);
        QVERIFY2(table.find("label: dos") != std::string::npos && table.find("start=        2048") != std::string::npos,
                 table.c_str());
        tavtest::LoopDisk loop(target, 1);
        QVERIFY(loop.ok());
        QCOMPARE(tavtest::Run({"ntfsfix", "-n", loop.Part(1)}), 0);
        std::string label;
        tavtest::Run({"blkid", "-o", "value", "-s", "LABEL", loop.Part(1)}, &label);
        QCOMPARE(label, std::string("RescueMe\n"));
    }

    void bootsByBiosFromACd() {
        QVERIFY2(fs::exists(Iso()), "no rescue ISO: run buildsTheMedia first");
        QString serial;
        const QImage screen = BootToWindow({"-cdrom", QString::fromStdString(Iso()), "-boot", "d"},
                                           QStringLiteral("rescue_bios"), &serial);
        CheckWindow(screen, serial, "tavolin: started by BIOS");
    }

    // The stick says it is removable, as sticks do: its own partitions are
    // then not offered in the window.
    void bootsByUefiFromAUsbStick() {
        QVERIFY2(fs::exists(Iso()), "no rescue ISO: run buildsTheMedia first");
        QString serial;
        const QImage screen = BootToWindow(
            {"-machine", "q35", "-drive", QStringLiteral("if=pflash,format=raw,unit=0,readonly=on,file=%1").arg(kOvmf),
             "-drive", "if=pflash,format=raw,unit=1,file=" + Vars(kOvmfVars, "vars-uefi.fd"), "-device", "qemu-xhci",
             "-drive", QStringLiteral("if=none,id=stick,format=raw,readonly=on,file=%1").arg(QString::fromStdString(Iso())),
             "-device", "usb-storage,drive=stick,removable=on"},
            QStringLiteral("rescue_uefi"), &serial);
        CheckWindow(screen, serial, "tavolin: started by UEFI");
    }

    void bootsByUefiWithSecureBootFromACd() {
        QVERIFY2(fs::exists(Iso()), "no rescue ISO: run buildsTheMedia first");
        QString serial;
        const QImage screen = BootToWindow(
            {"-machine", "q35,smm=on", "-global", "driver=cfi.pflash01,property=secure,value=on", "-drive",
             QStringLiteral("if=pflash,format=raw,unit=0,readonly=on,file=%1").arg(kOvmfSecure), "-drive",
             "if=pflash,format=raw,unit=1,file=" + Vars(kOvmfSecureVars, "vars-secure.fd"), "-cdrom",
             QString::fromStdString(Iso())},
            QStringLiteral("rescue_secure_boot"), &serial);
        CheckWindow(screen, serial, "tavolin: started by UEFI, Secure boot enabled");
    }
};

TAV_UI_TEST(RescueMediaTest)
#include "rescue_media_test.moc"
