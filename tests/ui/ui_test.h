// Helpers for the window's tests: answering modal dialogs as a person
// would, and collecting what the window shows.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace tavuitest {

// Runs `answer` on the next modal dialog that opens (polling every 20 ms,
// giving up after `timeoutMs`); the dialog has been shown when it runs.
// Returns the timer that waits (deleting it cancels the answer).
QTimer* AnswerNextDialog(std::function<void(QDialog*)> answer, int timeoutMs = 10000);
// Clicks the push button named `name` inside the next modal dialog and
// records the texts the dialog showed into `seen` (when given).
void ClickInNextDialog(const char* name, QStringList* seen = nullptr);

// Answers the modal dialogs that open one after another, as a person
// would: each must show a text containing `contains`; `button` is clicked
// ("button1st" OK, "button2nd" Cancel, "button1th" a result's OK). A dialog
// beyond the script is recorded as unexpected and dismissed.
struct Answer {
    QString contains;
    const char* button;
    std::function<void(QDialog*)> look = {};  // runs before the click (a screenshot, say)
};
class DialogScript {
public:
    explicit DialogScript(std::vector<Answer> answers);
    ~DialogScript();
    // Every dialog has been answered.
    bool Done() const { return static_cast<size_t>(seen.size()) >= answers_.size(); }
    // Each dialog's texts, in order (unexpected ones start with "UNEXPECTED").
    QStringList seen;
    // "" when every dialog showed what was expected, else what differed.
    QString Mismatch() const;

private:
    void Arm(size_t index);
    std::vector<Answer> answers_;
    std::shared_ptr<bool> alive_;
    QPointer<QTimer> waiting_;
};

// Every text a person can see in `root` and its visible descendants:
// labels, buttons, check boxes, tab titles, header sections, cells, tool
// tips of icon-only buttons and the window title.
QStringList VisibleTexts(QWidget* root);

// The English and Chinese string tables, read from the .ts files.
struct StringTables {
    std::vector<QString> keys;
    std::vector<QString> english;
    std::vector<QString> chinese;
};
StringTables ReadStringTables();

// Where the screenshots go.
QString ScreenshotDirectory();
// What the X server shows of `window` (its frame, if it has one), saved as
// `name`.png in the screenshots folder. `settle` first lets pending events
// run; without it the picture is of this very moment (from inside a
// handler, where running other events would move the window on).
QImage Shoot(QWidget* window, const QString& name, bool settle = true);
// A picture that is not one flat colour.
bool HasContent(const QImage& image);

}  // namespace tavuitest
