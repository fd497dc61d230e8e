// The program's message box: OK, or OK and Cancel.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class MessageBoxForm;
}

namespace tav::ui {

// The system's message-box type numbers the pages pass.
enum MessageBoxType : unsigned {
    kMbOk = 0x0,
    kMbOkCancel = 0x1,
    kMbIconHand = 0x10,
    kMbIconQuestion = 0x20,
    kMbIconExclamation = 0x30,
    kMbIconInformation = 0x40,
};
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

class SMessageBoxEx : public QDialog {
    Q_OBJECT
public:
    SMessageBoxEx(QWidget* owner, const QString& text, const QString& caption, unsigned type);
    ~SMessageBoxEx() override;

    // Shows the box modally: kIdOk for OK, kIdCancel for Cancel, Escape or
    // the window's close button.
    int Run();

protected:
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<Ui::MessageBoxForm> form_;
    QString caption_;
};

// The notice every page shows: caption "Tips" unless given, kIdOk only when
// the person pressed OK.
int MessageBox(QWidget* owner, const QString& text, unsigned type, const QString& caption = {});

}  // namespace tav::ui
