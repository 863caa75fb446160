// "Audio effects": volume, fade-in and fade-out, and "Normalize", which
// measures the audio source's peak (once per dialog) and proposes the volume
// that brings it to a chosen percentage of full scale. The preview draws the
// sound's envelope as read and as it will be encoded (the job's wave
// stream). Playback is not offered: the program has no sound output.
#pragma once

#include <optional>

#include "app/job/FilterAnalysis.h"
#include "ui/filters/FilterDialog.h"

class QCheckBox;
class QDoubleSpinBox;
class QSpinBox;

namespace larkeen {

// Columns of the envelope pictures.
constexpr int kEnvelopeWidth = 320, kEnvelopeHeight = 120;

class TAudioEffectsDialog : public TFilterDialog {
    Q_OBJECT
public:
    TAudioEffectsDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts = nullptr);

    // Asks for the percentage, measures the peak when not yet measured and
    // sets the volume; false when cancelled, interrupted or refused.
    bool Normalize();

protected:
    TFilterPreviewWorker::TRender MakeRender() override;

private:
    void Changed();
    void ShowEffect();

    QCheckBox* volumeOn_;
    QDoubleSpinBox* volume_;
    QCheckBox* fadeInOn_;
    QSpinBox* fadeIn_;
    QCheckBox* fadeOutOn_;
    QSpinBox* fadeOut_;
    std::optional<TAudioPeak> peak_;
    bool filling_ = false;
};

// The last percentage given to "Normalize", kept while the program runs.
QString& NormalizePercentMemory();

} // namespace larkeen
