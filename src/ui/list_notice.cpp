/*
 * A frame laid over a table view's viewport shows a message and a Refresh button, and two
 * functions compose the messages. Show sets the text and Place positions the frame. The event
 * filter on the viewport runs Place again on every resize, and RefreshAsked passes on the button's
 * click. NothingFoundText and LockedVolumesText turn inventory results into translated texts for
 * Show.
 */
#include "ui/list_notice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>

#include "ui/partition_list_model.h"
#include "ui/strings.h"

namespace tav::ui {

ListNotice::ListNotice(QTableView* list)
    : QFrame(list->viewport()), list_(list), text_(new QLabel(this)), refresh_(new QPushButton(this)) {
    const QString name = list->objectName();
    setObjectName(QStringLiteral("notice_") + name);
    text_->setObjectName(QStringLiteral("text_notice_") + name);
    refresh_->setObjectName(QStringLiteral("btn_refresh_") + name);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignCenter);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);  // a device name may be copied
    text_->setTextFormat(Qt::PlainText);
    refresh_->setMinimumSize(120, 32);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(10);
    layout->addWidget(text_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(refresh_);
    row->addStretch();
    layout->addLayout(row);
    connect(refresh_, &QPushButton::clicked, this, &ListNotice::RefreshAsked);
    list->viewport()->installEventFilter(this);
    Retranslate();
    // Starts hidden and appears only once Show gives it a non-empty text.
    hide();
}

void ListNotice::Show(const QString& text) {
    text_->setText(text);
    Place();
}

void ListNotice::Retranslate() { refresh_->setText(Tr("refresh")); }

void ListNotice::Place() {
    QWidget* port = list_->viewport();
    // An empty text hides the frame, so Show with "" removes the notice.
    if (text_->text().isEmpty()) return hide();
    constexpr int kMargin = 16;
    // The width is the viewport less 16 on each side, but never under 160; e.g. a 500-wide
    // viewport gives 468.
    const int width = std::max(160, port->width() - 2 * kMargin);
    const bool hint = list_->model() != nullptr && list_->model()->rowCount() > 0;
    int rowsBottom = 0;
    if (hint) {
        const int last = list_->model()->rowCount() - 1;
        // The bottom of the last row, in viewport coordinates, is where the free room begins; with
        // no rows it stays 0.
        rowsBottom = list_->rowViewportPosition(last) + list_->rowHeight(last);
    }
    // Below rows it is a hint, smaller and without the button; it must fit
    // whole there, else it is not shown: the rows matter more.
    refresh_->setVisible(!hint);
    layout()->setContentsMargins(16, hint ? 6 : 12, 16, hint ? 6 : 12);
    // The height is what the word-wrapped label needs at this width, so it follows the text and
    // the margins just set.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    // This is the room below the rows, leaving 8 below in hint mode and 16 otherwise; e.g.
    // viewport 300, rows ending at 120, hint: 300-120-8 = 172.
    const int room = port->height() - rowsBottom - (hint ? kMargin / 2 : kMargin);
    if (hint && height > room) return hide();
    // Centred in the room but at least 8 below the rows; e.g. room 172 and height 60 give a top of
    // 120 + max(8, 56) = 176.
    setGeometry(kMargin, rowsBottom + std::max(kMargin / 2, (room - height) / 2), width, height);
    show();
    // raise keeps the notice above the viewport's other children.
    raise();
}

bool ListNotice::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::Resize) Place();
    // The filter never consumes the event, so the list still handles its own resize.
    return QFrame::eventFilter(watched, event);
}

QString NothingFoundText(const std::vector<ops::DiskFinding>& disks) {
    if (disks.empty()) return Tr("noDiskFound");
    QStringList found;
    bool denied = false, failing = false;
    for (const ops::DiskFinding& d : disks) {
        const QString device = QString::fromStdString(d.devicePath);
        const QString size = CPartitionListViewAdapter::SizeText(d.bytes);
        if (d.openError != 0) {
            // A refusal of rights in the person's language; other errors in the system's words.
            const bool refused = d.openError == EACCES || d.openError == EPERM;
            found << Tr("diskNoAccess").arg(device, size, refused ? Tr("accessDenied") : QString::fromStdString(d.openProblem));
            (refused ? denied : failing) = true;
        } else if (d.removable) {
            found << Tr("diskRemovable").arg(device, size);
        } else {
            found << Tr("diskNoVolume").arg(device, size);
        }
    }
    // The advice follows a priority: any refusal of rights outranks other open errors, which
    // outrank disks that only had no volume.
    const char* advice = denied ? TAV_KEY("adviceRunAsRoot") : failing ? TAV_KEY("adviceDiskError") : TAV_KEY("adviceNoVolume");
    return Tr("noVolumeFound") + QLatin1Char('\n') + Tr("disksFound").arg(found.join(QLatin1Char('\n'))) +
           QLatin1Char('\n') + Tr(advice);
}

QString LockedVolumesText(const std::vector<VolumeEntry>& volumes) {
    QStringList locked;
    bool open = false;  // a volume that can be copied as it stands
    for (const VolumeEntry& e : volumes) {
        // A locked volume is named as root path with the device in brackets, or by device alone
        // when rootPath is empty.
        if (e.bitLocker == BitLockerLock::kLocked) {
            const QString device = QString::fromStdString(e.devicePath);
            locked << (e.rootPath.empty() ? device
                                          : QStringLiteral("%1 (%2)").arg(QString::fromStdString(e.rootPath), device));
        } else if (ops::CopyableVolume(e)) {
            open = true;
        }
    }
    if (locked.empty()) return {};
    // When volumes are locked and none is open, the blanket text is used; otherwise the locked
    // ones are listed.
    if (!open) return Tr("allVolumesLocked");
    return Tr("someVolumesLocked").arg(locked.join(Tr("listSeparator")));
}

}  // namespace tav::ui
