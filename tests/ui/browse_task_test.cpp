// The Restore page's Browse opens and judges the image off the window's
// thread: while the image's reads are held (a slow disk, a large image)
// the window goes on, the bar says what it waits for and Cancel stops it,
// leaving nothing shown and no dialog; an image that cannot be browsed is
// told once its judgement ends. The image is a backup, made by the
// command line, of a volume mkntfs made.
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/fault_injection.h"
#include "support/system.h"
#include "ui/main_window.h"
#include "ui/restore_handler.h"
#include "ui/strings.h"
#include "ui/ui_test.h"
#include "ui/ui_test_classes.h"

using namespace tav::ui;
using tavuitest::DialogScript;

namespace {

namespace fs = std::filesystem;

// Holds every read of one file off the window's thread until let go (the
// page looks at the image's header on its own thread when the path is
// given: one read).
class HoldReadsOf : public tav::platform::IoFaults {
public:
    explicit HoldReadsOf(std::string path) : path_(std::move(path)) {}
    bool FailRead(tav::platform::Handle h, std::uint64_t, std::uint32_t, std::uint32_t*, std::uint32_t*) override {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) return false;
        std::error_code ec;
        if (fs::read_symlink("/proc/self/fd/" + std::to_string(h), ec).string() != path_) return false;
        std::unique_lock<std::mutex> hold(lock_);
        held_ = true;
        wake_.wait(hold, [this] { return open_; });
        return false;
    }
    bool Held() {
        std::lock_guard<std::mutex> g(lock_);
        return held_;
    }
    void Open() {
        std::lock_guard<std::mutex> g(lock_);
        open_ = true;
        wake_.notify_all();
    }

private:
    std::string path_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool held_ = false, open_ = false;
};

// Stands in for the desktop's file manager.
class FolderOpener : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls.push_back(url); }
};

// The folders Browse makes, as they stand.
QStringList BrowseFolders() {
    return QDir(QDir::tempPath()).entryList({QStringLiteral("tavolin-browse-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

}  // namespace

class BrowseTaskTest : public QObject {
    Q_OBJECT
    std::unique_ptr<tavtest::TempDir> dir_;
    std::string image_;
    std::unique_ptr<CMainDlg> window_;
    FolderOpener opener_;

    template <class T>
    T* Find(const char* name) {
        return window_->findChild<T*>(QLatin1String(name));
    }
    CRestoreHandler* page() { return window_->restorePage(); }
    void Browse(const std::string& image) {
        auto* path = Find<QLineEdit>("edit_restore_path");
        path->clear();
        QTest::keyClicks(path, QString::fromStdString(image));
        QTest::mouseClick(Find<QPushButton>("btn_browse_restore_file"), Qt::LeftButton);
    }
    void ExpectAtRest() {
        QVERIFY(!page()->Opening());
        QVERIFY(Find<QPushButton>("btn_browse_restore_file")->isEnabled());
        QVERIFY(Find<QPushButton>("btn_start_restore")->isEnabled());
        QVERIFY(!Find<QPushButton>("btn_cancel_restore")->isEnabled());
        QCOMPARE(Find<QProgressBar>("prog_restore")->value(), 0);
        QVERIFY(page()->BrowsedFolder().isEmpty());
        QVERIFY(opener_.urls.isEmpty());
    }

private slots:
    void initTestCase() {
        dir_ = std::make_unique<tavtest::TempDir>();
        const std::string volume = *dir_ / "volume.img";
        image_ = fs::canonical(dir_->path()).string() + "/volume.tvb";
        QCOMPARE(tavtest::Run({"truncate", "-s", "32M", volume}), 0);
        QCOMPARE(tavtest::Run({"mkntfs", "--quick", "--force", "-q", "-L", "Browsed", volume}), 0);
        QCOMPARE(tavtest::Run({TAVOLIN_PROGRAM_DIR "/tavolin", "backup", volume, image_}), 0);
        SetInventorySource([] { return std::vector<tav::VolumeEntry>{}; });
        SetDiskSurveySource([] { return std::vector<tav::ops::DiskFinding>{}; });
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener_, "Open");
    }
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        SetInventorySource(nullptr);
        SetDiskSurveySource(nullptr);
        dir_.reset();
    }
    void init() {
        opener_.urls.clear();
        window_ = std::make_unique<CMainDlg>(QDir::tempPath());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        window_->findChild<QTabWidget*>(QStringLiteral("tab_main"))->setCurrentIndex(2);
    }
    void cleanup() {
        tav::platform::SetIoFaults(nullptr);
        window_.reset();
    }

    void cancelWhileTheImageIsOpened() {
        const QStringList before = BrowseFolders();
        HoldReadsOf hold(image_);
        tav::platform::SetIoFaults(&hold);
        DialogScript none({});  // a stop is what the person asked: nothing to tell
        Browse(image_);
        // The image's first read waits: the window does not.
        QTRY_VERIFY_WITH_TIMEOUT(hold.Held(), 30000);
        QVERIFY(page()->Opening());
        QVERIFY(!Find<QPushButton>("btn_browse_restore_file")->isEnabled());
        QVERIFY(!Find<QPushButton>("btn_start_restore")->isEnabled());
        QTRY_COMPARE(Find<QLabel>("prog_text_restore")->text(), Tr("browseOpening").arg(0));
        QCOMPARE(BrowseFolders().size(), before.size() + 1);

        QTest::mouseClick(Find<QPushButton>("btn_cancel_restore"), Qt::LeftButton);
        QCOMPARE(Find<QLabel>("prog_text_restore")->text(), Tr("browseStopping"));
        QVERIFY(!Find<QPushButton>("btn_cancel_restore")->isEnabled());
        hold.Open();
        QTRY_VERIFY_WITH_TIMEOUT(!page()->Opening(), 30000);
        QApplication::processEvents();
        ExpectAtRest();
        QVERIFY2(none.Mismatch().isEmpty(), qPrintable(none.Mismatch()));
        QCOMPARE(BrowseFolders(), before);  // its folder went again
        tav::platform::SetIoFaults(nullptr);
    }

    // A file that is no image: refused with the judgement's reason.
    void aFileThatIsNoImageIsTold() {
        const std::string junk = *dir_ / "junk.tvb";
        tavtest::WriteFile(junk, std::string(64 * 1024, 'x'));
        const QStringList before = BrowseFolders();
        DialogScript script({{Tr("browseFailed").arg(QString::fromStdString(junk + " cannot be browsed: ")), "button1st"}});
        Browse(junk);
        QTRY_VERIFY2_WITH_TIMEOUT(script.Done(), qPrintable(script.Mismatch()), 30000);
        QVERIFY2(script.Mismatch().isEmpty(), qPrintable(script.Mismatch()));
        QTRY_VERIFY(!page()->Opening());
        ExpectAtRest();
        QCOMPARE(BrowseFolders(), before);
    }
};

TAV_UI_TEST(BrowseTaskTest)
#include "browse_task_test.moc"
