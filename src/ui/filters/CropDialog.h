// "Crop frame": the pixels cut from each side (or painted black with the
// side's mask), and how the picture is placed in the MPEG frame. The preview
// shows the MPEG frame as the encode will make it.
#pragma once

#include "ui/filters/FilterDialog.h"

class QCheckBox;
class QComboBox;
class QSpinBox;

namespace larkeen {

class TCropDialog : public TFilterDialog {
    Q_OBJECT
public:
    TCropDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts = nullptr);

protected:
    TFilterPreviewWorker::TRender MakeRender() override;

private:
    void Changed();

    QSpinBox* left_;
    QSpinBox* right_;
    QSpinBox* top_;
    QSpinBox* bottom_;
    QCheckBox* leftMask_;
    QCheckBox* rightMask_;
    QCheckBox* topMask_;
    QCheckBox* bottomMask_;
    QComboBox* arrange_;
    QSpinBox* customWidth_;
    QSpinBox* customHeight_;
};

} // namespace larkeen
