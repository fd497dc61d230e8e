// tavolin-gui: the application window.
#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/version.h"
#include "log/logger.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "ui/elevation.h"
#include "ui/main_window.h"
#include "ui/shell.h"
#include "ui/single_instance.h"
#include "ui/start_animation.h"

namespace {

// Puts the window's centre on the centre of the primary screen's available area; without a primary
// screen the window stays where it is.
void Centre(QWidget& window) {
    if (const QScreen* screen = QApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing opened from here on may take the number of a closed standard stream.
    if (!tav::platform::SecureStandardStreams()) return 1;
    // Answered before Qt starts: no display is needed for these.
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        // Answered with printf before QApplication exists, so neither answer needs a display or
        // the single-instance lock.
        std::printf("tavolin-gui %s\n", tav::Version());
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: tavolin-gui [--version | --help]\n"
                    "The application window of Tavolin: copy, back up and restore NTFS partitions\n"
                    "and whole disks. Started without root, it offers to start again through\n"
                    "pkexec. The command line is tavolin(1).\n");
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavolin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavolin"));
    QApplication::setDesktopFileName(QStringLiteral("tavolin-gui"));

    tav::Log().Configure(tav::Logger::kDefaultKeep, tav::Logger::kDefaultLimit,
                         tav::platform::LogDirectory() + "/" + tav::Logger::kFileName);
    tav::ui::PrepareApplication();

    tav::ui::SingleInstance instance;
    // A second running instance makes this one exit with 1.
    if (!tav::ui::EnsureSingleInstance(instance)) return 1;

    const QString executable = QApplication::applicationFilePath();
    const tav::ui::Elevation elevation = tav::ui::OfferElevation(
        nullptr, tav::platform::IsRootUser(), executable, tav::ui::StartDetached, [&instance] { instance.Release(); });
    // The root instance now runs on its own; this one leaves with 0.
    if (elevation == tav::ui::Elevation::kRestarted) return 0;
    // A failed launch has already released the lock, so it is taken again, and losing it to
    // another instance ends this one. Declined and unavailable never reach the launch, so they
    // still hold it.
    if (elevation == tav::ui::Elevation::kFailed && !tav::ui::EnsureSingleInstance(instance)) return 1;

    tav::ui::CMainDlg window(QString::fromStdString(tav::platform::ExecutableDir()));
    Centre(window);
    std::unique_ptr<tav::ui::SDlgAnimate> animation;
    // From boot media there is no start picture, but the window still appears only when the timer
    // fires.
    if (!window.bootMediaMode()) {
        animation = std::make_unique<tav::ui::SDlgAnimate>();
        Centre(*animation);
        animation->show();
    }
    // The start picture stays about two seconds, then the window takes its place.
    QTimer::singleShot(2200, &window, [&window, &animation] {
        animation.reset();
        window.show();
        window.activateWindow();
        window.raise();
    });
    return app.exec();
}
