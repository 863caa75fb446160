// The MPEG settings dialog "MPEG Configuration": edits a job's encode
// configuration and its first source's video settings and filters on a
// private copy of the job; "OK" copies the copy back, "Cancel" drops it.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "ui/settings/ConfigPages.h"

class QDialogButtonBox;
class QTabWidget;

namespace larkeen {

class TMPEGConfigForm : public QDialog {
    Q_OBJECT
public:
    // prompts answers the dialog's questions (a default one shows real boxes).
    explicit TMPEGConfigForm(QWidget* parent = nullptr, std::shared_ptr<TUiPrompts> prompts = nullptr);

    // Takes a copy of job and fills the controls; settings give the bit-rate
    // unit, the Layer III switch and the matrix templates (which the
    // dialog's "Save" and "Delete" change at once). templateFolder: where the
    // configuration templates are listed.
    void Begin(const TMPEGEncodeJob& job, TEnvironmentSettings& settings, const std::string& templateFolder);
    // Writes every control into the copy and the copy into job; true when the
    // video, audio or system stream type (or the output stream type, which a
    // template can lock) differs from the one on entry.
    bool Finish(TMPEGEncodeJob& job);
    // Begin, the modal dialog, and Finish after "OK"; false after "Cancel".
    bool Execute(TMPEGEncodeJob& job, TEnvironmentSettings& settings, bool* streamTypeChanged);

    // ---- For tests and pictures -------------------------------------------
    const TMPEGEncodeJob& WorkingCopy() const { return ctx_.Copy; }
    QTabWidget* Tabs() const { return tabs_; }
    QDialogButtonBox* Buttons() const { return buttons_; }
    settingsui::TVideoPage* VideoPage() const { return video_; }
    settingsui::TAdvancedPage* AdvancedPage() const { return advanced_; }
    settingsui::TGOPPage* GOPPage() const { return gop_; }
    settingsui::TQuantizerPage* QuantizerPage() const { return quantizer_; }
    settingsui::TAudioPage* AudioPage() const { return audio_; }
    settingsui::TSystemPage* SystemPage() const { return system_; }
    // Shows the page with this caption ("Video", "Advanced", ...).
    void ShowPage(const QString& caption);

private:
    void RefreshAll();
    void UpdatePageVisibility();

    std::shared_ptr<TUiPrompts> prompts_;
    settingsui::TConfigDialogContext ctx_;
    TMPEGVideoEncoder_StreamType videoTypeOnEntry_{};
    TMPEGAudioEncoder_StreamType audioTypeOnEntry_{};
    TMPEGSystemEncoder_StreamType systemTypeOnEntry_{};
    TMPEGConfig_OutputStreamType outputTypeOnEntry_{};

    QTabWidget* tabs_;
    QDialogButtonBox* buttons_;
    settingsui::TVideoPage* video_;
    settingsui::TAdvancedPage* advanced_;
    settingsui::TGOPPage* gop_;
    settingsui::TQuantizerPage* quantizer_;
    settingsui::TAudioPage* audio_;
    settingsui::TSystemPage* system_;
};

} // namespace larkeen
