/*
 * Provides the shared frame of every filter dialog. The constructor copies the job into work_,
 * opens the source reader and hands it to a preview worker, then builds the pictures, the position
 * slider, the settings area and OK/Cancel. A change calls SettingsChanged, which restarts a
 * single-shot timer; on timeout RefreshPreview submits the render from MakeRender. The worker's
 * Ready signal reaches Show, which ignores stale answers and displays the pictures. OK stores the
 * settings, switches the filter on and writes the copy back to the job.
 */
#include "ui/filters/FilterDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/PreviewImage.h"
#include "ui/PreviewWidget.h"

namespace larkeen {

namespace {
constexpr int kPictureWidth = 320, kPictureHeight = 240;
} // namespace

QImage PreviewImage(const TDIB& picture) {
    return ImageFromDIB(picture);
}

TFilterDialog::TFilterDialog(QWidget* parent, TMPEGEncodeJob& job, TFilterSettingsKind kind,
                             const QString& caption, TUiPrompts* prompts)
    : QDialog(parent), job_(job), kind_(kind), prompts_(prompts) {
    // ownPrompts_ keeps a default prompts object alive for the dialog's lifetime when none is
    // passed in.
    if (!prompts_) {
        ownPrompts_ = std::make_unique<TUiPrompts>();
        prompts_ = ownPrompts_.get();
    }
    work_.Assign(job);
    setWindowTitle(caption);

    // The reader is opened here (quick) so the slider knows the frames; the
    // worker thread uses it from then on.
    std::unique_ptr<TFilterPreviewSource> source;
    QString problem;
    const std::string file = Video().SourceFileName;
    // Opening errors are caught, and their message becomes the note and openProblem_. A reader
    // that cannot read is dropped, so the frame count and rate stay 0.
    try {
        if (!file.empty()) {
            source = std::make_unique<TFilterPreviewSource>(file);
            if (!source->CanRead()) source.reset();
        }
    } catch (const std::exception& e) {
        problem = QString::fromStdString(e.what());
    }
    if (source) {
        // The position units default to frames at the source's frame rate.
        sourceFrames_ = frameCount_ = source->FrameCount();
        unitsPerSecond_ = frameRate_ = source->FrameRate();
        sourceSize_ = QSize(source->Width(), source->Height());
    }
    // The worker is created even without a source. Renders then return empty pictures, because
    // MakeRender checks for null.
    worker_ = std::make_unique<TFilterPreviewWorker>(std::move(source));
    connect(worker_.get(), &TFilterPreviewWorker::Ready, this, &TFilterDialog::Show);

    auto* layout = new QVBoxLayout(this);
    previewArea_ = new QWidget(this);
    auto* grid = new QGridLayout(previewArea_);
    grid->setContentsMargins(0, 0, 0, 0);
    leftCaption_ = new QLabel("Source", previewArea_);
    rightCaption_ = new QLabel("Filtered", previewArea_);
    leftView_ = new TPreviewWidget(previewArea_);
    rightView_ = new TPreviewWidget(previewArea_);
    for (TPreviewWidget* view : {leftView_, rightView_}) {
        view->SetPreviewSize(QSize(kPictureWidth, kPictureHeight));
        view->setMinimumSize(kPictureWidth, kPictureHeight);
    }
    leftView_->setObjectName("sourcePreview");
    rightView_->setObjectName("filteredPreview");
    grid->addWidget(leftCaption_, 0, 0);
    grid->addWidget(rightCaption_, 0, 1);
    grid->addWidget(leftView_, 1, 0);
    grid->addWidget(rightView_, 1, 1);
    slider_ = new QSlider(Qt::Horizontal, previewArea_);
    slider_->setObjectName("position");
    positionLabel_ = new QLabel(previewArea_);
    grid->addWidget(slider_, 2, 0, 1, 2);
    grid->addWidget(positionLabel_, 3, 0, 1, 2);
    openProblem_ = problem;
    note_ = new QLabel(problem, previewArea_);
    note_->setWordWrap(true);
    grid->addWidget(note_, 4, 0, 1, 2);
    layout->addWidget(previewArea_);

    settings_ = new QVBoxLayout;
    layout->addLayout(settings_);
    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The slider starts on the middle frame; for example, 101 frames gives position 50.
    SetFrameCount(frameCount_);
    slider_->setValue(static_cast<int>(frameCount_ / 2));
    // This is connected after the initial value is set because SettingsChanged uses delay_, which
    // is only created below.
    connect(slider_, &QSlider::valueChanged, this, [this] {
        UpdatePositionLabel();
        SettingsChanged();
    });
    UpdatePositionLabel();

    delay_ = new QTimer(this);
    delay_->setSingleShot(true);
    delay_->setInterval(kPreviewDelayMs);
    connect(delay_, &QTimer::timeout, this, &TFilterDialog::RefreshPreview);
    // The first picture once the dialog has its controls.
    SettingsChanged();
}

TFilterDialog::~TFilterDialog() = default;

// Negative counts become 0. The slider covers 0..count-1, so 250 frames gives 0..249, and fewer
// than two frames disable it.
void TFilterDialog::SetFrameCount(int64_t count) {
    frameCount_ = std::max<int64_t>(count, 0);
    slider_->setRange(0, static_cast<int>(std::max<int64_t>(frameCount_ - 1, 0)));
    slider_->setEnabled(frameCount_ > 1);
    UpdatePositionLabel();
}

int64_t TFilterDialog::Position() const {
    return slider_->value();
}

void TFilterDialog::SetPosition(int64_t frame) {
    slider_->setValue(static_cast<int>(frame));
}

void TFilterDialog::UpdatePositionLabel() {
    if (frameCount_ <= 0) {
        positionLabel_->setText("No video picture to show");
        return;
    }
    QString text = QString("%1 %2 of %3").arg(unitName_).arg(Position()).arg(frameCount_);
    // Seconds are the position divided by units per second; for example, frame 50 at 25 fps adds "
    // (2.000 s)".
    if (unitsPerSecond_ > 0) text += QString::asprintf(" (%.3f s)", double(Position() / unitsPerSecond_));
    positionLabel_->setText(text);
}

void TFilterDialog::SetPictureCaptions(const QString& left, const QString& right) {
    leftCaption_->setText(left);
    rightCaption_->setText(right);
}

void TFilterDialog::ShowRenderProgress() {
    // The bar is created only once; later calls return here.
    if (progress_) return;
    progress_ = new QProgressBar(previewArea_);
    progress_->setObjectName("renderProgress");
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(8);
    // Row 5 places the bar below the note.
    static_cast<QGridLayout*>(previewArea_->layout())->addWidget(progress_, 5, 0, 1, 2);
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(kPreviewDelayMs * 2);
    connect(progressTimer_, &QTimer::timeout, this, [this] {
        // The worker is polled every 80 ms. A maximum of at least 1 keeps the range non-empty, and
        // an idle worker shows 0.
        const auto [position, maximum] = worker_->Progress();
        progress_->setRange(0, std::max(maximum, 1));
        progress_->setValue(worker_->Idle() ? 0 : std::min(position, std::max(maximum, 1)));
    });
    progressTimer_->start();
}

void TFilterDialog::HidePosition() {
    slider_->hide();
    positionLabel_->hide();
}

void TFilterDialog::SetPositionUnits(const QString& name, long double perSecond) {
    unitName_ = name;
    unitsPerSecond_ = perSecond;
    UpdatePositionLabel();
}

void TFilterDialog::HidePictures() {
    previewArea_->hide();
}

QString TFilterDialog::PreviewNote() const {
    return note_->text();
}

// Restarting a running single-shot timer postpones it, so changes within kPreviewDelayMs merge
// into one render.
void TFilterDialog::SettingsChanged() {
    delay_->start();
}

void TFilterDialog::RefreshPreview() {
    // Stopping the timer keeps a direct call from being followed by a second render when a pending
    // timeout fires.
    delay_->stop();
    worker_->Submit(MakeRender());
}

// Position and settings are captured by value, so the worker thread never reads the dialog.
TFilterPreviewWorker::TRender TFilterDialog::MakeRender() {
    const int64_t n = Position();
    const TMPEGEncodeJob_Source_Video settings = PreviewSettings(Video(), kind_);
    return [n, settings](TFilterPreviewSource* source) {
        TPreviewPictures p;
        if (!source) return p;
        TDIB picture;
        if (source->ReadSource(n, picture)) p.Left = PreviewImage(picture);
        TDIB filtered;
        if (source->Render(n, settings, nullptr, filtered)) p.Right = PreviewImage(filtered);
        return p;
    };
}

void TFilterDialog::Show(const TPreviewPictures& pictures) {
    // Only the answer to the newest submitted request is shown.
    if (pictures.Request != worker_->Submitted()) return; // an older answer
    left_ = pictures.Left;
    right_ = pictures.Right;
    if (left_.isNull())
        leftView_->Clear();
    else
        leftView_->SetImage(left_);
    if (right_.isNull())
        rightView_->Clear();
    else
        rightView_->SetImage(right_);
    // A render without a note shows the opening problem again, if there was one.
    note_->setText(pictures.Note.isEmpty() ? openProblem_ : pictures.Note);
    ++previewsShown_;
    PreviewShown(pictures);
}

// Returns true once no render waits in the timer and the worker is idle. The final processEvents
// handles events still pending, such as the last Ready.
bool TFilterDialog::WaitForPreview(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!delay_->isActive() && worker_->Idle()) {
            QApplication::processEvents();
            return true;
        }
    }
    return false;
}

// StoreSettings runs first so controls not written on change reach the copy before it replaces the
// job. Cancel never reaches this, so the job stays as it was.
void TFilterDialog::accept() {
    StoreSettings();
    SwitchFilterOn(work_.Source(), kind_);
    job_.Assign(work_);
    QDialog::accept();
}

} // namespace larkeen
