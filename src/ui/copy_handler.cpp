#include "ui/copy_handler.h"

#include "log/logger.h"
#include "ui/bitlocker_key_dialog.h"
#include "ops/copy_operation.h"
#include "ops/volume_listing.h"
#include "ui/find_child.h"
#include "ui/result_dialog.h"
#include "ui/strings.h"

namespace tav::ui {

namespace {

const ProgressControls kCopyProgress = {"prog_copy",
                                        "prog_text_copy",
                                        "text_total_size_copy",
                                        "text_had_used_time_copy",
                                        "text_had_copyed_size_copy",
                                        "text_leave_time_copy"};

// The device an item of the choice lists stands for.
constexpr int kDeviceRole = Qt::UserRole + 1;

}  // namespace

QString VolumeChoiceText(const VolumeEntry& e) {
    const QString root = QString::fromStdString(e.rootPath);
    // A BitLocker volume says so, and whether it is locked.
    const QString bitLocker = e.bitLocker == BitLockerLock::kLocked     ? QStringLiteral("  ") + Tr("bitlockerLocked")
                              : e.bitLocker == BitLockerLock::kUnlocked ? QStringLiteral("  ") + Tr("bitlockerUnlocked")
                                                                        : QString();
    if (e.devicePath.empty()) return root + bitLocker;
    return QStringLiteral("%1  (%2)").arg(root, QString::fromStdString(e.devicePath)) + bitLocker;
}

CCopyHandler::CCopyHandler(QWidget* mainWindow, const std::vector<VolumeEntry>& entries)
    : TaskPage(FindChildByName<QWidget>(mainWindow, "page_copy"), "disk_list_view_copy", kCopyProgress,
               ProgressTimerIds{1, 5, 3}, false),
      source_(FindChildByName<QComboBox>(root(), "cbx_source")),
      destination_(FindChildByName<QComboBox>(root(), "cbx_destination")),
      system_(FindChildByName<QCheckBox>(root(), "check_system")),
      start_(FindChildByName<SButtonEx>(root(), "btn_start_copy")),
      cancel_(FindChildByName<SButtonEx>(root(), "btn_cancel_copy")) {
    connect(source_, &QComboBox::currentIndexChanged, this, &CCopyHandler::SourceChanged);
    connect(start_, &QPushButton::clicked, this, &CCopyHandler::Start);
    connect(cancel_, &QPushButton::clicked, this, &TaskPage::Cancel);
    Fill(entries);
}

void CCopyHandler::Fill(std::vector<VolumeEntry> entries) {
    SetVolumes(std::move(entries));
    const QSignalBlocker quiet(source_);
    source_->clear();
    destination_->clear();
    int systemIndex = -1;
    for (const VolumeEntry& e : volumes()) {
        if (e.rootPath.empty()) continue;
        const QString root = QString::fromStdString(e.rootPath);
        if (e.systemMark && e.fileSystemName == "NTFS" && systemIndex < 0) systemIndex = source_->count();
        const QString device = QString::fromStdString(e.devicePath);
        source_->addItem(VolumeChoiceText(e), root);
        source_->setItemData(source_->count() - 1, device, kDeviceRole);
        // The running system's volume is never offered as a destination.
        if (!e.systemMark) {
            destination_->addItem(VolumeChoiceText(e), root);
            destination_->setItemData(destination_->count() - 1, device, kDeviceRole);
        }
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

std::vector<std::string> CCopyHandler::ChosenDevices() const {
    return {source_->currentData(kDeviceRole).toString().toStdString(),
            destination_->currentData(kDeviceRole).toString().toStdString()};
}

void CCopyHandler::ChooseDevices(const std::vector<std::string>& devices) {
    if (devices.size() != 2) return;
    for (auto [box, device] : {std::pair{source_, devices[0]}, std::pair{destination_, devices[1]}}) {
        const int index = device.empty() ? -1 : box->findData(QString::fromStdString(device), kDeviceRole);
        if (index >= 0) box->setCurrentIndex(index);
    }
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

void CCopyHandler::Start() {
    if (CurrentTaskPhase() != kNoTask) return Notice(Tr("copyThreadIsRunning"));
    const QString sourceRoot = SourceRoot();
    if (sourceRoot.isEmpty()) return Notice(Tr("choosesource"));
    const QString destinationRoot = DestinationRoot();
    if (destinationRoot.isEmpty()) return Notice(Tr("choosedestance"));
    if (sourceRoot == destinationRoot) return Notice(Tr("destEqualSour"));
    // The choices name devices: they are looked up by the device they were
    // made for, which a fresh inventory must still list the same way.
    const std::string sourceDevice = source_->currentData(kDeviceRole).toString().toStdString();
    const std::string destinationDevice = destination_->currentData(kDeviceRole).toString().toStdString();
    if (!InventoryUnchanged({sourceDevice, destinationDevice})) return;

    const VolumeEntry* s = FindDevice(sourceDevice);
    system_->setChecked(s != nullptr && HoldsWindows(*s));
    const VolumeEntry* d = FindDevice(destinationDevice);
    if (d == nullptr) return Notice(Tr("getpartitionerror"));
    const VolumeEntry destination = *d;
    if (CannotStartFrom(destination)) {
        if (!Ask(Tr("cannotAsSystem"))) return;
        system_->setChecked(false);  // goes on as a copy of data
    }
    bool makeEsp = false;
    if (system_->isChecked()) {
        for (const VolumeEntry& e : volumes()) {
            if (!e.systemMark) continue;
            if (e.diskNumber == destination.diskNumber) return Notice(Tr("copySysCanNotCurSysDisk"));
            break;
        }
        if (destination.partitionStyle == kStyleGpt && IsWindows7Client()) return Notice(Tr("win7x86CanNotGPT"));
        if (destination.partitionStyle == kStyleGpt && destination.gptFatMark != 1) {
            // The EFI system partition is split off the destination by the
            // copy itself, after its checks and before it formats.
            if (!Ask(Tr("GPTsplitFAT"))) return;
            makeEsp = true;
        }
    }
    s = FindDevice(sourceDevice);
    if (s == nullptr) return Notice(Tr("getpartitionerror"));
    const VolumeEntry source = *s;
    ops::CopyRequest request;
    const auto check = [&source](const ops::SourceKey& k, std::string* why) {
        return UnlockCheck(source.devicePath, k, why);
    };
    if (!KeyOrRaw(window(), source, check, &request.key, &request.raw)) return;
    if (!Ask(Tr("confirmcopy").arg(VolumeName(source), VolumeName(destination)) + QLatin1Char('\n') +
             Tr("noticeFormatDisk").arg(VolumeName(destination)) + NotEncryptedLine(source, request.raw)))
        return;
    const bool bitLocker = source.bitLocker != BitLockerLock::kNotBitLocker;
    if (source.bytesPerCluster == 0 && !bitLocker && !Ask(Tr("getpartitionerror"))) return;

    request.source = source.devicePath;
    request.destination = destination.devicePath;
    request.bootFix = system_->isChecked();
    request.makeEsp = makeEsp;
    request.formatAgainOnFailure = true;
    Log().Less("Start copy!");
    RunForceable(
        [request](bool force) mutable {
            request.force = force;
            return ops::MakeCopy(request);
        },
        kCopyRunning, request.bootFix);
}

void CCopyHandler::OperationEnded(const PageTask& task) {
    if (!task.Result().Succeeded()) return ShowFailureOf(task);
    progress().ShowText(Tr(RepairsBoot() ? TAV_KEY("copySystemSuccess") : TAV_KEY("copyPartitionSuccess")));
    EnablePage(true);
    ShowSuccess(window());
}

}  // namespace tav::ui
