// The save dialog of the AVI and wave outputs: the file name, and below it
// the output options: which streams to write, the video compressor, the
// audio format, the interleave step and the two frame marks.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "ui/AVISaveRules.h"
#include "ui/UiPrompts.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace larkeen {

class TAVISaveDialog : public QDialog {
    Q_OBJECT
public:
    // `request` gives the caption, filters, folder and suggested name;
    // `settings` what the panel starts with.
    TAVISaveDialog(QWidget* parent, TUiPrompts* prompts, const TFileDialogRequest& request,
                   const TAVISaveSettings& settings);

    // After OK: the settings read back (the compressor and the audio format
    // only for a stream that is on) and the file.
    const TAVISaveSettings& Settings() const { return settings_; }
    QString File() const;

    QLineEdit* FileEdit() const { return file_; }
    QCheckBox* VideoBox() const { return enableVideo_; }
    QCheckBox* AudioBox() const { return enableAudio_; }
    QLineEdit* VideoInfo() const { return videoInfo_; }
    QLineEdit* AudioInfo() const { return audioInfo_; }
    QPushButton* VideoButton() const { return videoButton_; }
    QPushButton* AudioButton() const { return audioButton_; }
    QSpinBox* InterleaveEdit() const { return interleave_; }
    QCheckBox* ForceKeyFrameBox() const { return forceKey_; }
    QCheckBox* ForceCopyFrameBox() const { return forceCopy_; }

    // What "Select" ends with: a compressor's settings, and an audio format
    // (refused with the converter's message when the job's sound cannot
    // reach it).
    void TakeCodecInfo(const TVFWVideoEncoder_CodecInfo& info);
    std::optional<std::string> TakeAudioFormat(const std::vector<uint8_t>& target);

    void accept() override;

private:
    void Browse();
    void SelectVideo();
    void SelectAudio();
    void ApplyState();
    void Describe();

    TUiPrompts* prompts_;
    TFileDialogRequest request_;
    TAVISaveSettings settings_;
    TVFWVideoEncoder_CodecInfo workingCodec_;
    std::vector<uint8_t> workingAudio_;
    QLineEdit* file_;
    QCheckBox *enableVideo_, *enableAudio_, *forceKey_, *forceCopy_;
    QLineEdit *videoInfo_, *audioInfo_;
    QPushButton *videoButton_, *audioButton_;
    QSpinBox* interleave_;
    QLabel* interleaveLabel_;
};

} // namespace larkeen
