/*
 * Draws a push button whose icon and text are placed by the widget, not the style. Layout computes
 * both rectangles from the draw mode, the spacing and the current size, and paintEvent, IconRect
 * and TextRect all use it. sizeHint sums the same parts plus fixed padding. The style paints only
 * the bevel and focus frame, and the text colour follows the enabled, pressed and hover state.
 */
#include "ui/button_ex.h"

#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>
#include <array>

#include "log/logger.h"

namespace tav::ui {

namespace {

// Listed in the order of the DrawMode values, so a mode and its name share an index in both
// directions.
constexpr std::array<const char*, 5> kModeNames = {"freeDraw", "vertIconText", "vertTextIcon", "horzIconText",
                                                   "horzTextIcon"};

}  // namespace

SButtonEx::SButtonEx(QWidget* parent) : QPushButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

QString SButtonEx::drawModeName() const { return QString::fromLatin1(kModeNames[mode_]); }

// The match is exact and case-sensitive. Geometry is updated because the mode changes the size
// hint; an unknown name is logged and reported with false.
bool SButtonEx::setDrawModeName(const QString& name) {
    for (size_t i = 0; i < kModeNames.size(); ++i) {
        if (name == QLatin1String(kModeNames[i])) {
            mode_ = static_cast<DrawMode>(i);
            updateGeometry();
            update();
            return true;
        }
    }
    Log().Less("button %s: draw mode \"%s\" is not one of freeDraw, vertIconText, vertTextIcon, horzIconText, "
               "horzTextIcon; it stays %s",
               qPrintable(objectName()), qPrintable(name), kModeNames[mode_]);
    return false;
}

void SButtonEx::setSepSize(int size) {
    sep_ = size < 0 ? 0 : size;
    updateGeometry();
    update();
}

void SButtonEx::setIconPos(QPoint pos) {
    iconPos_ = pos;
    update();
}

void SButtonEx::setTextPos(QPoint pos) {
    textPos_ = pos;
    update();
}

// Spacing counts only when both icon and text are present. In the stacked modes the pair is
// centred as a block: in a 60-pixel-high button, a 24-pixel icon, a gap of 6 and 14 pixels of text
// give top = (60 - 44) / 2 = 8. In icon-first order the icon then starts at 8 and the text at 38,
// each centred across. Free draw puts both at their set positions, without centring.
void SButtonEx::Layout(QRect* iconRect, QRect* textRect) const {
    const QSize is = icon().isNull() ? QSize(0, 0) : iconSize();
    const QSize ts = text().isEmpty() ? QSize(0, 0) : fontMetrics().size(Qt::TextShowMnemonic, text());
    const int gap = (is.isEmpty() || ts.isEmpty()) ? 0 : sep_;
    const int w = width(), h = height();
    switch (mode_) {
        case kFreeDraw:
            *iconRect = QRect(iconPos_, is);
            *textRect = QRect(textPos_, ts);
            break;
        case kVertIconText:
        case kVertTextIcon: {
            const int top = (h - (is.height() + gap + ts.height())) / 2;
            const bool iconFirst = mode_ == kVertIconText;
            const int iconTop = iconFirst ? top : top + ts.height() + gap;
            const int textTop = iconFirst ? top + is.height() + gap : top;
            *iconRect = QRect((w - is.width()) / 2, iconTop, is.width(), is.height());
            *textRect = QRect((w - ts.width()) / 2, textTop, ts.width(), ts.height());
            break;
        }
        case kHorzIconText:
        case kHorzTextIcon: {
            // The horizontal case mirrors it: a 100-pixel-wide button with a 16-pixel icon, a gap
            // of 6 and 50 pixels of text gives left = 14, with the icon at 14 and the text at 36
            // when the icon comes first.
            const int left = (w - (is.width() + gap + ts.width())) / 2;
            const bool iconFirst = mode_ == kHorzIconText;
            const int iconLeft = iconFirst ? left : left + ts.width() + gap;
            const int textLeft = iconFirst ? left + is.width() + gap : left;
            *iconRect = QRect(iconLeft, (h - is.height()) / 2, is.width(), is.height());
            *textRect = QRect(textLeft, (h - ts.height()) / 2, ts.width(), ts.height());
            break;
        }
    }
}

QRect SButtonEx::IconRect() const {
    QRect icon, text;
    Layout(&icon, &text);
    return icon;
}

QRect SButtonEx::TextRect() const {
    QRect icon, text;
    Layout(&icon, &text);
    return text;
}

// Measures the content as Layout does, then adds 24 pixels across and 12 down; free draw takes the
// box bounding both set rectangles.
QSize SButtonEx::sizeHint() const {
    const QSize is = icon().isNull() ? QSize(0, 0) : iconSize();
    const QSize ts = text().isEmpty() ? QSize(0, 0) : fontMetrics().size(Qt::TextShowMnemonic, text());
    const int gap = (is.isEmpty() || ts.isEmpty()) ? 0 : sep_;
    constexpr int kPadX = 24, kPadY = 12;
    QSize content;
    switch (mode_) {
        case kFreeDraw:
            content = QRect(iconPos_, is).united(QRect(textPos_, ts)).size();
            break;
        case kVertIconText:
        case kVertTextIcon:
            content = QSize(std::max(is.width(), ts.width()), is.height() + gap + ts.height());
            break;
        case kHorzIconText:
        case kHorzTextIcon:
            content = QSize(is.width() + gap + ts.width(), std::max(is.height(), ts.height()));
            break;
    }
    return content + QSize(kPadX, kPadY);
}

// Disabled wins over pressed, and pressed wins over hover.
QColor SButtonEx::TextColour() const {
    if (!isEnabled()) return textColorDisabled_;
    if (isDown()) return textColorPushed_;
    if (underMouse()) return textColorHover_;
    return textColor_;
}

void SButtonEx::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Text and icon are removed from the option so the style draws only the bevel and does not
    // paint them a second time in its own place.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(3, 3, -3, -3);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }

    QRect iconRect, textRect;
    Layout(&iconRect, &textRect);
    // While pressed, both rectangles move right and down by the same offset, which gives the
    // pressed look without changing Layout's result.
    if (isDown() && pushOffset_ != 0) {
        iconRect.translate(pushOffset_, pushOffset_);
        textRect.translate(pushOffset_, pushOffset_);
    }
    // An empty rectangle, from a null icon or empty text, skips that part.
    if (!iconRect.isEmpty())
        icon().paint(&painter, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    if (!textRect.isEmpty()) {
        painter.setPen(TextColour());
        painter.drawText(textRect, Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }
}

}  // namespace tav::ui
