// Choosing a backup image file: Qt's own file dialog (it works the same
// when run through pkexec, where the desktop's portals cannot be reached).
#pragma once

#include <QString>
#include <QWidget>

namespace tav::ui {

inline constexpr const char* kImageSuffix = "tvb";

enum class ImageFileUse { kSave, kOpen };

// The file the person chooses, starting in the folder of `current` (the
// home folder when it is empty), with `suggested` as the name offered; ""
// when the dialog is cancelled. Saving asks before replacing a file.
QString ChooseImageFile(QWidget* owner, ImageFileUse use, const QString& current, const QString& suggested = {});

}  // namespace tav::ui
