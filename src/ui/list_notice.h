// What a page's volume list says when it has nothing to offer: a text in
// the empty room of the list with a Refresh button, so that a window that
// found no volume tells what it found and what to do instead of showing an
// empty list; or a hint in the room below the rows, when it fits there.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include <vector>

#include "ops/volume_listing.h"

namespace tav::ui {

class ListNotice : public QFrame {
    Q_OBJECT
public:
    // Lies inside `list`'s viewport; its children are named after the
    // list: "text_notice_…" and "btn_refresh_…".
    explicit ListNotice(QTableView* list);

    // Shows `text` (hidden when empty), placed below the list's rows.
    void Show(const QString& text);
    QString Text() const { return text_->text(); }
    QPushButton* refreshButton() const { return refresh_; }
    // The room below the rows may have changed (new rows, another size).
    void Place();
    // The button's text again in the current language.
    void Retranslate();

signals:
    void RefreshAsked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableView* list_;
    QLabel* text_;
    QPushButton* refresh_;
};

// What the window says when the inventory listed no volume: the disks the
// system lists and why none gave a volume (no access, removable, nothing
// on it), or that no disk was found at all, and what to do.
QString NothingFoundText(const std::vector<ops::DiskFinding>& disks);

// What a page whose volumes are sources says of the BitLocker volumes
// that are locked: all the copyable ones, some of them (named), or ""
// when none is locked.
QString LockedVolumesText(const std::vector<VolumeEntry>& volumes);

}  // namespace tav::ui
