#include "ui/task_phase.h"

#include "log/logger.h"

namespace tav::ui {

namespace {

TaskPhase g_phase = kNoTask;
std::function<void()> g_stop;

}  // namespace

TaskPhase CurrentTaskPhase() { return g_phase; }

void SetTaskPhase(TaskPhase phase) {
    if (phase != g_phase) Log().Debug("task phase %d -> %d", g_phase, phase);
    g_phase = phase;
    if (phase == kNoTask) g_stop = nullptr;
}

void SetTaskStopper(std::function<void()> stop) { g_stop = std::move(stop); }

void StopCurrentTask() {
    if (g_stop) g_stop();
}

}  // namespace tav::ui
