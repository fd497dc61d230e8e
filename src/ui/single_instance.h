// One Tavolin window at a time: a lock file named after the program's
// mutex, in the runtime directory.
#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace tav::ui {

inline constexpr const char* kInstanceLockName = "orbelane_mutex_name_190102_1633";

class SingleInstance {
public:
    // `directory` empty: the runtime directory (none when it is not safe:
    // see platform::RuntimeDirectory, and Acquire always succeeds).
    explicit SingleInstance(const QString& directory = {});
    // False when another running Tavolin holds the lock. A lock left by a
    // program that died is taken over.
    bool Acquire();
    void Release();
    QString Path() const { return path_; }

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};

}  // namespace tav::ui
