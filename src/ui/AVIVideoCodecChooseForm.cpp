/*
 * Builds the "Video Compression" dialog around a working copy of the codec settings. The widgets
 * write into working_ as they change, choosing another compressor resets working_ to that
 * compressor's defaults, and OK copies working_ into result_. The counter updating_ silences the
 * change handlers while the code itself sets widget values, so those updates never overwrite
 * working values. Setup keeps new options only after a trial encoder opens with them.
 */
#include "ui/AVIVideoCodecChooseForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardItemModel>

#include "output/Compressors.h"
#include "platform/StrUtils.h"
#include "ui/UiPrompts.h"

namespace larkeen {

namespace {

// Upper limit of the key-frame and data-rate spin boxes.
constexpr int kMaxSpin = 999999;
constexpr int kDataRateStep = 100;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

TAVIVideoCodecChooseForm::TAVIVideoCodecChooseForm(QWidget* parent, TUiPrompts* prompts,
                                                   const TVFWVideoEncoder_CodecInfo& result,
                                                   std::vector<TCodecChoice> choices)
    : QDialog(parent), prompts_(prompts), result_(result), choices_(std::move(choices)) {
    setWindowTitle("Video Compression");
    auto* grid = new QGridLayout(this);
    codecs_ = new QComboBox(this);
    grid->addWidget(new QLabel("Compression:", this), 0, 0);
    grid->addWidget(codecs_, 0, 1, 1, 2);
    qualityCaption_ = new QLabel("Quality:", this);
    quality_ = new QScrollBar(Qt::Horizontal, this);
    quality_->setRange(0, 100);
    quality_->setValue(50);
    qualityLabel_ = new QLabel("50", this);
    grid->addWidget(qualityCaption_, 1, 0);
    grid->addWidget(quality_, 1, 1);
    grid->addWidget(qualityLabel_, 1, 2);
    keyFrames_ = new QSpinBox(this);
    keyFrames_->setRange(0, kMaxSpin);
    grid->addWidget(new QLabel("Key frame:", this), 2, 0);
    grid->addWidget(keyFrames_, 2, 1);
    grid->addWidget(new QLabel("Every time frame", this), 2, 2);
    dataRate_ = new QSpinBox(this);
    dataRate_->setRange(0, kMaxSpin);
    dataRate_->setSingleStep(kDataRateStep);
    grid->addWidget(new QLabel("Data rate:", this), 3, 0);
    grid->addWidget(dataRate_, 3, 1);
    grid->addWidget(new QLabel("KB/sec", this), 3, 2);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    setup_ = buttons->addButton("Setup...", QDialogButtonBox::ActionRole);
    default_ = buttons->addButton("Set default", QDialogButtonBox::ActionRole);
    about_ = buttons->addButton("About...", QDialogButtonBox::ActionRole);
    grid->addWidget(buttons, 4, 0, 1, 3);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(setup_, &QPushButton::clicked, this, [this] { Setup(); });
    connect(default_, &QPushButton::clicked, this, [this] { SetDefault(); });
    connect(about_, &QPushButton::clicked, this, [this] { About(); });
    // The bar runs 0–100 while the stored quality is 100 times larger. Example: bar 75 sets
    // Quality 7500.
    connect(quality_, &QScrollBar::valueChanged, this, [this](int v) {
        qualityLabel_->setText(QString::number(v));
        if (!updating_) working_.Quality = v * 100;
    });
    connect(keyFrames_, &QSpinBox::valueChanged, this, [this](int v) {
        if (!updating_) working_.KeyFrameRate = v;
    });
    connect(dataRate_, &QSpinBox::valueChanged, this, [this](int v) {
        if (!updating_) working_.DataRate = v;
    });

    // The list: compressors this libavcodec lacks stay visible, greyed.
    auto* model = qobject_cast<QStandardItemModel*>(codecs_->model());
    for (size_t i = 0; i < choices_.size(); ++i) {
        // The handler is kept as item data and read back with toUInt().
        codecs_->addItem(Q(choices_[i].Text), choices_[i].Handler);
        if (!choices_[i].Available) model->item(static_cast<int>(i))->setEnabled(false);
    }
    // The stored settings are shown as they are, not the compressor's
    // defaults; a compressor that is not listed leaves them until another
    // one is chosen.
    working_ = result_;
    // Raised so that selecting the row and filling the widgets do not write into working_.
    ++updating_;
    codecs_->setCurrentIndex(static_cast<int>(CodecChoiceIndex(choices_, result_.CodecHandler)));
    ApplyDefaults();
    --updating_;
    // Set again so working_ holds the stored settings unchanged, whatever the widgets now show.
    working_ = result_;
    // Connected only after the initial selection, so opening the dialog does not replace stored
    // values with defaults.
    connect(codecs_, &QComboBox::currentIndexChanged, this, [this] { SelectionChanged(); });
}

void TAVIVideoCodecChooseForm::SelectionChanged() {
    if (updating_) return;
    working_.CodecHandler = codecs_->currentData().toUInt();
    // The previous compressor's quality, key-frame rate, data rate and options are replaced by the
    // new one's defaults.
    working_ = CodecDefaults(working_.CodecHandler, working_, false);
    ApplyDefaults();
}

void TAVIVideoCodecChooseForm::ApplyDefaults() {
    const uint32_t shown = codecs_->currentData().toUInt();
    // The controls follow the row shown; an unknown or unavailable handler disables them all.
    const TCodecControls c = CodecControlsFor(shown);
    // Without this guard the bar would write back a rounded value. Example: stored 7550 shows 75,
    // which would then become 7500.
    ++updating_;
    quality_->setValue(working_.Quality / 100);
    qualityLabel_->setText(QString::number(quality_->value()));
    keyFrames_->setValue(working_.KeyFrameRate);
    dataRate_->setValue(working_.DataRate);
    --updating_;
    quality_->setEnabled(c.Quality);
    qualityCaption_->setEnabled(c.Quality);
    qualityLabel_->setVisible(c.Quality);
    keyFrames_->setEnabled(c.KeyFrames);
    dataRate_->setEnabled(c.DataRate);
    setup_->setEnabled(c.Options);
    default_->setEnabled(c.Options);
    about_->setEnabled(c.Options);
}

void TAVIVideoCodecChooseForm::SetDefault() {
    working_ = CodecDefaults(codecs_->currentData().toUInt(), working_, false);
    ApplyDefaults();
}

void TAVIVideoCodecChooseForm::Setup() {
    const std::string current(working_.CodecState.begin(), working_.CodecState.end());
    // Asks again with the last text typed until the options pass or the prompt is cancelled;
    // cancelling keeps the old options.
    for (std::string text = current;;) {
        const std::optional<QString> answer = prompts_->AskText(
            this, "Compressor options",
            "Options as name=value:name=value (libavcodec names); empty for the defaults", Q(text), {});
        if (!answer) return;
        // Trimmed text; empty text gives empty options, meaning the compressor's defaults.
        text = Trim(answer->toStdString());
        TVFWVideoEncoder_CodecInfo trial = working_;
        trial.CodecHandler = codecs_->currentData().toUInt();
        trial.CodecState.assign(text.begin(), text.end());
        const std::optional<std::string> error = CheckCodecOptions(trial);
        if (!error) {
            working_.CodecState = trial.CodecState;
            return;
        }
        // The error is shown, then the loop repeats the prompt.
        prompts_->ShowError(this, Q(*error));
    }
}

void TAVIVideoCodecChooseForm::About() {
    const TVideoCompressorInfo* info = FindVideoCompressor(codecs_->currentData().toUInt());
    // The uncompressed row, handler 0, and unknown handlers show nothing.
    if (!info) return;
    prompts_->ShowInformation(
        this, "About",
        Q(Format("%s\nFour-character code: %s\nlibavcodec encoder: %s\n%s%s", info->Name,
                 FourCCText(info->Handler).c_str(), info->Encoder, info->Lossless ? "Lossless" : "Lossy",
                 info->Temporal ? ", with key frames" : ", every frame a key frame")));
}

void TAVIVideoCodecChooseForm::accept() {
    // Without OK, result_ keeps the settings the dialog was given.
    result_ = working_;
    QDialog::accept();
}

} // namespace larkeen
