/*
 * Restarts the program as root when needed. OfferElevation checks for root and for pkexec, asks
 * the person, builds the command with ElevatedCommand, runs the optional beforeLaunch hook, then
 * hands program and arguments to the given Launcher, which StartDetached implements with QProcess.
 * Each outcome is logged and shown in a message box. The returned Elevation tells the caller
 * whether to exit or to go on without root.
 */
#include "ui/elevation.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include "log/logger.h"
#include "ui/message_box.h"
#include "ui/strings.h"

#ifndef TAVOLIN_POLKIT_ACTION_FILE
#define TAVOLIN_POLKIT_ACTION_FILE ""
#endif
#ifndef TAVOLIN_INSTALLED_GUI
// With no installed path defined, `installed` is empty and the short pkexec form is never chosen.
#define TAVOLIN_INSTALLED_GUI ""
#endif

namespace tav::ui {

bool StartDetached(const QString& program, const QStringList& arguments, QString* error) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // startDetached does not wait for the child. On failure `error` must point somewhere, since it
    // is written without a check.
    if (process.startDetached()) return true;
    *error = process.errorString();
    return false;
}

QStringList ElevatedCommand(const QString& executable) {
    const QString installed = QStringLiteral(TAVOLIN_INSTALLED_GUI);
    // The short form is used only when this executable resolves to the same real file as the
    // installed one and the action file exists.
    if (!installed.isEmpty() && QFileInfo(executable).canonicalFilePath() == QFileInfo(installed).canonicalFilePath() &&
        QFileInfo::exists(QStringLiteral(TAVOLIN_POLKIT_ACTION_FILE)))
        return {QStringLiteral("pkexec"), executable};
    // pkexec clears the environment: the display goes along by name only.
    QStringList command{QStringLiteral("pkexec"), QStringLiteral("env")};
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only these five variables go along, each only when set; e.g. DISPLAY set to :0 becomes the
    // argument "DISPLAY=:0" placed before the executable.
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM"}) {
        const QString value = env.value(QLatin1String(name));
        if (!value.isEmpty()) command << QStringLiteral("%1=%2").arg(QLatin1String(name), value);
    }
    command << executable;
    return command;
}

bool PkexecInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty(); }

Elevation OfferElevation(QWidget* owner, bool isRoot, const QString& executable, const Launcher& launch,
                         const std::function<void()>& beforeLaunch) {
    if (isRoot) return Elevation::kAlreadyRoot;
    if (!PkexecInstalled()) {
        Log().Less("not root, and no pkexec on PATH to start again as root");
        MessageBox(owner, Tr("needRootNoPkexec").arg(executable), kMbOk | kMbIconExclamation);
        return Elevation::kUnavailable;
    }
    if (MessageBox(owner, Tr("needRoot"), kMbOkCancel) != kIdOk) {
        MessageBox(owner, Tr("noRootLimits"), kMbOk | kMbIconExclamation);
        return Elevation::kDeclined;
    }
    QStringList command = ElevatedCommand(executable);
    // Both forms start with pkexec, which becomes the program; the rest of the list are its
    // arguments.
    const QString program = command.takeFirst();
    // Runs before the launch so the new process can take the lock; if the launch then fails, the
    // caller must take it back.
    if (beforeLaunch) beforeLaunch();
    QString error;
    if (launch(program, command, &error)) {
        Log().Less("started again as root: %s %s", qPrintable(program), qPrintable(command.join(QLatin1Char(' '))));
        return Elevation::kRestarted;
    }
    Log().Less("could not start %s: %s", qPrintable(program), qPrintable(error));
    MessageBox(owner, Tr("elevateFailed").arg(error), kMbOk | kMbIconHand);
    return Elevation::kFailed;
}

}  // namespace tav::ui
