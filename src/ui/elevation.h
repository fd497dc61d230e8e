// Raw disks need root. Started without it, the program says so and offers
// to start again through pkexec, or, where pkexec is not installed, says
// how to start it as root.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace tav::ui {

// Starts a program detached; false with the reason when it could not.
using Launcher = std::function<bool(const QString& program, const QStringList& arguments, QString* error)>;
bool StartDetached(const QString& program, const QStringList& arguments, QString* error);

// What to run to start `executable` again as root: pkexec on the program
// itself when the installed polkit action covers it (the action keeps the
// display), else pkexec on env with the display handed over.
QStringList ElevatedCommand(const QString& executable);

enum class Elevation {
    kAlreadyRoot,  // nothing asked
    kRestarted,    // started again through pkexec: this process should end
    kDeclined,     // goes on without root (told what that means)
    kFailed,       // pkexec could not start (told why); goes on without root
    kUnavailable,  // no pkexec on PATH: told how to start as root; goes on without root
};

// True when pkexec is found on PATH.
bool PkexecInstalled();

// Asks, when not root and pkexec is installed, whether to start again as
// root. `beforeLaunch` runs just before the new process starts (to give up
// the instance lock).
Elevation OfferElevation(QWidget* owner, bool isRoot, const QString& executable, const Launcher& launch,
                         const std::function<void()>& beforeLaunch);

}  // namespace tav::ui
