// The filters' own settings dialogs, opened from the filter list of the MPEG
// settings dialog (and the forced-picture dialog from its GOP page).
#pragma once

class QWidget;

namespace larkeen {

class TMPEGEncodeJob;

enum class TFilterDialogKind {
    SourceRange,
    InverseTelecine,
    GhostReduction,
    NoiseReduction,
    EdgeEnhancement,
    BasicColorCorrection,
    CustomColorCorrection,
    Deinterlace,
    Crop,
    AudioEffects,
    ForcedPictureTypes,
};

// Runs the dialog modally over the job's first source. On OK the dialog has
// written its settings into the job (and switched its filter on) and this
// returns true; on Cancel the job is unchanged and this returns false.
bool ExecFilterDialog(QWidget* parent, TFilterDialogKind kind, TMPEGEncodeJob& job);

} // namespace larkeen
