// A page's progress display: the bar, its text, the four figures, the
// one-second tick and the waiting texts with their dots.
#pragma once

#include <QLabel>
#include <QObject>
#include <QProgressBar>
#include <QTimer>

#include <cstdint>
#include <functional>

#include "ops/progress.h"

namespace tav::ui {

struct ProgressControls {
    const char* bar;
    const char* barText;
    const char* total;
    const char* elapsed;
    const char* done;
    const char* remaining;
};

// The timers of a page, by the numbers the pages have always used.
struct ProgressTimerIds {
    int tick;       // the progress tick
    int diskCheck;  // the disk check's waiting text (-1: the page has none)
    int bootFix;    // the boot fix-up's waiting text (-1: none)
};

class ProgressDisplay : public QObject {
    Q_OBJECT
public:
    // `blankBeforePercent`: "42 %" rather than "42%".
    ProgressDisplay(QWidget* page, const ProgressControls& names, const ProgressTimerIds& ids, bool blankBeforePercent);

    // The one-second tick: `tick` runs on the UI thread every second from now
    // on; `startSeconds` is the start of the transfer on the monotonic clock.
    void StartTicking(std::uint32_t startSeconds, std::function<void()> tick);
    void StopTicking();
    bool Ticking() const { return tickTimer_.isActive(); }

    // One second's figures: the five texts and the bar. Also sets the dots
    // of the waiting texts back to none.
    void ShowFigures(std::uint32_t nowSeconds, std::uint64_t total, std::uint64_t done);
    void ShowFinished();  // bar full, "100%"
    void ShowReset();     // "0%", empty bar, "0 G", "0 Sec"
    void ShowText(const QString& text);  // the text over the bar

    enum class Waiting { kDiskCheck, kBootFix };
    // Every second the text over the bar says what is awaited, with one more
    // dot each time (1 to 10, then none).
    void StartWaiting(Waiting what);
    void StopWaiting();
    bool WaitingFor(Waiting what) const;
    void WaitingTick();
    int Dots() const { return dots_; }

    // Texts the display chose itself, again in the current language.
    void Retranslate();

    // The timer with one of the page's numbers, or null.
    QTimer* Timer(int id);

    QProgressBar* bar() const { return bar_; }
    QLabel* barText() const { return barText_; }

private:
    QString PercentText(int percent) const;

    QProgressBar* bar_;
    QLabel* barText_;
    QLabel* total_;
    QLabel* elapsed_;
    QLabel* done_;
    QLabel* remaining_;
    ProgressTimerIds ids_;
    bool blankBeforePercent_;
    tav::ProgressClock clock_;
    QTimer tickTimer_;
    QTimer diskCheckTimer_;
    QTimer bootFixTimer_;
    std::function<void()> tick_;
    int dots_ = 0;
    bool atRest_ = true;  // showing the texts of ShowReset
    bool rateKnown_ = false;  // the remaining time shown is a figure
    const char* waitingKey_ = nullptr;  // the waiting text shown, if any
};

}  // namespace tav::ui
