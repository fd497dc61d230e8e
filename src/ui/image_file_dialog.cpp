/*
 * Runs a non-native Qt file dialog for saving or opening an image and returns the chosen path, or
 * an empty string when cancelled.
 */
#include "ui/image_file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "ui/strings.h"

namespace tav::ui {

QString ChooseImageFile(QWidget* owner, ImageFileUse use, const QString& current, const QString& suggested) {
    const bool save = use == ImageFileUse::kSave;
    // A blank `current` starts in the home folder; otherwise the dialog starts in that path's
    // folder, e.g. "/mnt/b/x.tvb" gives "/mnt/b".
    const QString folder = current.trimmed().isEmpty() ? QDir::homePath() : QFileInfo(current.trimmed()).absolutePath();
    QFileDialog dialog(owner, save ? Tr("saveImageTitle") : Tr("openImageTitle"), folder, Tr("imageFilter"));
    dialog.setObjectName(save ? QStringLiteral("dlg_save_image") : QStringLiteral("dlg_open_image"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // A name typed without a suffix gets ".tvb" appended.
    dialog.setDefaultSuffix(QLatin1String(kImageSuffix));
    if (!suggested.isEmpty()) dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

}  // namespace tav::ui
