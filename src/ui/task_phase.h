// What the program is busy with: one task at a time across the three pages.
#pragma once

#include <functional>

namespace tav::ui {

enum TaskPhase : int {
    kNoTask = 0,
    kCopyRunning = 1,
    kBackupRunning = 2,
    kRestoreRunning = 3,
    kDiskCheckRunning = 4,  // after a copy or restore
    kBootFixRunning = 5,    // after a copy or restore
};

// Read and written on the UI thread only.
TaskPhase CurrentTaskPhase();
void SetTaskPhase(TaskPhase phase);

// Told of every change of phase, after what the page shows for it (for
// tests that look at the window at each phase).
void SetTaskPhaseObserver(std::function<void(TaskPhase)> observer);

// The page running a task says how to stop it; closing the window calls it.
void SetTaskStopper(std::function<void()> stop);
void StopCurrentTask();

}  // namespace tav::ui
