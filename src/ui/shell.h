// Starting the application: style, string table, one running copy, root.
#pragma once

#include <QString>

namespace tav::ui {

class SingleInstance;

// The look and the English string table; run once after QApplication.
void PrepareApplication();

// True when this is the only running Tavolin; otherwise shows "Program is
// running." and returns false.
bool EnsureSingleInstance(SingleInstance& instance);

}  // namespace tav::ui
