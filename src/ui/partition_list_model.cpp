/*
 * Holds a copy of the volume list as a flat table of five columns, with the text from CellText and
 * an icon, tooltip and accessible text that mark the system volume. AttachPartitionList installs a
 * fresh adapter on a view, fixes its look, and feeds the view's row selection into
 * SetSelectedIndex, which emits SelectionChanged only when the row changes. Retranslate re-emits
 * header and data changes so views fetch the texts again in the new language.
 */
#include "ui/partition_list_model.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include <cstdio>

#include "ui/strings.h"

namespace tav::ui {

QString CPartitionListViewAdapter::SizeText(std::uint64_t bytes) {
    // Bytes become whole KiB, dropping any remainder below 1024.
    const float kib = static_cast<float>(bytes >> 10);
    char text[64];
    // Below 1048576 KiB (1 GiB), divide by 1024 for MB, e.g. 536870912 bytes → 524288 KiB →
    // "512.00 MB"; otherwise by 1024 twice, e.g. 5368709120 bytes → "5.00 GB".
    if (kib < 1048576.0f) std::snprintf(text, sizeof text, "%0.2f MB", static_cast<double>(kib * 0.0009765625f));
    else std::snprintf(text, sizeof text, "%0.2f GB", static_cast<double>(kib * 0.0009765625f * 0.0009765625f));
    return QString::fromLatin1(text);
}

CPartitionListViewAdapter::CPartitionListViewAdapter(QObject* parent)
    : QAbstractTableModel(parent),
      systemIcon_(QStringLiteral(":/images/tile_system.svg")),
      volumeIcon_(QStringLiteral(":/images/tile_volume.svg")) {}

void CPartitionListViewAdapter::SetData(const std::vector<VolumeEntry>& entries) {
    beginResetModel();
    // selected_ is left as it was; SelectedEntry bounds-checks it against the new rows.
    items_ = entries;
    endResetModel();
}

void CPartitionListViewAdapter::SetSelectedIndex(int index) {
    // Out-of-range values become -1, e.g. 7 in a three-row list.
    if (index < -1 || index >= static_cast<int>(items_.size())) index = -1;
    // No signal when the row is unchanged.
    if (index == selected_) return;
    selected_ = index;
    emit SelectionChanged(index);
}

VolumeEntry CPartitionListViewAdapter::SelectedEntry() const {
    if (selected_ >= 0 && selected_ < static_cast<int>(items_.size())) return items_[selected_];
    return VolumeEntry{};
}

QString CPartitionListViewAdapter::CellText(const VolumeEntry& e, int column) {
    switch (column) {
        case kHdNo:
            // A negative disk number shows as "dynamic".
            return e.diskNumber < 0 ? Tr("dynamic") : Tr("diskNumber").arg(e.diskNumber);
        case kDriveLetter: {
            // A letter alone means nothing here: the device path goes beside it.
            QString letter = QString::fromStdString(e.rootPath);
            const QString device = QString::fromStdString(e.devicePath);
            if (letter.isEmpty()) return device;
            if (device.isEmpty()) return letter;
            return QStringLiteral("%1  %2").arg(letter, device);
        }
        case kTotalSize:
            return SizeText(e.totalBytes);
        case kFreeSize:
            return SizeText(e.totalFreeBytes);
        case kFileSystem:
            // The BitLocker state wins over hibernation and the file-system name.
            if (e.bitLocker == BitLockerLock::kLocked) return Tr("bitlockerLocked");
            if (e.bitLocker == BitLockerLock::kUnlocked) return Tr("bitlockerUnlocked");
            if (e.hibernated) return Tr("fsHibernated").arg(QString::fromStdString(e.fileSystemName));
            return QString::fromStdString(e.fileSystemName);
        default:
            return {};
    }
}

void CPartitionListViewAdapter::Retranslate() {
    emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
    // With no rows, index(-1, …) would be invalid, so only the headers are refreshed.
    if (!items_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
}

int CPartitionListViewAdapter::rowCount(const QModelIndex& parent) const {
    // Flat table: no index has children.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int CPartitionListViewAdapter::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CPartitionListViewAdapter::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(items_.size())) return {};
    const VolumeEntry& e = items_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
            return CellText(e, index.column());
        case Qt::DecorationRole:
            // Only the drive-letter column carries an icon.
            if (index.column() == kDriveLetter) return e.systemMark ? systemIcon_ : volumeIcon_;
            return {};
        case Qt::AccessibleTextRole:
            if (index.column() == kDriveLetter && e.systemMark)
                return CellText(e, index.column()) + QStringLiteral(", ") + Tr("systemVolume");
            return CellText(e, index.column());
        case Qt::ToolTipRole:
            if (index.column() == kDriveLetter && e.systemMark) return Tr("systemVolume");
            return {};
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant CPartitionListViewAdapter::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Indexed by the Column enum, so the keys' order must follow it.
    static const char* const kKeys[kColumnCount] = {
        TAV_KEY("colHdNo"), TAV_KEY("colDriveLetter"), TAV_KEY("colTotalSize"), TAV_KEY("colFreeSize"),
        TAV_KEY("colFileSystem")};
    // Translated at each call, so a language change shows after Retranslate.
    return section >= 0 && section < kColumnCount ? Tr(kKeys[section]) : QVariant();
}

CPartitionListViewAdapter* AdapterOf(QTableView* view) {
    // Null when the view has no model or a model of another type.
    return view == nullptr ? nullptr : qobject_cast<CPartitionListViewAdapter*>(view->model());
}

CPartitionListViewAdapter* AttachPartitionList(QTableView* view, const std::vector<VolumeEntry>& entries) {
    if (view == nullptr) return nullptr;
    // Parented to the view, which therefore deletes it.
    auto* adapter = new CPartitionListViewAdapter(view);
    adapter->SetData(entries);
    QAbstractItemModel* old = view->model();
    view->setModel(adapter);
    // Only a model the view owned is deleted, later rather than at once; any other model is left
    // to its owner.
    if (old != nullptr && old->parent() == view) old->deleteLater();

    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSortingEnabled(false);
    view->setShowGrid(false);
    view->setAlternatingRowColors(false);
    view->setMouseTracking(true);  // the hover colour
    view->setTabKeyNavigation(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row is a fixed 38 pixels high.
    view->verticalHeader()->setDefaultSectionSize(38);
    view->setIconSize(QSize(22, 22));
    QHeaderView* header = view->horizontalHeader();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Fixed widths for the first four columns; the file-system column takes the rest.
    static const int kWidths[] = {100, 250, 140, 140};
    for (int c = 0; c < 4; ++c) {
        header->setSectionResizeMode(c, QHeaderView::Fixed);
        header->resizeSection(c, kWidths[c]);
    }
    header->setSectionResizeMode(CPartitionListViewAdapter::kFileSystem, QHeaderView::Stretch);

    // Only a selected row counts: the row that merely has the keyboard focus
    // (as when the list is tabbed into) chooses nothing.
    QItemSelectionModel* selection = view->selectionModel();
    // The adapter is the context, so the link ends when the adapter is destroyed.
    QObject::connect(selection, &QItemSelectionModel::selectionChanged, adapter, [adapter, selection] {
        const QModelIndexList rows = selection->selectedRows();
        // Single selection leaves at most one row; clearing the selection gives -1.
        adapter->SetSelectedIndex(rows.isEmpty() ? -1 : rows.first().row());
    });
    return adapter;
}

}  // namespace tav::ui
