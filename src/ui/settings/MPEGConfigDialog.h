// The MPEG settings dialog as one call, for the main window and the batch
// window.
#pragma once

class QWidget;

namespace larkeen {

class TMPEGEncodeJob;
class TUiPrompts;
struct TEnvironmentSettings;

// Runs the dialog modally on a private copy of the job. On OK the job takes the
// copy and this returns true; streamTypeChanged (when given) then tells whether
// the video, audio or system stream type changed. Cancel leaves the job as it was.
// The settings give the bit-rate unit, the external Layer III encoder's state
// and the quantiser-matrix templates (which the dialog may save or delete).
// prompts (when given) answers the dialog's questions.
bool ExecMPEGConfigDialog(QWidget* parent, TMPEGEncodeJob& job, TEnvironmentSettings& settings,
                          bool* streamTypeChanged = nullptr, TUiPrompts* prompts = nullptr);

} // namespace larkeen
