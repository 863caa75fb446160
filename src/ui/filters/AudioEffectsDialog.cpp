/*
 * Edits the job's audio effect settings. ShowEffect fills the controls from Audio().Effect and
 * Changed writes them back. Normalize measures the source peak on a worker thread through
 * RunAnalysis and stores the volume that results. MakeRender copies the job twice, once with the
 * effect on and once with it off, so the preview can draw an envelope of each.
 */
#include "ui/filters/AudioEffectsDialog.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/job/JobWaveStream.h"
#include "ui/filters/AnalysisProgress.h"

namespace larkeen {

namespace {
// Sample frames looked at for one column of the envelope.
constexpr int32_t kEnvelopeSampleFrames = 512;
// The volume field in percent.
constexpr double kMaxVolumePercent = 1000;

// The envelope of the job's processed audio: per column the largest sample.
QImage Envelope(const TMPEGEncodeJob& job) {
    TJobWaveStream wave(job);
    // BlockAlign is the number of bytes per sample frame. Samples are read as 16-bit values, align
    // / 2 of them per frame.
    const int32_t align = wave.Format().BlockAlign();
    QImage image(kEnvelopeWidth, kEnvelopeHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    // With no format or no data the picture stays white, without even a midline.
    if (align <= 0 || wave.Size() <= 0) return image;
    const int64_t frames = wave.Size() / align;
    QPainter painter(&image);
    painter.setPen(QColor(0, 90, 200));
    std::vector<int16_t> buffer(size_t(kEnvelopeSampleFrames) * size_t(align / 2));
    const int mid = kEnvelopeHeight / 2;
    for (int x = 0; x < kEnvelopeWidth; ++x) {
        // Each column reads from its own share of the stream: with 1,000,000 frames, column 160 of
        // 320 starts at frame 500,000, and the byte offset is that times align.
        wave.Seek(0, frames * x / kEnvelopeWidth * align);
        // Reads at most kEnvelopeSampleFrames frames. got is a byte count, so there are got / 2
        // samples, and every channel feeds the same peak.
        const int32_t got = wave.Read(buffer.data(), static_cast<int32_t>(buffer.size() * 2));
        int peak = 0;
        for (int32_t i = 0; i < got / 2; ++i) peak = std::max(peak, std::abs(int(buffer[size_t(i)])));
        // The peak is scaled to half the height: a peak of 16384 with mid 60 gives a bar 30 pixels
        // above and below the midline.
        const int h = peak * mid / 32768;
        painter.drawLine(x, mid - h, x, mid + h);
    }
    painter.setPen(Qt::lightGray);
    painter.drawLine(0, mid, kEnvelopeWidth - 1, mid);
    return image;
}
} // namespace

// A function-local static: it is created on first use and shared by every dialog for the rest of
// the run.
QString& NormalizePercentMemory() {
    static QString percent = "100";
    return percent;
}

TAudioEffectsDialog::TAudioEffectsDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts)
    : TFilterDialog(parent, job, TFilterSettingsKind::AudioEffects, "Audio effects", prompts) {
    SetPictureCaptions("Audio source", "With the effects");
    SetFrameCount(0);
    HidePosition();
    auto* grid = new QGridLayout;
    volumeOn_ = new QCheckBox("&Volume:", this);
    volumeOn_->setObjectName("volumeOn");
    volume_ = new QDoubleSpinBox(this);
    volume_->setObjectName("volume");
    volume_->setDecimals(1);
    volume_->setRange(0, kMaxVolumePercent);
    volume_->setSuffix(" %");
    auto* normalize = new QPushButton("&Normalize...", this);
    normalize->setObjectName("normalize");
    fadeInOn_ = new QCheckBox("Fade &in:", this);
    fadeInOn_->setObjectName("fadeInOn");
    fadeIn_ = new QSpinBox(this);
    fadeIn_->setObjectName("fadeIn");
    fadeOutOn_ = new QCheckBox("Fade &out:", this);
    fadeOutOn_->setObjectName("fadeOutOn");
    fadeOut_ = new QSpinBox(this);
    fadeOut_->setObjectName("fadeOut");
    for (QSpinBox* s : {fadeIn_, fadeOut_}) {
        s->setRange(kFadeTimeRange.Min, kFadeTimeRange.Max);
        s->setSuffix(" ms");
    }
    grid->addWidget(volumeOn_, 0, 0);
    grid->addWidget(volume_, 0, 1);
    grid->addWidget(normalize, 0, 2);
    grid->addWidget(fadeInOn_, 1, 0);
    grid->addWidget(fadeIn_, 1, 1);
    grid->addWidget(fadeOutOn_, 2, 0);
    grid->addWidget(fadeOut_, 2, 1);
    Settings()->addLayout(grid);
    // Filled before the signals are connected, so the starting values do not go through Changed.
    ShowEffect();
    for (QCheckBox* c : {volumeOn_, fadeInOn_, fadeOutOn_})
        connect(c, &QCheckBox::toggled, this, &TAudioEffectsDialog::Changed);
    connect(volume_, &QDoubleSpinBox::valueChanged, this, &TAudioEffectsDialog::Changed);
    connect(fadeIn_, &QSpinBox::valueChanged, this, &TAudioEffectsDialog::Changed);
    connect(fadeOut_, &QSpinBox::valueChanged, this, &TAudioEffectsDialog::Changed);
    connect(normalize, &QPushButton::clicked, this, &TAudioEffectsDialog::Normalize);
}

void TAudioEffectsDialog::ShowEffect() {
    // filling_ stops the toggled and valueChanged signals raised here from writing half-filled
    // values back through Changed.
    filling_ = true;
    const auto& e = Audio().Effect;
    volumeOn_->setChecked(e.EnableVolume);
    // Volume is stored as a factor and shown in percent: 1.5 shows as 150 %.
    volume_->setValue(e.Volume * 100);
    fadeInOn_->setChecked(e.EnableFadeIn);
    fadeIn_->setValue(e.FadeInTime);
    fadeOutOn_->setChecked(e.EnableFadeOut);
    fadeOut_->setValue(e.FadeOutTime);
    filling_ = false;
}

void TAudioEffectsDialog::Changed() {
    if (filling_) return;
    auto& e = Audio().Effect;
    e.EnableVolume = volumeOn_->isChecked();
    // Back to a factor: 150 % is stored as 1.5.
    e.Volume = volume_->value() / 100;
    e.EnableFadeIn = fadeInOn_->isChecked();
    e.FadeInTime = fadeIn_->value();
    e.EnableFadeOut = fadeOutOn_->isChecked();
    e.FadeOutTime = fadeOut_->value();
    SettingsChanged();
}

bool TAudioEffectsDialog::Normalize() {
    const auto answer =
        Prompts().AskText(this, "Volume normalization", "Normalize to what percentage of full volume?",
                          NormalizePercentMemory(), {});
    if (!answer) return false;
    bool number = false;
    const double percent = answer->trimmed().toDouble(&number);
    try {
        if (!number) throw EMPEGEncodeJobDataReaderError("Volume must be given as 0-100%");
        NormalizedVolume(TAudioPeak{}, percent); // checks the range before the long measurement
        // Remembered only after the checks have passed but before the measurement, so an
        // interrupted measurement still keeps the new value.
        NormalizePercentMemory() = answer->trimmed();
        if (!peak_) {
            TAudioPeak peak;
            // The worker measures a copy of Work() made here, not the dialog's own job.
            const TMPEGEncodeJob job = Work();
            // Neither an interruption nor an incomplete measurement sets peak_, so the next
            // Normalize measures again.
            if (!RunAnalysis(
                    this, "Analyzing...",
                    [&](const TAnalysisProgress& progress) { peak = MeasureAudioPeak(job, progress); }) ||
                !peak.Completed)
                return false;
            peak_ = peak;
        }
        StoreNormalizedVolume(Audio().Effect, NormalizedVolume(*peak_, percent));
    } catch (const std::exception& e) {
        Prompts().ShowError(this, QString::fromStdString(e.what()));
        return false;
    }
    // The controls are refilled to show the new volume.
    ShowEffect();
    SettingsChanged();
    return true;
}

TFilterPreviewWorker::TRender TAudioEffectsDialog::MakeRender() {
    // Both copies are made now, on the GUI thread, so the render function never reads the dialog's
    // job. The shared_ptrs keep the copies alive for as long as the function exists.
    auto processed = std::make_shared<TMPEGEncodeJob>();
    processed->Assign(Work());
    processed->Source().Audio.Effect.Enabled = true;
    auto plain = std::make_shared<TMPEGEncodeJob>();
    plain->Assign(Work());
    plain->Source().Audio.Effect.Enabled = false;
    // The preview source is not used: both pictures come from the copies' wave streams.
    return [processed, plain](TFilterPreviewSource*) {
        TPreviewPictures p;
        // With no audio source file, a note is shown instead of pictures.
        if (processed->Source().Audio.SourceFileName.empty()) {
            p.Note = "There is no audio source.";
            return p;
        }
        p.Left = Envelope(*plain);
        p.Right = Envelope(*processed);
        return p;
    };
}

} // namespace larkeen
