#include "ui/single_instance.h"

#include "log/logger.h"
#include "platform/paths.h"

namespace tav::ui {

SingleInstance::SingleInstance(const QString& directory) {
    const QString dir = directory.isEmpty() ? QString::fromStdString(platform::RuntimeDirectory()) : directory;
    if (!dir.isEmpty()) path_ = dir + QLatin1Char('/') + QLatin1String(kInstanceLockName) + QStringLiteral(".lock");
}

bool SingleInstance::Acquire() {
    if (path_.isEmpty()) {
        // No folder of this user's own to hold it: a lock anywhere else
        // could be a link someone laid. Without root a second window can
        // do no harm; root always has its folder.
        Log().Less("no runtime folder of this user's own: the window runs without its instance lock");
        return true;
    }
    if (lock_ && lock_->isLocked()) return true;
    lock_ = std::make_unique<QLockFile>(path_);
    // Held for the life of the process, never stale while we run.
    lock_->setStaleLockTime(0);
    return lock_->tryLock(0);
}

void SingleInstance::Release() {
    if (lock_) lock_->unlock();
    lock_.reset();
}

}  // namespace tav::ui
