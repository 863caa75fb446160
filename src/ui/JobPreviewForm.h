// "Preview": the project's output frames as the encoder would get them, with
// a frame slider, three ways of playing, zoom and a copy to the clipboard.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/job/MPEGEncodeJob.h"

class QLabel;
class QScrollBar;
class QTimer;

namespace larkeen {

class TMPEGEncodeJob_DataReader;
class TPreviewWidget;

enum class TPlayMode { None, RealTime, TenFps, MaxFps };

// Frames stepped through every this many milliseconds at "Play at 10fps".
constexpr int kTenFpsIntervalMs = 100;
// Page steps of the frame slider.
constexpr int kFramePageStep = 10;

class TJobPreviewForm : public QWidget {
    Q_OBJECT
public:
    // Opens the project's output; raises "The image source is unavailable"
    // when its stream type has no video or the video is itself an MPEG
    // stream. videoBudget: the prefetch budget of the stepping play modes.
    TJobPreviewForm(const TMPEGEncodeJob& job, int64_t videoBudget, bool memoryCheck,
                    QWidget* parent = nullptr);
    ~TJobPreviewForm() override;

    int64_t FrameCount() const { return frameCount_; }
    int64_t CurrentFrame() const { return current_; }
    // Shows output frame n (clamped to the frames there are).
    void ShowFrame(int64_t n);
    void Play(TPlayMode mode);
    void StopPlaying();
    TPlayMode Playing() const { return mode_; }
    // "  %dx%d %s fps : %d frames (%.2d:%.2d:%.2d)".
    QString InfoText() const;
    const QImage& Picture() const { return picture_; }
    int Zoom() const { return zoom_; }
    // 1 to 4: the window is fitted to the zoomed picture.
    void SetZoom(int factor);
    void CopyFrameToClipboard();

    // Read errors while playing (playing stops first). None: a message box.
    std::function<void(const QString&)> OnError;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void Tick();
    void ReadFrame(int64_t n);
    void UpdateLabel();
    void FitToPicture();

    std::unique_ptr<TMPEGEncodeJob_DataReader> reader_;
    int64_t videoBudget_;
    bool memoryCheck_;
    int64_t frameCount_ = 0;
    long double frameRate_ = 0;
    int width_ = 0, height_ = 0;
    int64_t current_ = 0;
    QImage picture_;
    int zoom_ = 1;

    TPlayMode mode_ = TPlayMode::None;
    QTimer* timer_;
    QElapsedTimer clock_;
    int64_t playStart_ = 0;
    int64_t framesThisSecond_ = 0;
    qint64 secondStart_ = 0;

    QLabel* label_;
    TPreviewWidget* view_;
    QScrollBar* slider_;
};

} // namespace larkeen
