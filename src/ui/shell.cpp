#include "ui/shell.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

#include "app/version.h"
#include "log/logger.h"
#include "ui/language.h"
#include "ui/message_box.h"
#include "ui/single_instance.h"
#include "ui/strings.h"

// The pictures and the style live in the program's own resources, linked
// in from a static library: they have to be named once to be kept.
static void KeepResources() { Q_INIT_RESOURCE(tavolin); }

namespace tav::ui {

void PrepareApplication() {
    KeepResources();
    QApplication::setApplicationVersion(QString::fromLatin1(tav::Version()));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFile style(QStringLiteral(":/style.qss"));
    if (style.open(QIODevice::ReadOnly)) qApp->setStyleSheet(QString::fromUtf8(style.readAll()));
    QFont font = QApplication::font();
    font.setPixelSize(14);
    QApplication::setFont(font);
    InstallLanguage(kEnglish);  // every start speaks English
}

bool EnsureSingleInstance(SingleInstance& instance) {
    if (instance.Acquire()) return true;
    Log().Less("another Tavolin holds %s", qPrintable(instance.Path()));
    MessageBox(nullptr, Tr("programRunning"), kMbOk);
    return false;
}

}  // namespace tav::ui
