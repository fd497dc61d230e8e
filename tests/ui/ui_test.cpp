/*
 * Implements the window tests' helpers: answering modal dialogs by polling the active modal widget
 * on a timer, a script that answers a run of dialogs in order and records what each showed,
 * collecting every visible text of a widget tree, reading the .ts string tables, taking
 * screenshots, and a name-to-factory registry of test classes. A DialogScript must exist before
 * the action that opens its first dialog, because its constructor arms the first wait.
 */
#include "ui/ui_test.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QXmlStreamReader>

#include <memory>

namespace tavuitest {

// The timer is parented to qApp so it outlives the caller; `waited` counts 20 ms ticks, so the
// default 10000 ms is 500 polls, after which the timer deletes itself without calling `answer`. It
// stops before `answer` runs, so a tick during a nested event loop in `answer` cannot answer the
// same dialog twice.
QTimer* AnswerNextDialog(std::function<void(QDialog*)> answer, int timeoutMs) {
    auto* timer = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, answer, timeoutMs] {
        *waited += 20;
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            answer(dialog);
            return;
        }
        if (*waited >= timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return timer;
}

// Without the named button the dialog is rejected, so it still closes and the test does not hang
// on it.
void ClickInNextDialog(const char* name, QStringList* seen) {
    AnswerNextDialog([name, seen](QDialog* dialog) {
        if (seen != nullptr) *seen << dialog->objectName() << VisibleTexts(dialog);
        auto* button = dialog->findChild<QAbstractButton*>(QLatin1String(name));
        if (button != nullptr) button->click();
        else dialog->reject();
    });
}

DialogScript::DialogScript(std::vector<Answer> answers)
    : answers_(std::move(answers)), alive_(std::make_shared<bool>(true)) {
    Arm(0);
}

// Clearing `alive` makes a callback still pending reject its dialog instead of touching this
// object; deleting through the QPointer is a no-op when the timer is already gone.
DialogScript::~DialogScript() {
    *alive_ = false;
    delete waiting_.data();
}

// Each call waits for the dialog at `index` only, and re-arms for index + 1 from inside its
// callback.
void DialogScript::Arm(size_t index) {
    std::shared_ptr<bool> alive = alive_;
    waiting_ = AnswerNextDialog(
        [this, alive, index](QDialog* dialog) {
            if (!*alive) {
                dialog->reject();
                return;
            }
            QStringList texts;
            // The label names the program's message dialogs use; non-empty texts are joined with
            // '|', so `contains` may match across them.
            for (const char* name : {"msgtext", "first_msgtext", "second_msgtext", "detail_msgtext"})
                if (auto* label = dialog->findChild<QLabel*>(QLatin1String(name)); label && !label->text().isEmpty())
                    texts << label->text();
            const QString text = texts.join(QLatin1Char('|'));
            // Dialogs beyond the script are recorded and dismissed, and waiting goes on for more;
            // their wait is 600000 ms against 30000 for scripted ones.
            if (index >= answers_.size()) {
                seen << QStringLiteral("UNEXPECTED ") + text;
                Arm(index + 1);
                dialog->reject();
                return;
            }
            seen << text;
            if (answers_[index].look) answers_[index].look(dialog);
            // The next answer waits for the next dialog, armed once this one is gone.
            Arm(index + 1);
            if (auto* button = dialog->findChild<QAbstractButton*>(QLatin1String(answers_[index].button)))
                button->click();
            else dialog->reject();
        },
        index >= answers_.size() ? 600000 : 30000);
}

// Returns the first unexpected entry as recorded, or the first text lacking its `contains`; two
// answers but one seen gives "only 1 of 2 dialogs appeared"; empty means all matched.
QString DialogScript::Mismatch() const {
    for (int i = 0; i < seen.size(); ++i) {
        if (i >= static_cast<int>(answers_.size())) return seen[i];
        if (!seen[i].contains(answers_[i].contains))
            return QStringLiteral("dialog %1 showed \"%2\", not \"%3\"").arg(i).arg(seen[i], answers_[i].contains);
    }
    if (seen.size() < static_cast<int>(answers_.size()))
        return QStringLiteral("only %1 of %2 dialogs appeared").arg(seen.size()).arg(answers_.size());
    return {};
}

// The root is put first and kept even when hidden; other widgets count only when visible relative
// to root's window. Header views are skipped because they share their view's model, which would
// list every cell twice. Blank texts are dropped.
QStringList VisibleTexts(QWidget* root) {
    QStringList texts;
    auto add = [&texts](const QString& t) {
        if (!t.trimmed().isEmpty()) texts << t;
    };
    if (root->isWindow()) add(root->windowTitle());
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(root->window()) && w != root) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            add(button->text());
            if (button->text().isEmpty()) add(button->toolTip());
        }
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i) add(tabs->tabText(i));
        if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model() && !qobject_cast<QHeaderView*>(w)) {
            const QAbstractItemModel* model = view->model();
            for (int c = 0; c < model->columnCount(); ++c) add(model->headerData(c, Qt::Horizontal).toString());
            for (int r = 0; r < model->rowCount(); ++r)
                for (int c = 0; c < model->columnCount(); ++c) add(model->index(r, c).data().toString());
        }
    }
    return texts;
}

// Keys come from the English file only, and translations are pushed in file order, so the three
// vectors line up by index only if both files list the same messages in the same order. A file
// that cannot be opened is skipped and its vector stays empty.
StringTables ReadStringTables() {
    StringTables tables;
    for (const char* name : {"tavolin_en.ts", "tavolin_zh_CN.ts"}) {
        QFile file(QStringLiteral(TAVOLIN_RES_DIR "/i18n/") + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const bool english = QLatin1String(name) == QLatin1String("tavolin_en.ts");
        QXmlStreamReader xml(&file);
        QString id;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement()) continue;
            if (xml.name() == QLatin1String("message")) {
                id = xml.attributes().value(QLatin1String("id")).toString();
                if (english) tables.keys.push_back(id);
            } else if (xml.name() == QLatin1String("translation")) {
                (english ? tables.english : tables.chinese).push_back(xml.readElementText());
            }
        }
    }
    return tables;
}

QImage Shoot(QWidget* window, const QString& name, bool settle) {
    if (settle) QApplication::processEvents();
    QScreen* screen = window->screen();
    const QRect r = window->frameGeometry();
    // Grabs the screen area under the window's frame, so whatever covers the window appears in the
    // picture too; a failed save is not reported.
    const QPixmap shot = screen->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    shot.save(ScreenshotDirectory() + QLatin1Char('/') + name + QStringLiteral(".png"));
    return shot.toImage();
}

// Samples every 7th pixel in each direction: a 700×700 image gives 10000 samples, and more than 50
// must differ from the top-left pixel. Images under 50 pixels wide never count.
bool HasContent(const QImage& image) {
    if (image.isNull() || image.width() < 50) return false;
    const QRgb first = image.pixel(0, 0);
    int different = 0;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            if (image.pixel(x, y) != first) ++different;
    return different > 50;
}

QString ScreenshotDirectory() {
    const QString dir = QStringLiteral(TAVOLIN_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

}  // namespace tavuitest

#include "ui/ui_test_classes.h"

namespace tavuitest {

// A function-local static is built on first use, so Registration objects in other files can add to
// it whatever their initialization order.
std::map<std::string, TestFactory>& Registry() {
    static std::map<std::string, TestFactory> registry;
    return registry;
}

// An unknown name gives nullptr, which main reports as "no test class".
std::unique_ptr<QObject> MakeTest(const std::string& name) {
    auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : it->second();
}

}  // namespace tavuitest
