/*
 * Keeps the process's translators: one for the program's own table and, for Chinese, one for Qt's
 * texts. Both are owned by file-scope pointers so they stay alive while installed. Installing a
 * language swaps them and records the current id.
 */
#include "ui/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

#include "log/logger.h"

namespace tav::ui {

namespace {

LanguageId g_current = kEnglish;
std::unique_ptr<QTranslator> g_ours;
std::unique_ptr<QTranslator> g_qts;

}  // namespace

bool InstallLanguage(LanguageId id) {
    const bool chinese = id == kChinese;
    auto ours = std::make_unique<QTranslator>();
    const QString table = chinese ? QStringLiteral(":/i18n/tavolin_zh_CN.qm") : QStringLiteral(":/i18n/tavolin_en.qm");
    // The new table is loaded before the old ones are removed, so a missing table leaves the
    // current language in place.
    if (!ours->load(table)) {
        Log().Less("language %d: the string table %s is missing", id, qPrintable(table));
        return false;
    }
    if (g_ours) QCoreApplication::removeTranslator(g_ours.get());
    if (g_qts) QCoreApplication::removeTranslator(g_qts.get());
    g_qts.reset();
    // Qt's table is optional: if it fails to load, only the program's own texts change.
    if (chinese) {
        // Qt's own texts (file dialogs, context menus) in the same language.
        auto qts = std::make_unique<QTranslator>();
        if (qts->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(qts.get());
            g_qts = std::move(qts);
        }
    }
    QCoreApplication::installTranslator(ours.get());
    g_ours = std::move(ours);
    // Any id other than kChinese is recorded as English.
    g_current = chinese ? kChinese : kEnglish;
    return true;
}

LanguageId CurrentLanguage() { return g_current; }

}  // namespace tav::ui
