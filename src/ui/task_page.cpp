#include "ui/task_page.h"

#include <QElapsedTimer>

#include "log/logger.h"
#include "ui/find_child.h"

namespace tav::ui {

namespace {

InventorySource& Source() {
    static InventorySource source = [] { return RefreshInventory(); };
    return source;
}

}  // namespace

void SetInventorySource(InventorySource source) { Source() = source ? std::move(source) : [] { return RefreshInventory(); }; }

std::vector<VolumeEntry> TakeInventory() {
    QElapsedTimer timer;
    timer.start();
    std::vector<VolumeEntry> volumes = Source()();
    Log().Debug("inventory: %zu volumes in %lld ms", volumes.size(), static_cast<long long>(timer.elapsed()));
    return volumes;
}

TaskPage::TaskPage(QWidget* root, const char* listName, const ProgressControls& controls,
                   const ProgressTimerIds& timers, bool blankBeforePercent)
    : QObject(root),
      root_(root),
      list_(FindChildByName<QTableView>(root, listName)),
      progress_(root, controls, timers, blankBeforePercent) {}

void TaskPage::ReloadVolumes() {
    volumes_ = TakeInventory();
    AttachPartitionList(list_, volumes_);
}

void TaskPage::OnNotification(const EventThread& event) {
    if (event.kind() == EventThread::kEnablePage) EnablePage(event.value() != 0);
}

void TaskPage::Retranslate() {
    progress_.Retranslate();
    if (CPartitionListViewAdapter* a = adapter()) a->Retranslate();
}

}  // namespace tav::ui
