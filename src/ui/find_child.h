// Controls are found by their names, as the layouts give them.
#pragma once

#include <QObject>

#include "log/logger.h"

namespace tav::ui {

// The descendant of `root` called `name`, of class T; null (and a log line)
// when there is none.
template <class T>
T* FindChildByName(const QObject* root, const char* name) {
    T* child = root == nullptr ? nullptr : root->findChild<T*>(QLatin1String(name));
    if (child == nullptr)
        Log().Less("FindChildByName2 Failed, no window of class [%s] with name of [%s] was found within [%d] levels",
                   T::staticMetaObject.className(), name, -1);
    return child;
}

}  // namespace tav::ui
