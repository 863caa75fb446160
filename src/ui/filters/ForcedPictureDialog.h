// "Forced frame type settings": the list of output frames whose picture type
// is forced, edited by hand or filled by a scene-change scan of the whole
// source with the chosen "Scene change sensitivity:". The preview shows the
// frame at the slider and the one after it, to judge a cut.
#pragma once

#include "ui/filters/FilterDialog.h"

class QCheckBox;
class QComboBox;
class QSpinBox;
class QTableWidget;

namespace larkeen {

class TForcedPictureDialog : public TFilterDialog {
    Q_OBJECT
public:
    TForcedPictureDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts = nullptr);

    // The selected entry's picture type (I, P, B) and still-image mark.
    void SetSelectedType(TMPEGVideoEncoder_PictType type, bool still);
    // Adds an I picture at the slider's frame (or selects the entry there).
    void AddAtPosition();
    void DeleteSelected();
    // Replaces the list with frame 0 and the detected scene changes; false when interrupted.
    bool DetectSceneChanges();
    QTableWidget* Table() const { return table_; }

protected:
    TFilterPreviewWorker::TRender MakeRender() override;

private:
    void FillTable();
    void ShowSelected();
    void SelectedEdited();

    QTableWidget* table_;
    QComboBox* type_;
    QCheckBox* still_;
    QSpinBox* sensitivity_;
    bool filling_ = false;
};

// The sensitivity last used, kept while the program runs.
int& SceneSensitivityMemory();

} // namespace larkeen
