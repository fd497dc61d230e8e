// The string table: every text the window shows is looked up by its key in
// the current language's table.
#pragma once

#include <QString>

// Marks a string-table key written apart from its lookup (in a table of
// menu items, say), so that the check of the tables finds it.
#define TAV_KEY(key) key

namespace tav::ui {

// The text of `key` in the current language. A key missing from the table
// is logged once and shown as the English table would not: callers never
// see the bare key unless the tables are broken, which a test guards.
QString Tr(const char* key);

}  // namespace tav::ui
