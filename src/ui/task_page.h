// What the copy, backup and restore pages have in common: their root
// control, their own list of volumes, the partition list and the progress
// display; notifications reach a page only when they are for it.
#pragma once

#include <QObject>
#include <QTableView>
#include <QWidget>

#include <functional>
#include <vector>

#include "inventory/volume_list.h"
#include "ui/event_thread.h"
#include "ui/partition_list_model.h"
#include "ui/progress_display.h"

namespace tav::ui {

// Where the pages take the machine's volumes from (the inventory; tests
// may give a list of their own).
using InventorySource = std::function<std::vector<VolumeEntry>()>;
void SetInventorySource(InventorySource source);
std::vector<VolumeEntry> TakeInventory();

class TaskPage : public QObject {
    Q_OBJECT
public:
    TaskPage(QWidget* root, const char* listName, const ProgressControls& controls, const ProgressTimerIds& timers,
             bool blankBeforePercent);

    QWidget* root() const { return root_; }
    const std::vector<VolumeEntry>& volumes() const { return volumes_; }
    QTableView* list() const { return list_; }
    CPartitionListViewAdapter* adapter() const { return AdapterOf(list_); }
    ProgressDisplay& progress() { return progress_; }

    // The inventory taken again, the list and the choices filled from it,
    // the page at rest.
    virtual void Refresh() = 0;
    // Inputs on and cancel off (true), or the reverse.
    virtual void EnablePage(bool enable) = 0;
    // A notification for this page (its sender is the page or inside it).
    // Kind 3 switches the page; the others belong to the running task.
    virtual void OnNotification(const EventThread& event);
    // Texts set by the page itself, again in the current language.
    virtual void Retranslate();

protected:
    // Takes the inventory into the page's list and shows it in the
    // partition list, no row selected.
    void ReloadVolumes();

private:
    QWidget* root_;
    QTableView* list_;
    ProgressDisplay progress_;
    std::vector<VolumeEntry> volumes_;
};

}  // namespace tav::ui
