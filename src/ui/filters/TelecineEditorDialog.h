// "Inverse telecine": the pattern editor. Every field position of the source
// can be marked as an output picture (with a deinterlace type, or as a
// repeat of the previous one); marks are set by hand, by pattern strings, by
// the 3:2 sequence commands or by the automatic search, and the timing check
// compares them with the target frame-rate ratio. The preview shows the
// picture at the field position and the picture it gives with its mark.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "filter/telecine/TelecineEditor.h"
#include "ui/filters/FilterDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace larkeen {

class TTelecineEditorDialog : public TFilterDialog {
    Q_OBJECT
public:
    TTelecineEditorDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts = nullptr);

    TTelecineEditor& Editor() { return *editor_; }
    // "Pattern selection" from the slider's position; false when cancelled.
    bool AskPattern();
    // The 3:2 sequence from the slider's position.
    void WriteSequence(bool forward);
    // The chosen automatic method (0..2) or the fixed sequence (3); false when interrupted.
    bool Analyze();
    // Shows the first timing fault (and moves there) or "No errors found."; returns it.
    std::optional<int32_t> CheckTimingNow();

protected:
    TFilterPreviewWorker::TRender MakeRender() override;

private:
    void MarksChanged();
    void ShowPosition();
    void MarkEdited();

    std::unique_ptr<TTelecineEditor> editor_;
    QLabel* strip_;
    QCheckBox* output_;
    QComboBox* type_;
    QCheckBox* repeat_;
    QComboBox* ratio_;
    QComboBox* method_;
    QComboBox* autoType_;
    QLabel* summary_;
    bool filling_ = false;
};

// The pattern strings last used, newest first, kept while the program runs.
std::vector<std::string>& PatternHistory();

} // namespace larkeen
