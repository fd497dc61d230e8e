/*
 * Looks keys up with qtTrId; a text equal to its key counts as missing and is logged once per key,
 * kept in a static set.
 */
#include "ui/strings.h"

#include <QSet>

#include "log/logger.h"

namespace tav::ui {

QString Tr(const char* key) {
    const QString text = qtTrId(key);
    if (text == QLatin1String(key)) {
        static QSet<QString> reported;
        if (!reported.contains(text)) {
            reported.insert(text);
            Log().Less("string table: no text for the key \"%s\"", key);
        }
    }
    return text;
}

}  // namespace tav::ui
