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
    const QString name = f != nullptr && !f->label.empty() ? QString::fromStdString(f->label)
                                                           : QString::fromStdString(ops::PartitionTypeName(layout, p));
    return QStringLiteral("%1  %2").arg(p.number).arg(name);
}

QString FileSystem(const ops::PartitionFacts* f) {
    if (f == nullptr || f->fileSystem.empty()) return QStringLiteral("-");
    return QString::fromStdString(f->fileSystem);
}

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

QSize DiskPlanView::sizeHint() const { return {640, 2 * (kCaption + kBar) + 3 * kMargin + 4}; }
QSize DiskPlanView::minimumSizeHint() const { return {320, sizeHint().height()}; }

// The bars grow with the room the page gives, the two in the middle of it.
QRect DiskPlanView::SourceBar() const {
    const int bar = std::clamp((height() - 3 * kMargin - 2 * kCaption - 4) / 2, kBar, kMaxBar);
    const int top = std::max(kMargin, (height() - 2 * (kCaption + bar) - kMargin - 4) / 2);
    return QRect(kMargin, top + kCaption, width() - 2 * kMargin, bar);
}

QRect DiskPlanView::DestinationBar() const {
    const QRect source = SourceBar();
    return QRect(kMargin, source.bottom() + 1 + kMargin + 4 + kCaption, width() - 2 * kMargin, source.height());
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
    refusal_ = state.plan.ok ? QString() : refusal;
    Layout();
}

void DiskPlanView::Retranslate() { Layout(); }

void DiskPlanView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Layout();
}

void DiskPlanView::Layout() {
    source_.clear();
    destination_.clear();
    if (mode_ == Mode::kShown) {
        const auto factsOf = [this](int number) -> const ops::PartitionFacts* {
            for (const ops::PlannedPartition& r : state_.plan.rows)
                if (r.source.number == number) return &r.facts;
            return nullptr;
        };
        const std::uint64_t sourceSectors = state_.sourceBytes / 512;
        for (const DiskPartition& p : state_.sourceLayout.partitions) {
            const ops::PartitionFacts* f = factsOf(p.number);
            Box box{p.number, Place(SourceBar(), sourceSectors, p.firstSector, p.sectors),
                    {Title(state_.sourceLayout, p, f), Size(p.Bytes()), FileSystem(f)}, ColorOf(f)};
            if (f == nullptr && state_.plan.ok) box.lines.push_back(Tr("planLeftOut"));
            source_.push_back(std::move(box));
        }
        if (state_.plan.ok) {
            const std::uint64_t destinationSectors = state_.destinationBytes / 512;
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
    switch (mode_) {
        case Mode::kEmpty: return {Tr("planChooseDisks")};
        case Mode::kPlanning: return {Tr("planWorking")};
        case Mode::kShown: break;
    }
    QStringList out{Tr("planSourceDisk").arg(sourceName_, Size(state_.sourceBytes))};
    // The destination's name is known once the run has looked at it.
    out << (state_.destinationName.empty() ? QString()
                                           : Tr("planDestinationDisk").arg(QString::fromStdString(state_.destinationName)));
    out << (refusal_.isEmpty() ? QString() : Tr("planRefused").arg(refusal_));
    return out;
}

void DiskPlanView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QPalette& pal = palette();
    const QStringList captions = Captions();
    if (mode_ != Mode::kShown) {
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
            if (text.width() < 12) continue;
            const int line = painter.fontMetrics().height();
            for (int i = 0; i < box.lines.size() && (i + 1) * line <= text.height(); ++i)
                painter.drawText(QRect(text.left(), text.top() + i * line, text.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                                 painter.fontMetrics().elidedText(box.lines[i], Qt::ElideRight, text.width()));
        }
    };
    drawBar(SourceBar(), captions.value(0), source_);
    drawBar(DestinationBar(), captions.value(1), destination_);
    if (!refusal_.isEmpty()) {
        painter.setPen(QColor(0xb0, 0x20, 0x20));
        painter.drawText(DestinationBar().adjusted(8, 2, -8, -2), Qt::AlignCenter | Qt::TextWordWrap, captions.value(2));
    }
}

bool DiskPlanView::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        const QPoint at = static_cast<QHelpEvent*>(e)->pos();
        for (const std::vector<Box>* boxes : {&source_, &destination_})
            for (const Box& box : *boxes)
                if (box.rect.contains(at)) {
                    QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), box.lines.join(QLatin1Char('\n')), this);
                    return true;
                }
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    return QWidget::event(e);
}

}  // namespace tav::ui
