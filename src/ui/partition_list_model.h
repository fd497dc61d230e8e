// The partition list every page shows: one row a volume, five columns,
// and the row the person selected.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QTableView>

#include <cstdint>
#include <vector>

#include "ops/volume_listing.h"

namespace tav::ui {

class CPartitionListViewAdapter : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kHdNo = 0, kDriveLetter, kTotalSize, kFreeSize, kFileSystem, kColumnCount };

    explicit CPartitionListViewAdapter(QObject* parent = nullptr);

    // Replaces the rows with copies of the entries; the selection stays.
    void SetData(const std::vector<VolumeEntry>& entries);
    const std::vector<VolumeEntry>& Items() const { return items_; }

    // -1 when no row is selected.
    int SelectedIndex() const { return selected_; }
    void SetSelectedIndex(int index);
    // The selected entry, or an empty one (empty root path) without a selection.
    VolumeEntry SelectedEntry() const;

    // A size as the list shows it: "1023.99 MB" below 1 GiB, else "1.00 GB".
    static QString SizeText(std::uint64_t bytes);
    // The texts of one cell as the list shows them.
    static QString CellText(const VolumeEntry& entry, int column);

    // Headers and cells again in the current language.
    void Retranslate();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    void SelectionChanged(int index);

private:
    std::vector<VolumeEntry> items_;
    int selected_ = -1;
    QIcon systemIcon_;
    QIcon volumeIcon_;
};

// Gives `view` a new adapter over `entries` (no row selected) and the list's
// fixed look; the view owns the adapter. Selecting a row in the view
// selects it in the adapter.
CPartitionListViewAdapter* AttachPartitionList(QTableView* view, const std::vector<VolumeEntry>& entries);
CPartitionListViewAdapter* AdapterOf(QTableView* view);

}  // namespace tav::ui
