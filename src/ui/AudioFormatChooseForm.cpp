/*
 * A dialog that lists every known audio format in a combo box, with the formats this libavcodec
 * lacks greyed out, and a bit-rate box that is enabled only for formats with a default rate. The
 * constructor selects the format of current (PCM when current cannot be parsed). FormatChanged
 * then sets the bit-rate box, and the current format's own rate overrides that default. Chosen
 * combines the selected tag, the source PCM format and the rate into the bytes of a target format.
 */
#include "ui/AudioFormatChooseForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QStandardItemModel>

#include "output/AudioCompressor.h"
#include "output/Compressors.h"
#include "source/wave/WaveFormat.h"

namespace larkeen {

namespace {

// The spin box clamps any value set on it to this range, including a rate restored from the
// current format.
constexpr int kMaxBitRateKbit = 640;
constexpr int kMinBitRateKbit = 32;

} // namespace

TAudioFormatChooseForm::TAudioFormatChooseForm(QWidget* parent, const std::vector<uint8_t>& source,
                                               const std::vector<uint8_t>& current)
    : QDialog(parent), source_(source) {
    setWindowTitle("Audio Format");
    auto* form = new QFormLayout(this);
    formats_ = new QComboBox(this);
    bitRate_ = new QSpinBox(this);
    bitRate_->setRange(kMinBitRateKbit, kMaxBitRateKbit);
    bitRate_->setSuffix(" kbit/s");
    form->addRow("Format:", formats_);
    form->addRow("Bit rate:", bitRate_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // A QComboBox's default model is a QStandardItemModel, whose items can be disabled one by one.
    auto* model = qobject_cast<QStandardItemModel*>(formats_->model());
    const std::optional<TWaveFormat> now = TWaveFormat::FromBytes(current.data(), current.size());
    // An empty or unreadable current format counts as PCM.
    const uint16_t currentTag = now ? now->FormatTag() : WAVE_FORMAT_PCM;
    int select = 0;
    for (const TAudioFormatInfo& f : AudioFormats()) {
        const bool available = AudioFormatAvailable(f);
        formats_->addItem(QString(f.Name) + (available ? "" : " - not in this libavcodec"), f.Tag);
        if (!available) model->item(formats_->count() - 1)->setEnabled(false);
        // An unavailable format is never selected; if the current tag is unknown or unavailable,
        // row 0 stays selected.
        if (f.Tag == currentTag && available) select = formats_->count() - 1;
    }
    formats_->setCurrentIndex(select);
    // Called once by hand before the signal is connected, so that the bit-rate box matches the
    // initial selection.
    FormatChanged();
    // AvgBytesPerSec is in bytes per second: for example, 24000 * 8 / 1000 gives 192 kbit/s. This
    // replaces the default that FormatChanged has just set.
    if (now && now->FormatTag() != WAVE_FORMAT_PCM && bitRate_->isEnabled())
        bitRate_->setValue(static_cast<int>(now->AvgBytesPerSec() * 8 / 1000));
    // Connected last, so that the setCurrentIndex above does not reset the restored bit rate to
    // the default.
    connect(formats_, &QComboBox::currentIndexChanged, this, [this] { FormatChanged(); });
}

void TAudioFormatChooseForm::FormatChanged() {
    // Each row's data holds the format tag; a tag that FindAudioFormat does not know leaves the
    // rate box disabled.
    const TAudioFormatInfo* f = FindAudioFormat(static_cast<uint16_t>(formats_->currentData().toUInt()));
    const bool rates = f && f->DefaultBitRate > 0;
    bitRate_->setEnabled(rates);
    // DefaultBitRate is in bit/s and the box is in kbit/s, so 128000 shows as 128.
    if (rates) bitRate_->setValue(f->DefaultBitRate / 1000);
}

std::vector<uint8_t> TAudioFormatChooseForm::Chosen() const {
    const auto tag = static_cast<uint16_t>(formats_->currentData().toUInt());
    const std::optional<TWaveFormat> pcm = TWaveFormat::FromBytes(source_.data(), source_.size());
    // A source format that cannot be parsed gives empty bytes. A disabled rate box passes 0 as the
    // rate.
    if (!pcm) return {};
    return MakeAudioTargetFormat(tag, *pcm, bitRate_->isEnabled() ? bitRate_->value() * 1000 : 0);
}

} // namespace larkeen
