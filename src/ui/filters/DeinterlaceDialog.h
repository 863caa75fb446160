// "Deinterlacing": the seventeen deinterlace types; the 2x-fps types preview
// the picture of the frame's first field position.
#pragma once

#include "ui/filters/FilterDialog.h"

class QComboBox;

namespace larkeen {

class TDeinterlaceDialog : public TFilterDialog {
    Q_OBJECT
public:
    TDeinterlaceDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts = nullptr);

private:
    QComboBox* type_;
};

} // namespace larkeen
