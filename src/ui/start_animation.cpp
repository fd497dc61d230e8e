/*
 * A frameless, fixed-size tool window showing the start-up picture from its designer form.
 */
#include "ui/start_animation.h"

#include "ui_dlg_animate.h"

namespace tav::ui {

SDlgAnimate::SDlgAnimate() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), form_(std::make_unique<Ui::AnimateForm>()) {
    form_->setupUi(this);
    setFixedSize(750, 600);
}

SDlgAnimate::~SDlgAnimate() = default;

}  // namespace tav::ui
