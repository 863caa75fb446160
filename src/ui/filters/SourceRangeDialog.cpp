/*
 * Edits the encoded part of the sources as start and end times in seconds. Both the video and the
 * audio source ranges take the same values. The constructor first checks that the audio file
 * opens, then seeds two spin boxes from the video range. Changed copies both boxes into both
 * ranges. MakeRender turns the times into clamped frame indices and returns a closure that reads
 * those two frames for the preview.
 */
#include "ui/filters/SourceRangeDialog.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "filter/reader/SampleReader.h"

namespace larkeen {

namespace {
constexpr const char* kAudioUnavailable = "The audio source is unavailable";
// Longest time the fields take (a day).
constexpr double kMaxSeconds = 86400;

// An empty name passes. A reader that throws and a reader that opens but reports not open both end
// in the same EAudioError.
void CheckAudioSource(const std::string& file) {
    if (file.empty()) return;
    try {
        TAudioReader reader(file, true);
        if (reader.IsOpen()) return;
    } catch (const std::exception&) {
    }
    throw EAudioError(kAudioUnavailable);
}
} // namespace

TSourceRangeDialog::TSourceRangeDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts)
    : TFilterDialog(parent, job, TFilterSettingsKind::SourceRange, "Source frame range settings", prompts) {
    // Runs before any control is built, so an unopenable audio file ends the constructor early.
    CheckAudioSource(Audio().SourceFileName);
    SetPictureCaptions("First frame", "Last frame");
    const auto& range = Video().SourceRange;
    auto* grid = new QGridLayout;
    start_ = new QDoubleSpinBox(this);
    start_->setObjectName("startTime");
    end_ = new QDoubleSpinBox(this);
    end_->setObjectName("endTime");
    for (QDoubleSpinBox* s : {start_, end_}) {
        s->setDecimals(3);
        s->setSuffix(" s");
        s->setMaximum(kMaxSeconds);
    }
    start_->setMinimum(0);
    // A QDoubleSpinBox shows its special value text when it sits at its minimum, so -1 is
    // displayed as "End of source".
    end_->setMinimum(-1);
    end_->setSpecialValueText("End of source");
    start_->setValue(std::max(0.0, range.StartTime));
    // An end earlier than the start loads as -1. For example, start 10 and end 5 open as "End of
    // source".
    end_->setValue(range.EndTime < range.StartTime ? -1 : range.EndTime);
    auto* startHere = new QPushButton("Set &start here", this);
    auto* endHere = new QPushButton("Set &end here", this);
    auto* startLabel = new QLabel("&Start time:", this);
    startLabel->setBuddy(start_);
    auto* endLabel = new QLabel("E&nd time:", this);
    endLabel->setBuddy(end_);
    grid->addWidget(startLabel, 0, 0);
    grid->addWidget(start_, 0, 1);
    grid->addWidget(startHere, 0, 2);
    grid->addWidget(endLabel, 1, 0);
    grid->addWidget(end_, 1, 1);
    grid->addWidget(endHere, 1, 2);
    Settings()->addLayout(grid);
    if (!Audio().SourceFileName.empty())
        Settings()->addWidget(new QLabel("The range applies to the audio source as well.", this));
    connect(startHere, &QPushButton::clicked, this, &TSourceRangeDialog::SetStartHere);
    connect(endHere, &QPushButton::clicked, this, &TSourceRangeDialog::SetEndHere);
    connect(start_, &QDoubleSpinBox::valueChanged, this, &TSourceRangeDialog::Changed);
    connect(end_, &QDoubleSpinBox::valueChanged, this, &TSourceRangeDialog::Changed);
    // The value slots are connected after setValue, so this call is what first writes both ranges,
    // putting the audio range in step with the video range before any edit.
    Changed();
}

void TSourceRangeDialog::SetStartHere() {
    // Setting the value emits valueChanged, so Changed stores the new start at once.
    start_->setValue(FrameToSeconds(Position(), SourceFrameRate()));
}

void TSourceRangeDialog::SetEndHere() {
    end_->setValue(FrameToSeconds(Position(), SourceFrameRate()));
}

void TSourceRangeDialog::Changed() {
    for (TMPEGEncodeJob_Source_Range* r : {&Video().SourceRange, &Audio().SourceRange}) {
        r->StartTime = start_->value();
        r->EndTime = end_->value();
    }
    SettingsChanged();
}

// The times are read here and captured by value, so the returned closure does not touch the
// widgets. The upper clamp bound is max(count - 1, 0), which keeps the bounds ordered for an empty
// source. An end below the start, including -1, selects the last frame. For example, with 1000
// frames and end -1, last is 999.
TFilterPreviewWorker::TRender TSourceRangeDialog::MakeRender() {
    const long double rate = SourceFrameRate();
    const int64_t count = SourceFrameCount();
    const int64_t first =
        std::clamp<int64_t>(SecondsToFrame(start_->value(), rate), 0, std::max<int64_t>(count - 1, 0));
    const int64_t last =
        end_->value() < start_->value()
            ? count - 1
            : std::clamp<int64_t>(SecondsToFrame(end_->value(), rate), 0, std::max<int64_t>(count - 1, 0));
    return [first, last](TFilterPreviewSource* source) {
        TPreviewPictures p;
        // A null source gives empty pictures. A failed read leaves only that side empty, and the
        // note is still set.
        if (!source) return p;
        TDIB a, b;
        if (source->ReadSource(first, a)) p.Left = PreviewImage(a);
        if (source->ReadSource(last, b)) p.Right = PreviewImage(b);
        // The count is last - first + 1, floored at 0. With count 0, first is 0 and last is -1, so
        // the note says 0 frames.
        p.Note = QString("Frames %1 to %2 (%3 frames)")
                     .arg(first)
                     .arg(last)
                     .arg(std::max<int64_t>(last - first + 1, 0));
        return p;
    };
}

} // namespace larkeen
