// Helpers for the window's tests: answering modal dialogs as a person
// would, and collecting what the window shows.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

namespace tavuitest {

// Runs `answer` on the next modal dialog that opens (polling every 20 ms,
// giving up after `timeoutMs`); the dialog has been shown when it runs.
void AnswerNextDialog(std::function<void(QDialog*)> answer, int timeoutMs = 10000);
// Clicks the push button named `name` inside the next modal dialog and
// records the texts the dialog showed into `seen` (when given).
void ClickInNextDialog(const char* name, QStringList* seen = nullptr);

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

}  // namespace tavuitest
