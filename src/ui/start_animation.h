// The picture shown while the program starts.
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class AnimateForm;
}

namespace tav::ui {

class SDlgAnimate : public QWidget {
    Q_OBJECT
public:
    SDlgAnimate();
    ~SDlgAnimate() override;

private:
    std::unique_ptr<Ui::AnimateForm> form_;
};

}  // namespace tav::ui
