// "Network share…" beside the image path of the backup and restore pages:
// asks for the share's address, a user and a password, mounts the share,
// and gives the folder it is mounted on, where the file chooser then opens.
#pragma once

#include <QString>
#include <QWidget>

namespace tav::ui {

// The folder the share is mounted on; "" when the person cancelled or the
// share could not be mounted (then they were told why).
QString MountShareAsked(QWidget* owner);

}  // namespace tav::ui
