// The language the window speaks: English at every start, Chinese on request.
#pragma once

namespace tav::ui {

enum LanguageId : int { kEnglish = 100, kChinese = 101 };

// Installs the language's string table (and Qt's own texts for it); every
// window is told to translate its texts again. False when a table is
// missing from the program.
bool InstallLanguage(LanguageId id);
LanguageId CurrentLanguage();

}  // namespace tav::ui
