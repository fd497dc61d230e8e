#include "ui/single_instance.h"

#include "platform/paths.h"

namespace tav::ui {

SingleInstance::SingleInstance(const QString& directory) {
    const QString dir = directory.isEmpty() ? QString::fromStdString(platform::RuntimeDirectory()) : directory;
    path_ = dir + QLatin1Char('/') + QLatin1String(kInstanceLockName) + QStringLiteral(".lock");
}

bool SingleInstance::Acquire() {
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
