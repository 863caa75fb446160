/*
 * A window that shows the job's output frames one at a time through a data reader and plays them
 * from a timer. ShowFrame clamps the frame number and ReadFrame reads that frame, keeps a copy of
 * its picture, and updates the view, slider and label. Play starts the timer; on each tick, Tick
 * picks the next frame either by the clock (real time) or one frame per tick, with the reader
 * prefetching ahead. StopPlaying ends the timer and the prefetch, and it runs at the end of the
 * frames, on a read error and on destruction. Zoom scales the shown picture and fits the window to
 * it.
 */
#include "ui/JobPreviewForm.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "MPEGEncoder/MPEGEncoderTypes.h"
#include "MPEGEncoder/video/FrameRateCodes.h"
#include "app/driver/EncodeDriver.h"
#include "app/driver/Version.h"
#include "app/job/DataReader.h"
#include "app/job/SourceChoice.h"
#include "platform/StrUtils.h"
#include "ui/PreviewGeometry.h"
#include "ui/PreviewImage.h"
#include "ui/PreviewWidget.h"

namespace larkeen {

TJobPreviewForm::TJobPreviewForm(const TMPEGEncodeJob& job, int64_t videoBudget, bool memoryCheck,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window), videoBudget_(videoBudget), memoryCheck_(memoryCheck) {
    // An output stream type without video has no frames to show.
    if (!OutputStreamHasVideo(job.MPEG.OutputStreamType))
        throw EMPEGEncodeJobSourceError("The image source is unavailable");
    reader_ =
        std::make_unique<TMPEGEncodeJob_DataReader>(job, DataReader_PrepareVideo | DataReader_PrepareAudio);
    // A reader that yields a video stream of its own, or that has no video source, gives no
    // decoded frames to show.
    if (reader_->VideoStream() || !reader_->HasVideoSource())
        throw EMPEGEncodeJobSourceError("The image source is unavailable");
    // At least one frame, so the slider range 0 to frameCount_ - 1 and the clamp in ShowFrame stay
    // valid even for an empty output; 250 frames, for example, give 0 to 249.
    frameCount_ = std::max<int64_t>(1, reader_->OutputFrameCount());
    frameRate_ = reader_->OutputFrameRate();
    width_ = reader_->VideoParams().Width;
    height_ = reader_->VideoParams().Height;

    setWindowTitle("Preview");
    // Closing the window only hides it; whoever created it decides when to delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(this);
    view_ = new TPreviewWidget(this);
    slider_ = new QScrollBar(Qt::Horizontal, this);
    slider_->setRange(0, static_cast<int>(frameCount_ - 1));
    slider_->setSingleStep(1);
    slider_->setPageStep(kFramePageStep);
    connect(slider_, &QScrollBar::valueChanged, this, [this](int value) {
        // ReadFrame sets the slider while its signals are blocked, and this check skips the frame
        // already shown, so each slider move reads a frame only once.
        if (value != current_) ShowFrame(value);
    });
    auto* buttons = new QHBoxLayout;
    auto addButton = [&](const char* text, auto handler) {
        auto* button = new QPushButton(text, this);
        connect(button, &QPushButton::clicked, this, handler);
        buttons->addWidget(button);
    };
    addButton("Play", [this] { Play(TPlayMode::RealTime); });
    addButton("Play at 10fps", [this] { Play(TPlayMode::TenFps); });
    addButton("Play at max fps", [this] { Play(TPlayMode::MaxFps); });
    addButton("Stop", [this] { StopPlaying(); });
    layout->addWidget(label_);
    layout->addWidget(view_, 1);
    layout->addWidget(slider_);
    layout->addLayout(buttons);

    auto* copy = new QAction("&Copy frame to clipboard", this);
    // The action is added to the window itself, so the standard copy shortcut works wherever the
    // focus is in the window.
    copy->setShortcut(QKeySequence::Copy);
    connect(copy, &QAction::triggered, this, &TJobPreviewForm::CopyFrameToClipboard);
    addAction(copy);

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &TJobPreviewForm::Tick);
    // The first frame is read in the constructor, so a source that cannot be read throws here
    // rather than later.
    ShowFrame(0);
    // Leaves room around the picture for the label, slider and buttons, and keeps the window at
    // least 420 pixels wide.
    resize(std::max(420, width_ + 40), height_ + 140);
}

TJobPreviewForm::~TJobPreviewForm() {
    StopPlaying();
}

void TJobPreviewForm::ShowFrame(int64_t n) {
    // With 250 frames, -5 shows frame 0 and 300 shows frame 249.
    n = std::clamp<int64_t>(n, 0, frameCount_ - 1);
    ReadFrame(n);
}

void TJobPreviewForm::ReadFrame(int64_t n) {
    TMPEGEncodeJob_FrameRecord record;
    reader_->ReadFrame(nullptr, record, n);
    current_ = n;
    // copy() gives picture_ its own pixels, separate from the reader's last bitmap.
    picture_ = ImageFromDIB(reader_->LastBitmap()).copy();
    view_->SetImage(picture_);
    view_->SetPreviewSize(picture_.size() * zoom_);
    // The blocker stops setValue from calling the slider handler, which would read the frame
    // again.
    const QSignalBlocker block(slider_);
    slider_->setValue(static_cast<int>(n));
    UpdateLabel();
}

