/*
 * Draws a disk plan as horizontal bars, source above destination, with one coloured box per
 * partition placed by its sector offset. The Show and Clear setters set mode_, state_ and
 * refusal_, then Layout rebuilds the boxes and schedules a repaint. paintEvent draws the captions,
 * the boxes and any refusal, and event shows a box's lines as its tool tip. Empty and planning
 * modes draw only centred text, disk mode draws the source bar alone, and shown mode also draws
 * the destination when the plan succeeded.
 */
#include "ui/disk_plan_view.h"

#include <QHelpEvent>
#include <QPainter>
#include <QSizePolicy>
#include <QToolTip>

#include <algorithm>

#include "ui/partition_list_model.h"
#include "ui/strings.h"

namespace tav::ui {

namespace {

constexpr int kMargin = 6;
constexpr int kCaption = 20;
constexpr int kBar = 58;      // the bars' least height
constexpr int kMaxBar = 96;   // their height at most, when the page has room
constexpr int kMinBox = 3;  // a partition too small for the scale still shows

QString Size(std::uint64_t bytes) { return CPartitionListViewAdapter::SizeText(bytes); }

// Null facts, for a partition unknown or left out of the plan, draw grey; kOther and any unlisted
// kind get the last colour.
QColor ColorOf(const ops::PartitionFacts* f) {
    if (f == nullptr) return QColor(0x8d, 0x8d, 0x8d);
    switch (f->kind) {
        case ops::VolumeKind::kNtfs: return QColor(0x2f, 0x6f, 0xc6);
        case ops::VolumeKind::kBitLocker: return QColor(0xc8, 0x8a, 0x1e);
        case ops::VolumeKind::kFat: return QColor(0x3c, 0x96, 0x4a);
        case ops::VolumeKind::kReserved: return QColor(0x7a, 0x7a, 0x7a);
        case ops::VolumeKind::kOther: break;
    }
    return QColor(0x8a, 0x62, 0x52);
}

// The first line of a box: its number and label (or kind).
QString Title(const DiskLayout& layout, const DiskPartition& p, const ops::PartitionFacts* f) {
    // The label is used when there is one; otherwise the partition type's name is used.
    const QString name = f != nullptr && !f->label.empty() ? QString::fromStdString(f->label)
                                                           : QString::fromStdString(ops::PartitionTypeName(layout, p));
    return QStringLiteral("%1  %2").arg(p.number).arg(name);
}

QString FileSystem(const ops::PartitionFacts* f) {
    if (f == nullptr || f->fileSystem.empty()) return QStringLiteral("-");
    return QString::fromStdString(f->fileSystem);
}

// Maps sectors to pixels linearly: with a 600 px bar and a 1200-sector disk, a partition at sector
// 300 of 60 sectors starts 150 px in and is 30 px wide. Widths are at least kMinBox and cut at the
// bar's right edge. A disk of zero sectors gives an empty rect, which draws nothing and catches no
// tool tip.
QRect Place(const QRect& bar, std::uint64_t diskSectors, std::uint64_t first, std::uint64_t sectors) {
    if (diskSectors == 0) return {};
    const double scale = static_cast<double>(bar.width()) / static_cast<double>(diskSectors);
    const int left = bar.left() + static_cast<int>(static_cast<double>(first) * scale);
    const int width = std::max(kMinBox, static_cast<int>(static_cast<double>(sectors) * scale));
    return QRect(left, bar.top(), std::min(width, bar.right() + 1 - left), bar.height());
}

}  // namespace

DiskPlanView::DiskPlanView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("disk_plan_view"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Room for two captions, two bars of the least height, three margins and the 4-pixel gap between
// the bars.
QSize DiskPlanView::sizeHint() const { return {640, 2 * (kCaption + kBar) + 3 * kMargin + 4}; }
QSize DiskPlanView::minimumSizeHint() const { return {320, sizeHint().height()}; }

// The bars grow with the room the page gives, the two in the middle of it;
// a disk alone in the middle, unless its refusal is written below it.
QRect DiskPlanView::SourceBar() const {
    // Each bar takes half the height left after margins, captions and gap, clamped to
    // kBar..kMaxBar; a 300 px widget gives (300-18-40-4)/2 = 119, clamped to 96.
    const int bar = std::clamp((height() - 3 * kMargin - 2 * kCaption - 4) / 2, kBar, kMaxBar);
    if (mode_ == Mode::kDisk && refusal_.isEmpty() && purpose_ != Purpose::kRestore)
        return QRect(kMargin, std::max(kMargin, (height() - kCaption - bar) / 2) + kCaption, width() - 2 * kMargin, bar);
    // Otherwise the pair, with captions and gap, is centred vertically but never starts above the
    // top margin.
    const int top = std::max(kMargin, (height() - 2 * (kCaption + bar) - kMargin - 4) / 2);
    return QRect(kMargin, top + kCaption, width() - 2 * kMargin, bar);
}

QRect DiskPlanView::DestinationBar() const {
    const QRect source = SourceBar();
    // Placed below the source bar by a margin, the 4-pixel gap and its own caption, at the same
    // height.
    return QRect(kMargin, source.bottom() + 1 + kMargin + 4 + kCaption, width() - 2 * kMargin, source.height());
}

void DiskPlanView::SetPurpose(Purpose purpose) {
    purpose_ = purpose;
    Layout();
}

void DiskPlanView::Clear() {
    mode_ = Mode::kEmpty;
    state_ = {};
    refusal_.clear();
    Layout();
}

void DiskPlanView::ShowPlanning() {
    mode_ = Mode::kPlanning;
    state_ = {};
    refusal_.clear();
    Layout();
}

void DiskPlanView::ShowState(const ops::DiskCopyState& state, const QString& sourceName, const QString& refusal) {
    mode_ = Mode::kShown;
    state_ = state;
    sourceName_ = sourceName;
    // A refusal is kept only when the plan failed, so a successful plan never shows one.
    refusal_ = state.plan.ok ? QString() : refusal;
    Layout();
}

void DiskPlanView::ShowDisk(const ops::DiskCopyState& state, const QString& sourceName, const QString& refusal) {
    mode_ = Mode::kDisk;
    state_ = state;
    sourceName_ = sourceName;
    // Unlike ShowState, the refusal is kept as given, whatever the plan says.
    refusal_ = refusal;
    Layout();
}

void DiskPlanView::Retranslate() { Layout(); }

void DiskPlanView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Layout();
}

void DiskPlanView::Layout() {
    // Boxes are rebuilt on every call, so they follow each resize and mode change; empty and
    // planning modes end with none, which also leaves no tool tips.
    source_.clear();
    destination_.clear();
    if (mode_ == Mode::kShown || mode_ == Mode::kDisk) {
        const auto rowOf = [this](int number) -> const ops::PlannedPartition* {
            for (const ops::PlannedPartition& r : state_.plan.rows)
                if (r.source.number == number) return &r;
            return nullptr;
        };
        const auto sourceFactsOf = [this](int number) -> const ops::PartitionFacts* {
            for (const ops::PartitionFacts& f : state_.sourceFacts)
                if (f.number == number) return &f;
            return nullptr;
        };
        // The plan's rows and facts are used only for a successful plan in shown mode; otherwise
        // each source partition gets the facts read from the source disk.
        const bool planned = mode_ == Mode::kShown && state_.plan.ok;
        // The byte size is taken as 512-byte units, the same units firstSector and sectors are
        // placed against.
        const std::uint64_t sourceSectors = state_.sourceBytes / 512;
        for (const DiskPartition& p : state_.sourceLayout.partitions) {
            const ops::PlannedPartition* row = planned ? rowOf(p.number) : nullptr;
            const ops::PartitionFacts* f = row != nullptr ? &row->facts : sourceFactsOf(p.number);
            // A partition the plan leaves out is grey, whatever it holds.
            const bool leftOut = planned && row == nullptr;
            Box box{p.number, Place(SourceBar(), sourceSectors, p.firstSector, p.sectors),
                    {Title(state_.sourceLayout, p, f), Size(p.Bytes()), FileSystem(f)}, ColorOf(leftOut ? nullptr : f)};
            // The extra line shows in the box and in its tool tip.
            if (leftOut) box.lines.push_back(Tr("planLeftOut"));
            source_.push_back(std::move(box));
        }
        if (planned) {
            const std::uint64_t destinationSectors = state_.destinationBytes / 512;
            // The destination boxes follow the plan's rows, titled by the plan's layout and placed
            // by each row's destination sectors.
            for (const ops::PlannedPartition& r : state_.plan.rows)
                destination_.push_back(Box{r.dest.number,
                                           Place(DestinationBar(), destinationSectors, r.dest.firstSector, r.dest.sectors),
                                           {Title(state_.plan.layout, r.dest, &r.facts), Size(r.dest.Bytes()),
                                            FileSystem(&r.facts)},
                                           ColorOf(&r.facts)});
        }
    }
    update();
}

QStringList DiskPlanView::Captions() const {
    // Restore is neither copy nor backup, so the last branch of each choice below stands for it.
    const bool copy = purpose_ == Purpose::kCopy, backup = purpose_ == Purpose::kBackup;
    switch (mode_) {
        case Mode::kEmpty:
            return {Tr(copy ? TAV_KEY("planChooseDisks") : backup ? TAV_KEY("planChooseDiskToBackUp") : TAV_KEY("planChooseDiskImage"))};
        case Mode::kPlanning: return {Tr(backup ? TAV_KEY("planReadingDisk") : TAV_KEY("planWorking"))};
        case Mode::kShown:
        case Mode::kDisk: break;
    }
    // The first caption always names the source, or the disk in the image for a restore, with its
    // size.
    QStringList out{Tr(purpose_ == Purpose::kRestore ? TAV_KEY("planImageDisk") : TAV_KEY("planSourceDisk"))
                        .arg(sourceName_, Size(state_.sourceBytes))};
    // The destination's name is known once the run has looked at it.
    // The disk in an image waits for its destination to be chosen.
    if (mode_ == Mode::kDisk)
        out << (purpose_ == Purpose::kRestore && refusal_.isEmpty() ? Tr("planChooseDiskImage") : QString());
    else
        out << (state_.destinationName.empty() ? QString()
                                               : Tr(copy ? TAV_KEY("planDestinationDisk") : TAV_KEY("planRestoredDisk"))
                                                     .arg(QString::fromStdString(state_.destinationName)));
    // The third caption is the refusal behind a purpose-specific prefix, or empty; paintEvent
    // draws it only when refusal_ is set.
    out << (refusal_.isEmpty()
                ? QString()
                : Tr(copy ? TAV_KEY("planRefused") : backup ? TAV_KEY("planBackupRefused") : TAV_KEY("planRestoreRefused"))
                      .arg(refusal_));
    return out;
}

void DiskPlanView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QPalette& pal = palette();
    const QStringList captions = Captions();
    // Empty and planning modes have a single caption, centred across the widget as placeholder
    // text.
    if (mode_ != Mode::kShown && mode_ != Mode::kDisk) {
        painter.setPen(pal.color(QPalette::PlaceholderText));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, captions.join(QLatin1Char('\n')));
        return;
    }
    const auto drawBar = [&](const QRect& bar, const QString& caption, const std::vector<Box>& boxes) {
        painter.setPen(pal.color(QPalette::WindowText));
        painter.drawText(QRect(bar.left(), bar.top() - kCaption, bar.width(), kCaption),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(caption, Qt::ElideMiddle, bar.width()));
        // Unallocated room: a pale bar under the boxes.
        painter.fillRect(bar, QColor(0xe4, 0xe4, 0xe4));
        painter.setPen(QColor(0xa0, 0xa0, 0xa0));
        painter.drawRect(bar.adjusted(0, 0, -1, -1));
        for (const Box& box : boxes) {
            painter.fillRect(box.rect, box.color);
            painter.setPen(Qt::white);
            painter.drawRect(box.rect.adjusted(0, 0, -1, -1));
            const QRect text = box.rect.adjusted(4, 2, -3, -2);
            // Boxes with less than 12 px of room for text keep only their fill and frame.
            if (text.width() < 12) continue;
            const int line = painter.fontMetrics().height();
            // Only as many lines as fit whole in the box are drawn; the tool tip still shows all
            // of them.
            for (int i = 0; i < box.lines.size() && (i + 1) * line <= text.height(); ++i)
                painter.drawText(QRect(text.left(), text.top() + i * line, text.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                                 painter.fontMetrics().elidedText(box.lines[i], Qt::ElideRight, text.width()));
        }
    };
    drawBar(SourceBar(), captions.value(0), source_);
    if (mode_ == Mode::kShown) {
        // Only shown mode has destination boxes; in disk mode a non-empty second caption is
        // written where the destination bar would be.
        drawBar(DestinationBar(), captions.value(1), destination_);
    } else if (!captions.value(1).isEmpty()) {
        painter.setPen(pal.color(QPalette::PlaceholderText));
        painter.drawText(DestinationBar(), Qt::AlignCenter | Qt::TextWordWrap, captions.value(1));
    }
    // The refusal is written in red over the destination area, centred and wrapped; in shown mode
    // there are no destination boxes under it, since the plan failed.
    if (!refusal_.isEmpty()) {
        painter.setPen(QColor(0xb0, 0x20, 0x20));
        painter.drawText(DestinationBar().adjusted(8, 2, -8, -2), Qt::AlignCenter | Qt::TextWordWrap, captions.value(2));
    }
}

bool DiskPlanView::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        const QPoint at = static_cast<QHelpEvent*>(e)->pos();
        // Source boxes are searched first, and the first box under the pointer gives its lines as
        // the tip.
        for (const std::vector<Box>* boxes : {&source_, &destination_})
            for (const Box& box : *boxes)
                if (box.rect.contains(at)) {
                    QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), box.lines.join(QLatin1Char('\n')), this);
                    return true;
                }
        // Off every box the tip is hidden, and returning true skips QWidget::event's own tool tip
        // handling.
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    return QWidget::event(e);
}

}  // namespace tav::ui
