// The frame of every filter settings dialog: a preview of the source frame
// and the filtered frame side by side with a position slider over the
// source, the dialog's settings below, and OK/Cancel. The dialog edits a
// copy of the job; OK writes the copy back (with the dialog's filter
// switched on), Cancel leaves the job as it was. Previews are rendered by a
// worker thread with its own reader and filter.
#pragma once

#include <QDialog>
#include <QImage>
#include <cstdint>
#include <memory>

#include "app/job/FilterSettings.h"
#include "app/job/MPEGEncodeJob.h"
#include "ui/UiPrompts.h"
#include "ui/filters/FilterPreviewWorker.h"

class QLabel;
class QProgressBar;
class QSlider;
class QTimer;
class QVBoxLayout;

namespace larkeen {

class TPreviewWidget;

// How soon after a change the preview is asked for (changes within it merge).
constexpr int kPreviewDelayMs = 40;

class TFilterDialog : public QDialog {
    Q_OBJECT
public:
    // prompts: questions and messages (a default one when null).
    TFilterDialog(QWidget* parent, TMPEGEncodeJob& job, TFilterSettingsKind kind, const QString& caption,
                  TUiPrompts* prompts);
    ~TFilterDialog() override;

    TFilterSettingsKind Kind() const { return kind_; }
    // The copy being edited.
    TMPEGEncodeJob& Work() { return work_; }
    TMPEGEncodeJob_Source_Video& Video() { return work_.Source().Video; }
    const TMPEGEncodeJob_Source_Video& Video() const { return work_.Source().Video; }
    TMPEGEncodeJob_Source_Audio& Audio() { return work_.Source().Audio; }

    // Frames the position slider covers, and the frame it is at.
    int64_t FrameCount() const { return frameCount_; }
    int64_t Position() const;
    void SetPosition(int64_t frame);

    // The pictures shown last.
    const QImage& LeftPicture() const { return left_; }
    const QImage& RightPicture() const { return right_; }
    QString PreviewNote() const;
    // Runs the event loop until the newest preview is shown; false after timeoutMs.
    bool WaitForPreview(int timeoutMs = 20000);
    int PreviewsShown() const { return previewsShown_; }

    void accept() override;

protected:
    // Where a dialog puts its controls.
    QVBoxLayout* Settings() const { return settings_; }
    TUiPrompts& Prompts() { return *prompts_; }
    // A control changed the copy: the preview follows shortly.
    void SettingsChanged();
    // Renders the preview now (after the delay of SettingsChanged otherwise).
    void RefreshPreview();
    // The render for the current settings and position. The default shows
    // the source frame and the frame through PreviewSettings.
    virtual TFilterPreviewWorker::TRender MakeRender();
    // Captions of the two pictures.
    void SetPictureCaptions(const QString& left, const QString& right);
    // The slider covers `count` positions (the source's frames unless a dialog changes it).
    void SetFrameCount(int64_t count);
    // Writes the controls into the copy before OK (for values not written on change).
    virtual void StoreSettings() {}
    // Called when a preview arrives.
    virtual void PreviewShown(const TPreviewPictures&) {}
    // Hides the pictures (a dialog without a video preview).
    void HidePictures();
    // A progress bar under the pictures follows the filter while it works
    // (for the slow filters).
    void ShowRenderProgress();
    // Hides the position slider (a dialog without positions).
    void HidePosition();
    // What the slider's positions are called and how many make a second
    // ("Frame" and the source's frame rate unless changed).
    void SetPositionUnits(const QString& name, long double perSecond);
    QWidget* PreviewArea() const { return previewArea_; }
    // The source's frame rate (0 when unknown) and size.
    long double SourceFrameRate() const { return frameRate_; }
    QSize SourceSize() const { return sourceSize_; }
    int64_t SourceFrameCount() const { return sourceFrames_; }

private:
    void Show(const TPreviewPictures& pictures);
    void UpdatePositionLabel();

    TMPEGEncodeJob& job_;
    TMPEGEncodeJob work_;
    TFilterSettingsKind kind_;
    std::unique_ptr<TUiPrompts> ownPrompts_;
    TUiPrompts* prompts_;
    std::unique_ptr<TFilterPreviewWorker> worker_;
    int64_t frameCount_ = 0;
    int64_t sourceFrames_ = 0;
    long double frameRate_ = 0;
    QSize sourceSize_;
    QImage left_, right_;
    QString openProblem_; // why the source cannot be shown
    QString unitName_ = "Frame";
    long double unitsPerSecond_ = 0;
    int previewsShown_ = 0;

    QWidget* previewArea_;
    QLabel* leftCaption_;
    QLabel* rightCaption_;
    TPreviewWidget* leftView_;
    TPreviewWidget* rightView_;
    QSlider* slider_;
    QLabel* positionLabel_;
    QLabel* note_;
    QProgressBar* progress_ = nullptr;
    QTimer* progressTimer_ = nullptr;
    QVBoxLayout* settings_;
    QTimer* delay_;
};

// The pictures of a render as QImages (copies that stay valid).
QImage PreviewImage(const TDIB& picture);

} // namespace larkeen
