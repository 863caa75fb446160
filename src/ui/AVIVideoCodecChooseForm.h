// "Video Compression": the compressor of an AVI output with its quality,
// key-frame distance, data rate and options. Compressors this libavcodec
// lacks are listed but cannot be chosen.
#pragma once

#include <QDialog>

#include "output/VideoCompressor.h"
#include "ui/AVISaveRules.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollBar;
class QSpinBox;

namespace larkeen {

class TUiPrompts;

class TAVIVideoCodecChooseForm : public QDialog {
    Q_OBJECT
public:
    // `result` is shown (its compressor selected with its stored values, not
    // the compressor's defaults) and taken back by Result() after OK.
    TAVIVideoCodecChooseForm(QWidget* parent, TUiPrompts* prompts, const TVFWVideoEncoder_CodecInfo& result,
                             std::vector<TCodecChoice> choices = CodecChoices());

    // After OK the working settings; the given ones otherwise.
    const TVFWVideoEncoder_CodecInfo& Result() const { return result_; }
    const TVFWVideoEncoder_CodecInfo& Working() const { return working_; }

    QComboBox* CodecList() const { return codecs_; }
    QScrollBar* QualityBar() const { return quality_; }
    QLabel* QualityLabel() const { return qualityLabel_; }
    QSpinBox* KeyFrameEdit() const { return keyFrames_; }
    QSpinBox* DataRateEdit() const { return dataRate_; }
    QPushButton* SetupButton() const { return setup_; }
    QPushButton* DefaultButton() const { return default_; }
    QPushButton* AboutButton() const { return about_; }

    // The buttons' actions.
    void Setup();
    void SetDefault();
    void About();
    void accept() override;

private:
    void SelectionChanged();
    void ApplyDefaults();

    TUiPrompts* prompts_;
    TVFWVideoEncoder_CodecInfo working_, result_;
    std::vector<TCodecChoice> choices_;
    int updating_ = 0;
    QComboBox* codecs_;
    QScrollBar* quality_;
    QLabel *qualityLabel_, *qualityCaption_;
    QSpinBox *keyFrames_, *dataRate_;
    QPushButton *setup_, *default_, *about_;
};

} // namespace larkeen
