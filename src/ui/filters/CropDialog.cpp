/*
 * Builds the crop dialog: four spin boxes for the pixels cut from each side, each with a
 * black-border checkbox, and a placement combo with a custom width and height. Every control feeds
 * Changed, which writes all the values into the edited copy's Clipping and ImageArrange, enables
 * the size fields only for the forced-size placement and schedules a preview. MakeRender replaces
 * the default render so that the right picture is the source placed in the MPEG frame.
 */
#include "ui/filters/CropDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>

#include "app/job/FilterPreview.h"

namespace larkeen {

namespace {
// The value is clamped into the range before it is shown, so a stored value outside it shows as
// the nearer bound. That clamped value reaches the job only when Changed runs at the end of the
// constructor.
QSpinBox* Spin(QWidget* parent, const char* name, TIntRange range, int value) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(range.Min, range.Max);
    spin->setValue(range.Clamp(value));
    return spin;
}
} // namespace

TCropDialog::TCropDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts)
    : TFilterDialog(parent, job, TFilterSettingsKind::Crop, "Crop frame", prompts) {
    SetPictureCaptions("Source", "MPEG frame");
    const auto& c = Video().Clipping;
    auto* box = new QGroupBox("Crop (pixels)", this);
    auto* grid = new QGridLayout(box);
    left_ = Spin(box, "left", kClipRange, c.Left);
    right_ = Spin(box, "right", kClipRange, c.Right);
    top_ = Spin(box, "top", kClipRange, c.Top);
    bottom_ = Spin(box, "bottom", kClipRange, c.Bottom);
    // Each side gets its own checkbox; its object name tells the four apart.
    auto mask = [box](const char* name, bool on) {
        auto* check = new QCheckBox("Black border instead", box);
        check->setObjectName(name);
        check->setChecked(on);
        return check;
    };
    leftMask_ = mask("leftMask", c.LeftMask);
    rightMask_ = mask("rightMask", c.RightMask);
    topMask_ = mask("topMask", c.TopMask);
    bottomMask_ = mask("bottomMask", c.BottomMask);
    // The rows pair each label with its spin box and mask checkbox; the '&' mnemonic and setBuddy
    // let Alt+letter focus the spin box.
    const std::pair<const char*, std::pair<QSpinBox*, QCheckBox*>> rows[] = {
        {"&Left:", {left_, leftMask_}},
        {"&Right:", {right_, rightMask_}},
        {"&Top:", {top_, topMask_}},
        {"&Bottom:", {bottom_, bottomMask_}},
    };
    int row = 0;
    for (const auto& [text, controls] : rows) {
        auto* label = new QLabel(text, box);
        label->setBuddy(controls.first);
        grid->addWidget(label, row, 0);
        grid->addWidget(controls.first, row, 1);
        grid->addWidget(controls.second, row, 2);
        ++row;
    }
    Settings()->addWidget(box);

    auto* place = new QGroupBox("Placement in the MPEG frame", this);
    auto* placeGrid = new QGridLayout(place);
    arrange_ = new QComboBox(place);
    arrange_->setObjectName("arrange");
    for (int t = 0; t <= MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio3; ++t)
        arrange_->addItem(QString::fromUtf8(
            DisplayText(static_cast<TMPEGEncodeJob_Source_Video_ImageArrangeType>(t)).data()));
    arrange_->setCurrentIndex(Video().ImageArrange.ArrangeType);
    customWidth_ = Spin(place, "customWidth", kCustomSizeRange, Video().ImageArrange.Width);
    customHeight_ = Spin(place, "customHeight", kCustomSizeRange, Video().ImageArrange.Height);
    auto* arrangeLabel = new QLabel("Image &positioning method:", place);
    arrangeLabel->setBuddy(arrange_);
    placeGrid->addWidget(arrangeLabel, 0, 0);
    placeGrid->addWidget(arrange_, 0, 1, 1, 3);
    placeGrid->addWidget(new QLabel("Size:", place), 1, 0);
    placeGrid->addWidget(customWidth_, 1, 1);
    placeGrid->addWidget(new QLabel("x", place), 1, 2);
    placeGrid->addWidget(customHeight_, 1, 3);
    Settings()->addWidget(place);

    // Signals are connected only after every control has its initial value, so building the dialog
    // triggers no Changed calls.
    for (QSpinBox* spin : {left_, right_, top_, bottom_, customWidth_, customHeight_})
        connect(spin, &QSpinBox::valueChanged, this, &TCropDialog::Changed);
    for (QCheckBox* check : {leftMask_, rightMask_, topMask_, bottomMask_})
        connect(check, &QCheckBox::toggled, this, &TCropDialog::Changed);
    connect(arrange_, &QComboBox::currentIndexChanged, this, &TCropDialog::Changed);
    // This one call writes the clamped values into the copy, sets the size fields' enabled state
    // for the initial placement and schedules the first preview.
    Changed();
}

void TCropDialog::Changed() {
    auto& c = Video().Clipping;
    c.Left = left_->value();
    c.Right = right_->value();
    c.Top = top_->value();
    c.Bottom = bottom_->value();
    c.LeftMask = leftMask_->isChecked();
    c.RightMask = rightMask_->isChecked();
    c.TopMask = topMask_->isChecked();
    c.BottomMask = bottomMask_->isChecked();
    auto& a = Video().ImageArrange;
    a.ArrangeType = static_cast<TMPEGEncodeJob_Source_Video_ImageArrangeType>(arrange_->currentIndex());
    a.Width = customWidth_->value();
    a.Height = customHeight_->value();
    // Width and height only apply to Center_ForceImageSize; for every other placement they stay
    // stored but greyed out.
    const bool custom = a.ArrangeType == MPEGVideoConfig_ImageArrangeType_Center_ForceImageSize;
    customWidth_->setEnabled(custom);
    customHeight_->setEnabled(custom);
    SettingsChanged();
}

// Position, settings and target are copied into the lambda when the render is made. The worker
// therefore renders a snapshot and never reads the dialog.
TFilterPreviewWorker::TRender TCropDialog::MakeRender() {
    const int64_t n = Position();
    const TMPEGEncodeJob_Source_Video settings = PreviewSettings(Video(), Kind());
    const TArrangeTarget target = ArrangeTargetFor(Work().MPEG);
    return [n, settings, target](TFilterPreviewSource* source) {
        TPreviewPictures p;
        // Without a readable source the pictures stay empty, and Show clears both views.
        if (!source) return p;
        TDIB picture, frame;
        if (source->ReadSource(n, picture)) p.Left = PreviewImage(picture);
        // Passing the target makes the render place the filtered picture in the MPEG frame, not
        // just filter it.
        if (source->Render(n, settings, &target, frame)) p.Right = PreviewImage(frame);
        // The note is always set here, so it shows the target size even when a picture could not
        // be made.
        p.Note = QString("MPEG frame %1x%2").arg(target.Width).arg(target.Height);
        return p;
    };
}

} // namespace larkeen