QString TJobPreviewForm::InfoText() const {
    // Seconds into the output, truncated: frame 100 at 25 fps gives 4 s. A rate of 0 gives 0 s.
    const int64_t seconds =
        frameRate_ > 0 ? static_cast<int64_t>(static_cast<long double>(current_) / frameRate_) : 0;
    return QString::fromStdString(Format("  %dx%d %s fps : %d frames (%s)", width_, height_,
                                         FrameRateText(static_cast<double>(frameRate_)).c_str(),
                                         static_cast<int>(current_), FormatClockTime(seconds).c_str()));
}

void TJobPreviewForm::UpdateLabel() {
    label_->setText(InfoText());
}

void TJobPreviewForm::Play(TPlayMode mode) {
    StopPlaying();
    if (mode == TPlayMode::None) return;
    // Playing from the last frame starts over at frame 0.
    if (current_ >= frameCount_ - 1) ShowFrame(0);
    mode_ = mode;
    clock_.start();
    playStart_ = current_;
    framesThisSecond_ = 0;
    secondStart_ = 0;
    // The stepping modes read ahead from the next frame, within videoBudget_. Real time skips
    // frames by the clock and runs without a prefetch.
    if (mode != TPlayMode::RealTime)
        reader_->BeginPrefetch(videoBudget_, memoryCheck_, nullptr, current_ + 1);
    // 10 fps ticks every 100 ms, max fps on every pass of the event loop (interval 0), and real
    // time polls every 5 ms for the next frame that is due.
    timer_->start(mode == TPlayMode::TenFps ? kTenFpsIntervalMs : mode == TPlayMode::MaxFps ? 0 : 5);
}

void TJobPreviewForm::StopPlaying() {
    // Returns at once when idle, so a second call, or the call from the destructor, does not end a
    // prefetch that never began.
    if (mode_ == TPlayMode::None) return;
    timer_->stop();
    reader_->EndPrefetch();
    mode_ = TPlayMode::None;
    setWindowTitle("Preview");
}

void TJobPreviewForm::Tick() {
    int64_t next = current_ + 1;
    if (mode_ == TPlayMode::RealTime && frameRate_ > 0) {
        // The frame due now. For example, starting at frame 10 at 25 fps with 2000 ms elapsed
        // gives 10 + 50 = 60, and the frames in between are skipped. A tick that comes before the
        // next frame is due does nothing.
        next = playStart_ + static_cast<int64_t>(clock_.elapsed() * frameRate_ / 1000);
        if (next == current_) return;
    }
    // Playing stops at the end of the frames; it does not wrap around.
    if (next >= frameCount_) {
        StopPlaying();
        return;
    }
    try {
        ReadFrame(next);
    } catch (const std::exception& e) {
        // Playing stops before the error is reported, so the timer does not hit the same error
        // again while a message box is open.
        StopPlaying();
        const QString message = QString::fromStdString(e.what());
        if (OnError)
            OnError(message);
        else
            QMessageBox::critical(this, kApplicationTitle, QString::fromStdString(WithFullStop(e.what())));
        return;
    }
    if (mode_ == TPlayMode::MaxFps) {
        ++framesThisSecond_;
        // Once per second, the number of frames read in that second goes into the title;
        // StopPlaying puts the plain title back.
        if (clock_.elapsed() - secondStart_ >= 1000) {
            setWindowTitle(QString::asprintf("Preview - %d fps", static_cast<int>(framesThisSecond_)));
            framesThisSecond_ = 0;
            secondStart_ = clock_.elapsed();
        }
    }
    // Stops on the last frame itself, so the next Play starts over from frame 0.
    if (current_ >= frameCount_ - 1) StopPlaying();
}

void TJobPreviewForm::SetZoom(int factor) {
    // Factors out of range are clamped: 0 gives 1 and 8 gives 4.
    zoom_ = std::clamp(factor, 1, 4);
    view_->SetPreviewSize(picture_.size() * zoom_);
    FitToPicture();
}

void TJobPreviewForm::FitToPicture() {
    if (picture_.isNull()) return;
    // Falls back to the primary screen, and to an empty work area when there is no screen at all.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect();
    setGeometry(
        FitWindowToPicture(geometry(), view_->size(), picture_.size() * zoom_, minimumSizeHint(), work));
}

void TJobPreviewForm::CopyFrameToClipboard() {
    if (!picture_.isNull()) QGuiApplication::clipboard()->setImage(picture_);
}

void TJobPreviewForm::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    const char* names[] = {"Normal size", "Zoom 2x", "Zoom 3x", "Zoom 4x"};
    for (int i = 0; i < 4; ++i) {
        // Menu items 0 to 3 set zoom factors 1 to 4; the item for the current factor is shown
        // checked.
        QAction* zoom = menu.addAction(names[i], this, [this, i] { SetZoom(i + 1); });
        zoom->setCheckable(true);
        zoom->setChecked(zoom_ == i + 1);
    }
    menu.addSeparator();
    menu.addAction("&Copy frame to clipboard", QKeySequence::Copy, this,
                   &TJobPreviewForm::CopyFrameToClipboard);
    menu.exec(event->globalPos());
}

} // namespace larkeen
