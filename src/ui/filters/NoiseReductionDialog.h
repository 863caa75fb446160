// "Noise reduction": spatial strength and range, temporal strength and the
// high-quality mode. The temporal filter previews with the frames before and
// after the one shown.
#pragma once

#include "ui/filters/FilterDialog.h"

class QCheckBox;

namespace larkeen {

class TValueSlider;

class TNoiseReductionDialog : public TFilterDialog {
    Q_OBJECT
public:
    TNoiseReductionDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts = nullptr);

private:
    void Changed();

    TValueSlider* spatial_;
    TValueSlider* range_;
    TValueSlider* temporal_;
    QCheckBox* highQuality_;
};

} // namespace larkeen
