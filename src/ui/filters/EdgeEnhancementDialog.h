// "Edge enhancement": horizontal and vertical strengths (positive sharpens,
// negative softens) and whether the vertical one works within each field.
#pragma once

#include "ui/filters/FilterDialog.h"

class QCheckBox;

namespace larkeen {

class TValueSlider;

class TEdgeEnhancementDialog : public TFilterDialog {
    Q_OBJECT
public:
    TEdgeEnhancementDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts = nullptr);

private:
    void Changed();

    TValueSlider* horizontal_;
    TValueSlider* vertical_;
    QCheckBox* fieldwise_;
};

} // namespace larkeen
