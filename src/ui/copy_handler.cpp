#include "ui/copy_handler.h"

#include "ui/find_child.h"

namespace tav::ui {

namespace {

const ProgressControls kCopyProgress = {"prog_copy",
                                        "prog_text_copy",
                                        "text_total_size_copy",
                                        "text_had_used_time_copy",
                                        "text_had_copyed_size_copy",
                                        "text_leave_time_copy"};

}  // namespace

QString VolumeChoiceText(const VolumeEntry& e) {
    const QString root = QString::fromStdString(e.rootPath);
    if (e.devicePath.empty()) return root;
    return QStringLiteral("%1  (%2)").arg(root, QString::fromStdString(e.devicePath));
}

CCopyHandler::CCopyHandler(QWidget* mainWindow)
    : TaskPage(FindChildByName<QWidget>(mainWindow, "page_copy"), "disk_list_view_copy", kCopyProgress,
               ProgressTimerIds{1, 5, 3}, false),
      source_(FindChildByName<QComboBox>(root(), "cbx_source")),
      destination_(FindChildByName<QComboBox>(root(), "cbx_destination")),
      system_(FindChildByName<QCheckBox>(root(), "check_system")),
      start_(FindChildByName<SButtonEx>(root(), "btn_start_copy")),
      cancel_(FindChildByName<SButtonEx>(root(), "btn_cancel_copy")) {
    connect(source_, &QComboBox::currentIndexChanged, this, &CCopyHandler::SourceChanged);
    Refresh();
}

void CCopyHandler::Refresh() {
    ReloadVolumes();
    const QSignalBlocker quiet(source_);
    source_->clear();
    destination_->clear();
    int systemIndex = -1;
    for (const VolumeEntry& e : volumes()) {
        if (e.rootPath.empty()) continue;
        const QString root = QString::fromStdString(e.rootPath);
        if (e.systemMark && systemIndex < 0) systemIndex = source_->count();
        source_->addItem(VolumeChoiceText(e), root);
        // The running system's volume is never offered as a destination.
        if (!e.systemMark) destination_->addItem(VolumeChoiceText(e), root);
    }
    source_->setCurrentIndex(systemIndex >= 0 ? systemIndex : (source_->count() > 0 ? 0 : -1));
    destination_->setCurrentIndex(-1);
    SourceChanged();
    EnablePage(true);
}

void CCopyHandler::EnablePage(bool enable) {
    source_->setEnabled(enable);
    destination_->setEnabled(enable);
    system_->setEnabled(enable);
    start_->setEnabled(enable);
    cancel_->setEnabled(!enable);
}

QString CCopyHandler::SourceRoot() const { return source_->currentData().toString(); }

QString CCopyHandler::DestinationRoot() const { return destination_->currentData().toString(); }

void CCopyHandler::SourceChanged() {
    system_->setChecked(false);
    const std::string root = SourceRoot().toStdString();
    for (const VolumeEntry& e : volumes()) {
        if (e.rootPath == root) {
            system_->setChecked(e.systemMark != 0);
            break;
        }
    }
}

}  // namespace tav::ui
