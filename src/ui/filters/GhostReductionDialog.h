// "Ghost reduction": a list of layers ("Layer %d"), each a shifted copy of
// the picture (or of its edges) added back with a signed intensity; "Add",
// "Delete", "Restore defaults" and "Auto-set", which searches the selected
// layer's position and intensity on the frame shown.
#pragma once

#include "ui/filters/FilterDialog.h"

class QComboBox;
class QListWidget;
class QPushButton;

namespace larkeen {

class TValueSlider;

// Steps of the automatic search reported to the progress dialog: the coarse
// offsets, the fine intensities that repaint and the end.
constexpr int64_t kGhostAutoSetSteps = 41 + 5 + 1;

class TGhostReductionDialog : public TFilterDialog {
    Q_OBJECT
public:
    TGhostReductionDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts = nullptr);

    int Selected() const;
    void Select(int index);
    void AddLayer();
    void DeleteLayer();
    void RestoreDefaults();
    // Asks first; false when declined or interrupted.
    bool AutoSet();

private:
    void FillList();
    void ShowSelected();
    void Changed();

    QListWidget* list_;
    QComboBox* method_;
    TValueSlider* position_;
    TValueSlider* intensity_;
    QPushButton* delete_;
    QPushButton* defaults_;
    QPushButton* autoSet_;
    bool filling_ = false;
};

} // namespace larkeen
