/*
 * Builds the noise-reduction controls from the job's video settings and writes every edit straight
 * back. The spatial, range and temporal sliders and the high-quality check box are each seeded
 * from one video field. Any change to any of them runs Changed, which copies all four values back
 * into Video() and then calls SettingsChanged.
 */
#include "ui/filters/NoiseReductionDialog.h"

#include <QCheckBox>
#include <QVBoxLayout>

#include "ui/filters/FilterControls.h"

namespace larkeen {

TNoiseReductionDialog::TNoiseReductionDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts)
    : TFilterDialog(parent, job, TFilterSettingsKind::NoiseReduction, "Noise reduction", prompts) {
    const auto& v = Video();
    spatial_ = new TValueSlider("&Spatial:", kNoiseStrengthRange, v.NoiseReduction, this);
    spatial_->setObjectName("spatial");
    range_ = new TValueSlider("&Range:", kNoiseRangeRange, v.NoiseReductionRange, this);
    range_->setObjectName("range");
    temporal_ = new TValueSlider("&Temporal:", kNoiseStrengthRange, v.NoiseReduction3D, this);
    temporal_->setObjectName("temporal");
    highQuality_ = new QCheckBox("&High-quality mode", this);
    highQuality_->setObjectName("highQuality");
    highQuality_->setToolTip(
        "Prevents temporal noise reduction from introducing graininess and afterimages.");
    highQuality_->setChecked(v.NoiseReduction3DHiCQ);
    ShowRenderProgress();
    // The explicit initializer_list<QWidget*> is needed because the brace list mixes TValueSlider*
    // and QCheckBox*, so no common element type could be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{spatial_, range_, temporal_, highQuality_})
        Settings()->addWidget(w);
    for (TValueSlider* s : {spatial_, range_, temporal_})
        connect(s, &TValueSlider::valueChanged, this, &TNoiseReductionDialog::Changed);
    connect(highQuality_, &QCheckBox::toggled, this, &TNoiseReductionDialog::Changed);
}

// All four fields are rewritten whichever control fired. The slots are connected only after the
// values are seeded, so building the dialog never runs Changed.
void TNoiseReductionDialog::Changed() {
    auto& v = Video();
    v.NoiseReduction = spatial_->Value();
    v.NoiseReductionRange = range_->Value();
    v.NoiseReduction3D = temporal_->Value();
    v.NoiseReduction3DHiCQ = highQuality_->isChecked();
    SettingsChanged();
}

} // namespace larkeen
