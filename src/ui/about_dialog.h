// The about box.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class AboutForm;
}

namespace tav::ui {

class SDlgAbout : public QDialog {
    Q_OBJECT
public:
    explicit SDlgAbout(QWidget* owner);
    ~SDlgAbout() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // Sets the version text and the home link, at construction and on each language change.
    void Fill();
    // The generated form, owned and deleted with the dialog.
    std::unique_ptr<Ui::AboutForm> form_;
};

}  // namespace tav::ui
