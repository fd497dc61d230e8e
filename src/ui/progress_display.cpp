/*
 * Drives one page's progress widgets. It looks up the bar, the bar's text label and four figure
 * labels by name on the page, and owns three one-second timers. It fills the labels from the
 * transfer's figures, from reset texts, or from a waiting text with cycling dots. Ticking and
 * waiting run apart: StartTicking gives the tick timer a callback, while the two waiting timers
 * only advance the dots and redraw through Retranslate. The atRest_, rateKnown_ and waitingKey_
 * flags record which texts the display chose itself, so Retranslate redoes only those in a new
 * language.
 */
#include "ui/progress_display.h"

#include "ui/find_child.h"
#include "ui/strings.h"

namespace tav::ui {

// Parented to the page, so the page deletes it. A control the page lacks stays null, and every
// setter below checks for that.
ProgressDisplay::ProgressDisplay(QWidget* page, const ProgressControls& names, const ProgressTimerIds& ids,
                                 bool blankBeforePercent)
    : QObject(page),
      bar_(FindChildByName<QProgressBar>(page, names.bar)),
      barText_(FindChildByName<QLabel>(page, names.barText)),
      total_(FindChildByName<QLabel>(page, names.total)),
      elapsed_(FindChildByName<QLabel>(page, names.elapsed)),
      done_(FindChildByName<QLabel>(page, names.done)),
      remaining_(FindChildByName<QLabel>(page, names.remaining)),
      ids_(ids),
      blankBeforePercent_(blankBeforePercent) {
    // All three timers fire every second. Each is named after the page's number for it; a tick id
    // of 2 gives "timer_2".
    for (auto [timer, id] : {std::pair{&tickTimer_, ids.tick}, std::pair{&diskCheckTimer_, ids.diskCheck},
                             std::pair{&bootFixTimer_, ids.bootFix}}) {
        timer->setInterval(1000);
        timer->setObjectName(QStringLiteral("timer_%1").arg(id));
    }
    connect(&tickTimer_, &QTimer::timeout, this, [this] {
        // Guarded because calling an empty std::function throws.
        if (tick_) tick_();
    });
    connect(&diskCheckTimer_, &QTimer::timeout, this, &ProgressDisplay::WaitingTick);
    connect(&bootFixTimer_, &QTimer::timeout, this, &ProgressDisplay::WaitingTick);
    if (barText_ != nullptr) barText_->setProperty("progressText", true);
    // Every label starts at its reset text, with atRest_ true.
    ShowReset();
}

QString ProgressDisplay::PercentText(int percent) const {
    return blankBeforePercent_ ? QStringLiteral("%1 %").arg(percent) : QStringLiteral("%1%").arg(percent);
}

void ProgressDisplay::StartTicking(std::uint32_t startSeconds, std::function<void()> tick) {
    // A fresh clock for each transfer keeps an earlier rate from carrying over. Starting a running
    // QTimer restarts its second.
    clock_ = tav::ProgressClock{};
    clock_.startSeconds = startSeconds;
    tick_ = std::move(tick);
    tickTimer_.start();
}

void ProgressDisplay::StopTicking() { tickTimer_.stop(); }

void ProgressDisplay::ShowFigures(std::uint32_t nowSeconds, std::uint64_t total, std::uint64_t done) {
    // Figures replace any waiting text. With waitingKey_ cleared, a waiting timer that still runs
    // only counts dots and draws nothing.
    dots_ = 0;
    atRest_ = false;
    waitingKey_ = nullptr;
    const tav::ProgressFigures f = tav::ProgressTick(clock_, total, done, nowSeconds);
    const int percent = f.percent;
    if (elapsed_) elapsed_->setText(QString::fromStdString(f.elapsed));
    // No figure until a rate is known: one worked out from none would be
    // "0 Sec" or hours that mean nothing.
    rateKnown_ = !f.remaining.empty();
    if (remaining_) remaining_->setText(rateKnown_ ? QString::fromStdString(f.remaining) : Tr("remainingUnknown"));
    if (done_) done_->setText(QString::fromStdString(f.copied));
    if (total_) total_->setText(QString::fromStdString(f.total));
    if (barText_) {
        barText_->setText(PercentText(percent));
        // repaint draws at once instead of waiting for the event loop.
        barText_->repaint();
    }
    if (bar_) bar_->setValue(percent);
}

void ProgressDisplay::ShowFinished() {
    if (bar_) bar_->setValue(100);
    if (barText_) barText_->setText(QStringLiteral("100%"));
}

void ProgressDisplay::ShowReset() {
    if (barText_) barText_->setText(QStringLiteral("0%"));
    if (bar_) bar_->setValue(0);
    if (total_) total_->setText(QStringLiteral("0 G"));
    if (done_) done_->setText(QStringLiteral("0 G"));
    if (elapsed_) elapsed_->setText(Tr("zeroSeconds"));
    if (remaining_) remaining_->setText(Tr("zeroSeconds"));
    atRest_ = true;
}

void ProgressDisplay::Retranslate() {
    // At rest, both times show the reset text in the new language. While figures are shown, only
    // the "unknown" remaining text is the display's own.
    if (atRest_) {
        if (elapsed_) elapsed_->setText(Tr("zeroSeconds"));
        if (remaining_) remaining_->setText(Tr("zeroSeconds"));
    } else if (!rateKnown_ && remaining_) {
        remaining_->setText(Tr("remainingUnknown"));
    }
    // Redraws the waiting text with the current dot count, so a language change keeps the dots.
    if (waitingKey_ != nullptr) ShowText(Tr(waitingKey_) + QString(dots_, QLatin1Char('.')));
}

void ProgressDisplay::ShowText(const QString& text) {
    if (barText_ == nullptr) return;
    barText_->setText(text);
    barText_->repaint();
}

void ProgressDisplay::StartWaiting(Waiting what) {
    // Stopping first leaves only one waiting timer running, and drops any earlier key.
    StopWaiting();
    waitingKey_ = what == Waiting::kDiskCheck ? TAV_KEY("waitingchkdsk") : TAV_KEY("waitingCopyBCD");
    (what == Waiting::kDiskCheck ? diskCheckTimer_ : bootFixTimer_).start();
    dots_ = 0;
    Retranslate();  // the text at once, its dots with the seconds
}

void ProgressDisplay::StopWaiting() {
    waitingKey_ = nullptr;
    diskCheckTimer_.stop();
    bootFixTimer_.stop();
}

bool ProgressDisplay::WaitingFor(Waiting what) const {
    return (what == Waiting::kDiskCheck ? diskCheckTimer_ : bootFixTimer_).isActive();
}

void ProgressDisplay::WaitingTick() {
    // Counts 1 to 10, then wraps: after 10 the next tick gives 0.
    dots_ = dots_ + 1 > 10 ? 0 : dots_ + 1;
    Retranslate();
}

QTimer* ProgressDisplay::Timer(int id) {
    if (id == ids_.tick) return &tickTimer_;
    // A negative id never matches the waiting timers, so a page's -1 for "none" does not find
    // them.
    if (id >= 0 && id == ids_.diskCheck) return &diskCheckTimer_;
    if (id >= 0 && id == ids_.bootFix) return &bootFixTimer_;
    return nullptr;
}

}  // namespace tav::ui
