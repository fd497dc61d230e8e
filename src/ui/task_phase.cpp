/*
 * Holds the single current task phase, plus stop and observer callbacks, in file-scope state;
 * setting the phase notifies the observer only on a real change, and returning to kNoTask drops
 * the stopper.
 */
#include "ui/task_phase.h"

#include "log/logger.h"

namespace tav::ui {

namespace {

TaskPhase g_phase = kNoTask;
std::function<void()> g_stop;
std::function<void(TaskPhase)> g_observer;

}  // namespace

TaskPhase CurrentTaskPhase() { return g_phase; }

void SetTaskPhase(TaskPhase phase) {
    if (phase != g_phase) Log().Debug("task phase %d -> %d", g_phase, phase);
    // Compared before the assignment below, after which the two would always be equal.
    const bool changed = phase != g_phase;
    g_phase = phase;
    // With the stopper cleared, StopCurrentTask does nothing until the next page registers one.
    if (phase == kNoTask) g_stop = nullptr;
    if (changed && g_observer) g_observer(phase);
}

void SetTaskPhaseObserver(std::function<void(TaskPhase)> observer) { g_observer = std::move(observer); }

void SetTaskStopper(std::function<void()> stop) { g_stop = std::move(stop); }

void StopCurrentTask() {
    if (g_stop) g_stop();
}

}  // namespace tav::ui
