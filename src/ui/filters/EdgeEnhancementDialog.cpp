/*
 * Builds the edge-enhancement dialog: horizontal and vertical strength sliders and a fieldwise
 * checkbox. Each change goes through Changed, which writes all three values into the edited copy
 * and schedules a preview.
 */
#include "ui/filters/EdgeEnhancementDialog.h"

#include <QCheckBox>
#include <QVBoxLayout>

#include "ui/filters/FilterControls.h"

namespace larkeen {

TEdgeEnhancementDialog::TEdgeEnhancementDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts)
    : TFilterDialog(parent, job, TFilterSettingsKind::EdgeEnhancement, "Edge enhancement", prompts) {
    const auto& v = Video();
    horizontal_ = new TValueSlider("&Horizontal:", kEdgePowerRange, v.EdgePowerX, this);
    horizontal_->setObjectName("horizontal");
    vertical_ = new TValueSlider("&Vertical:", kEdgePowerRange, v.EdgePowerY, this);
    vertical_->setObjectName("vertical");
    fieldwise_ = new QCheckBox("&Fieldwise", this);
    fieldwise_->setObjectName("fieldwise");
    fieldwise_->setChecked(v.EdgePowerField);
    Settings()->addWidget(horizontal_);
    Settings()->addWidget(vertical_);
    Settings()->addWidget(fieldwise_);
    // These are connected after the initial values are set, so building the dialog writes nothing
    // back. The copy keeps its values until a control changes.
    for (TValueSlider* s : {horizontal_, vertical_})
        connect(s, &TValueSlider::valueChanged, this, &TEdgeEnhancementDialog::Changed);
    connect(fieldwise_, &QCheckBox::toggled, this, &TEdgeEnhancementDialog::Changed);
}

// All three fields are rewritten on every change, so the copy always matches the controls.
void TEdgeEnhancementDialog::Changed() {
    auto& v = Video();
    v.EdgePowerX = horizontal_->Value();
    v.EdgePowerY = vertical_->Value();
    v.EdgePowerField = fieldwise_->isChecked();
    SettingsChanged();
}

} // namespace larkeen
