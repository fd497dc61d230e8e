// The dialog that ends a task: a success or a failure picture and two lines.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class ResultDialogForm;
}

namespace tav::ui {

inline constexpr const char* kSkinSuccess = "skin.success.anim";
inline constexpr const char* kSkinError = "skin.error.tip";

class SMyMessageBox : public QDialog {
    Q_OBJECT
public:
    // `skin` is kSkinSuccess or kSkinError; any other name shows no picture.
    // `detail`, when given, says below the two lines what went wrong.
    SMyMessageBox(QWidget* owner, const QString& first, const QString& second, const QString& skin,
                  const QString& detail = {});
    ~SMyMessageBox() override;
    const QString& skin() const { return skin_; }

private:
    std::unique_ptr<Ui::ResultDialogForm> form_;
    QString skin_;
};

// Shows the dialog modally until OK or close.
void ShowResult(QWidget* owner, const QString& first, const QString& second, const QString& skin,
                const QString& detail = {});
void ShowSuccess(QWidget* owner);  // "Mission completed!" / "Thank you for your use!"
// "Task failed to run!!!" / "Sorry, please try again!", and the reason when known.
void ShowFailure(QWidget* owner, const QString& reason = {});

}  // namespace tav::ui
