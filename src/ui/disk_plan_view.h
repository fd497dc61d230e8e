// The picture of a whole-disk copy or restore before it starts: a bar for
// the source disk (or the disk kept in the image) and one for the
// destination, each drawn to the scale of its own disk, every partition a
// box with its number, label, size and file system; the destination's
// boxes at their planned sizes. A plan that is refused shows its reason
// where the destination's boxes would be. A disk to back up, or the disk
// in an image before a destination is chosen, is drawn alone.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

#include "ops/disk_copy_operation.h"

namespace tav::ui {

class DiskPlanView : public QWidget {
    Q_OBJECT
public:
    explicit DiskPlanView(QWidget* parent = nullptr);

    // What the picture is of, which its texts name: a copy (the default), a
    // backup (the source alone) or a restore (the source is an image).
    enum class Purpose { kCopy, kBackup, kRestore };
    void SetPurpose(Purpose purpose);
    Purpose purpose() const { return purpose_; }

    // Nothing to show (the disks are not chosen).
    void Clear();
    // The plan is being worked out, or the disk read.
    void ShowPlanning();
    // The state of a dry run: the source's table with what each partition
    // holds, the destination's size, the plan (or its refusal); `refusal`
    // is the run's reason when it ended before a plan was made.
    void ShowState(const ops::DiskCopyState& state, const QString& sourceName, const QString& refusal = {});
    // The source's disk alone (its table and state.sourceFacts), with the
    // reason it cannot be used when there is one.
    void ShowDisk(const ops::DiskCopyState& state, const QString& sourceName, const QString& refusal = {});

    // A box as drawn: where, and its texts (first line first).
    struct Box {
        int number = 0;
        QRect rect;
        QStringList lines;
        QColor color;  // by what it holds
    };
    const std::vector<Box>& SourceBoxes() const { return source_; }
    const std::vector<Box>& DestinationBoxes() const { return destination_; }
    // The bars the boxes lie in (the whole disks); a disk drawn alone has
    // no destination's bar (its refusal is written where it would be).
    QRect SourceBar() const;
    QRect DestinationBar() const;
    // What the view says besides the boxes: with a state shown, the source's
    // name, the destination's and the refusal (empty where there is none);
    // else what it waits for.
    QStringList Captions() const;
    bool HasPlan() const { return mode_ == Mode::kShown && state_.plan.ok; }
    // A disk is drawn alone.
    bool ShowsDiskAlone() const { return mode_ == Mode::kDisk; }
    const QString& Refusal() const { return refusal_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The texts again in the current language.
    void Retranslate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class Mode { kEmpty, kPlanning, kShown, kDisk };
    void Layout();

    Purpose purpose_ = Purpose::kCopy;
    Mode mode_ = Mode::kEmpty;
    ops::DiskCopyState state_;
    QString sourceName_;
    QString refusal_;
    std::vector<Box> source_, destination_;
};

}  // namespace tav::ui
