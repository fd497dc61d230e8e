// A push button that lays out its icon and text in one of five ways.
#pragma once

#include <QColor>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QString>

namespace tav::ui {

class SButtonEx : public QPushButton {
    Q_OBJECT
    // "freeDraw", "vertIconText", "vertTextIcon", "horzIconText" or "horzTextIcon".
    Q_PROPERTY(QString drawMode READ drawModeName WRITE setDrawModeName)
    Q_PROPERTY(int sepSize READ sepSize WRITE setSepSize)
    Q_PROPERTY(QPoint iconPos READ iconPos WRITE setIconPos)
    Q_PROPERTY(QPoint textPos READ textPos WRITE setTextPos)
    Q_PROPERTY(int pushOffset READ pushOffset WRITE setPushOffset)
    Q_PROPERTY(QColor textColor MEMBER textColor_)
    Q_PROPERTY(QColor textColorHover MEMBER textColorHover_)
    Q_PROPERTY(QColor textColorPushed MEMBER textColorPushed_)
    Q_PROPERTY(QColor textColorDisabled MEMBER textColorDisabled_)

public:
    enum DrawMode { kFreeDraw = 0, kVertIconText = 1, kVertTextIcon = 2, kHorzIconText = 3, kHorzTextIcon = 4 };

    explicit SButtonEx(QWidget* parent = nullptr);

    DrawMode drawMode() const { return mode_; }
    QString drawModeName() const;
    // False, and the mode unchanged, for a name that is none of the five.
    bool setDrawModeName(const QString& name);
    int sepSize() const { return sep_; }
    void setSepSize(int size);
    QPoint iconPos() const { return iconPos_; }
    void setIconPos(QPoint pos);
    QPoint textPos() const { return textPos_; }
    void setTextPos(QPoint pos);
    int pushOffset() const { return pushOffset_; }
    void setPushOffset(int offset) { pushOffset_ = offset; }

    // Where the icon and the text go inside the button (before the shift
    // while pressed).
    QRect IconRect() const;
    QRect TextRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Layout(QRect* icon, QRect* text) const;
    QColor TextColour() const;

    DrawMode mode_ = kHorzIconText;
    int sep_ = 6;
    QPoint iconPos_;
    QPoint textPos_;
    int pushOffset_ = 0;
    QColor textColor_ = QColor(0xff, 0xff, 0xff);
    QColor textColorHover_ = QColor(0xff, 0xff, 0xff);
    QColor textColorPushed_ = QColor(0xe9, 0xfb, 0xfc);
    QColor textColorDisabled_ = QColor(0xf4, 0xfa, 0xfb);
};

}  // namespace tav::ui
