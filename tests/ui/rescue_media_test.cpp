// The rescue ISO built for real and started in qemu (software emulation):
// once with "tavolin.run=list" and a disk holding an MBR with an NTFS
// partition, reading the serial console; once with a framebuffer, where the
// window comes up and is pictured through qemu's monitor.
#include <QElapsedTimer>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <filesystem>

#include "ops/make_media.h"
#include "support/loop_disk.h"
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

}  // namespace

class RescueMediaTest : public QObject {
    Q_OBJECT
    std::unique_ptr<tavtest::TempDir> dir_;
    QString iso_, kernel_, initrd_, disk_;

    QStringList Qemu(const QStringList& extra) const {
        return QStringList{"-m", "1024", "-no-reboot", "-kernel", kernel_, "-initrd", initrd_,
                           "-drive", QStringLiteral("file=%1,format=raw,if=virtio").arg(disk_)} +
               extra;
    }

private slots:
    void initTestCase() {
        if (!tavtest::IsRoot()) QSKIP("needs root");
        if (!tav::media::FindMediaKit({}).Complete()) QSKIP("the media kit is not installed");
        if (tavtest::Run({"sh", "-c", "command -v qemu-system-x86_64"}) != 0) QSKIP("qemu is not installed");
        dir_ = std::make_unique<tavtest::TempDir>();
        const std::string d = dir_->path();

        tav::ops::MediaRequest request;
        request.output = d + "/media/tavolin-rescue.iso";
        request.programDir = TAVOLIN_PROGRAM_DIR;
        // An ISO already there (an old or broken one) is replaced when
        // that is asked for.
        request.overwrite = true;
        fs::create_directories(d + "/media");
        tavtest::WriteFile(request.output, "an old ISO");
        Codes codes;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(tav::ops::MakeRescueMedia(request, codes), int(tav::ops::kMediaDone));
        qInfo("built in %lld ms, %lld MB", static_cast<long long>(timer.elapsed()),
              static_cast<long long>(fs::file_size(request.output) >> 20));
        QCOMPARE(codes.codes, (std::vector<int>{0, 2, 4, 6, 16, 26, 46, 56, 58, 65, 70, 78, 80, 90, 100}));
        QVERIFY(!fs::exists(d + "/media/TvTmp"));
        iso_ = QString::fromStdString(request.output);

        // The kernel and the initramfs lie in the ISO as plain files.
        kernel_ = QString::fromStdString(d + "/vmlinuz");
        initrd_ = QString::fromStdString(d + "/initrd.img");
        QCOMPARE(tavtest::Run({"xorriso", "-osirrox", "on", "-indev", request.output, "-extract", "/boot/vmlinuz",
                               kernel_.toStdString(), "-extract", "/boot/initrd.img", initrd_.toStdString()}),
                 0);
        QVERIFY(fs::file_size(kernel_.toStdString()) > (1u << 20));
        // It boots by BIOS and by UEFI.
        std::string report;
        tavtest::Run({"xorriso", "-indev", request.output, "-report_el_torito", "plain"}, &report);
        QVERIFY2(report.find("BIOS") != std::string::npos && report.find("UEFI") != std::string::npos, report.c_str());

        // A disk with an MBR and an NTFS partition.
        disk_ = QString::fromStdString(d + "/disk.img");
        QCOMPARE(tavtest::Run({"truncate", "-s", "64M", disk_.toStdString()}), 0);
        QCOMPARE(tavtest::Run({"sh", "-c", "printf 'label: dos\\n,,7\\n' | sfdisk -q \"$1\"", "t", disk_.toStdString()}), 0);
        {
            tavtest::LoopDisk loop(disk_.toStdString(), 1);
            QVERIFY(loop.ok());
            QCOMPARE(tavtest::Run({"mkntfs", "--quick", "--force", "-L", "RescueMe", loop.Part(1)}), 0);
        }
    }
    void cleanupTestCase() { dir_.reset(); }

    void listsTheDisksOnTheSerialConsole() {
        QProcess qemu;
        qemu.setProcessChannelMode(QProcess::MergedChannels);
        qemu.start(QStringLiteral("qemu-system-x86_64"),
                   Qemu({"-nographic", "-append", "console=ttyS0 tavolin.run=list"}));
        QVERIFY(qemu.waitForStarted());
        QVERIFY2(qemu.waitForFinished(240000), "the rescue system did not power off");
        const QString out = QString::fromUtf8(qemu.readAll());
        QFile log(tavuitest::ScreenshotDirectory() + QStringLiteral("/rescue_serial.log"));
        if (log.open(QIODevice::WriteOnly)) log.write(out.toUtf8());
        QVERIFY2(out.contains(QStringLiteral("tavolin: the volumes of this machine")), qPrintable(out.right(3000)));
        // The partition, its file system and the MBR it sits in.
        QVERIFY2(out.contains(QStringLiteral("/dev/vda1")), qPrintable(out.right(3000)));
        QVERIFY2(out.contains(QStringLiteral("NTFS")), qPrintable(out.right(3000)));
        QVERIFY2(out.contains(QStringLiteral("tavolin: done")), qPrintable(out.right(3000)));
    }

    void startsTheWindowOnTheFramebuffer() {
        const QString monitor = QString::fromStdString(dir_->path() + "/monitor");
        QProcess qemu;
        qemu.setProcessChannelMode(QProcess::MergedChannels);
        qemu.start(QStringLiteral("qemu-system-x86_64"),
                   Qemu({"-vga", "std", "-display", "none", "-serial", "null", "-monitor",
                         QStringLiteral("unix:%1,server,nowait").arg(monitor), "-append", "console=tty0"}));
        QVERIFY(qemu.waitForStarted());
        QImage screen;
        QElapsedTimer waited;
        waited.start();
        // Until the window's header shows, a picture every few seconds.
        while (waited.elapsed() < 240000) {
            QTest::qWait(5000);
            QLocalSocket socket;
            socket.connectToServer(monitor);
            if (!socket.waitForConnected(2000)) continue;
            const QString ppm = QString::fromStdString(dir_->path() + "/screen.ppm");
            QFile::remove(ppm);
            socket.write(QStringLiteral("screendump %1\n").arg(ppm).toUtf8());
            socket.waitForBytesWritten(2000);
            QTest::qWait(1500);
            socket.disconnectFromServer();
            if (!screen.load(ppm)) continue;
            if (HeaderPixels(screen) > 2000) break;
        }
        qemu.kill();
        qemu.waitForFinished(10000);
        QVERIFY(!screen.isNull());
        screen.save(tavuitest::ScreenshotDirectory() + QStringLiteral("/rescue_window.png"));
        QVERIFY2(HeaderPixels(screen) > 2000, "the window did not come up on the framebuffer");
    }
};

TAV_UI_TEST(RescueMediaTest)
#include "rescue_media_test.moc"
