// "Source frame range settings": the part of the sources that is encoded,
// as start and end times in seconds, set by hand or from the position
// slider. The preview shows the first and the last frame of the range. OK
// sets the range of the video and the audio source and switches inverse
// telecine off (its list addresses the whole source).
#pragma once

#include "ui/filters/FilterDialog.h"

class QDoubleSpinBox;

namespace larkeen {

class TSourceRangeDialog : public TFilterDialog {
    Q_OBJECT
public:
    // Raises EAudioError "The audio source is unavailable" when the job names
    // an audio file that cannot be opened.
    TSourceRangeDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts = nullptr);

    // The slider's position becomes the start or the end.
    void SetStartHere();
    void SetEndHere();

protected:
    TFilterPreviewWorker::TRender MakeRender() override;

private:
    void Changed();

    QDoubleSpinBox* start_;
    QDoubleSpinBox* end_;
};

} // namespace larkeen
