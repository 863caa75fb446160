// The "Audio" page: layer, sampling frequency, channel mode, bit rate and the
// header flags.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>

#include "app/config/SettingsDialogRules.h"
#include "ui/settings/ConfigPages.h"

namespace larkeen::settingsui {

namespace {

// Selected when the stored frequency is not among OfferedSamplingFrequencies.
constexpr int kDefaultFrequency = 44100;
// ChannelMode value of the Mono entry. It is offered only when CantUseMono is false.
constexpr int kMonoChannelMode = 3;
// The config holds bits per second and the combo holds kbit/s. For example, 192000 / 1000 gives
// 192.
constexpr int kBitsPerKbit = 1000;

} // namespace

// The stream type, channel and bit-rate combos stay empty until Fill, because their entries depend
// on the settings and on the config.
TAudioPage::TAudioPage(TConfigDialogContext& context, QWidget* parent) : TConfigPage(context, parent) {
    auto* form = new QFormLayout(this);
    StreamTypeCombo = new QComboBox(this);
    form->addRow("&Stream type", StreamTypeCombo);
    FrequencyCombo = new QComboBox(this);
    TComboEntries frequencies;
    for (int f : OfferedSamplingFrequencies()) frequencies.emplace_back(f, QString::number(f));
    FillCombo(FrequencyCombo, frequencies);
    form->addRow("Sampling &frequency:", FrequencyCombo);
    ChannelCombo = new QComboBox(this);
    form->addRow("&Channel mode:", ChannelCombo);
    BitRateCombo = new QComboBox(this);
    auto* rateRow = new QHBoxLayout;
    rateRow->addWidget(BitRateCombo, 1);
    rateRow->addWidget(new QLabel("kbit/sec", this));
    auto* rateLabel = new QLabel("&Bit rate:", this);
    rateLabel->setBuddy(BitRateCombo);
    form->addRow(rateLabel, rateRow);
    CRCBox = new QCheckBox("Calculate CRC", this);
    OriginalBox = new QCheckBox("Original flag", this);
    CopyrightBox = new QCheckBox("Copyright flag", this);
    PrivateBox = new QCheckBox("Private flag", this);
    for (QCheckBox* box : {CRCBox, OriginalBox, CopyrightBox, PrivateBox}) form->addRow(box);
    EmphasisCombo = new QComboBox(this);
    FillCombo(EmphasisCombo, {{0, "None"}, {1, "50/15ms"}, {3, "CCITT j.17"}});
    form->addRow("&Emphasis:", EmphasisCombo);

    // Layer and channel mode decide the bit rates on offer.
    connect(StreamTypeCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (ctx_.Updating()) return;
        // The shown bit rate is read before the layer changes and handed to FillBitRates, so
        // AudioBitRateChoice can pick from the new list with it. The bit rate itself reaches the
        // config only in Store.
        const int kbps = SelectedValue(BitRateCombo, ctx_.Audio().BitRate() / kBitsPerKbit);
        ctx_.Audio().StreamType = static_cast<TMPEGAudioEncoder_StreamType>(
            SelectedValue(StreamTypeCombo, ctx_.Audio().StreamType));
        FillBitRates(kbps);
    });
    connect(ChannelCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (ctx_.Updating()) return;
        // Same order as the stream type handler: read the old kbit/s first, then write the mode,
        // then rebuild the bit-rate list.
        const int kbps = SelectedValue(BitRateCombo, ctx_.Audio().BitRate() / kBitsPerKbit);
        ctx_.Audio().ChannelMode = SelectedValue(ChannelCombo, ctx_.Audio().ChannelMode);
        FillBitRates(kbps);
    });
    connect(FrequencyCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!ctx_.Updating())
            ctx_.Audio().SamplingFrequency = SelectedValue(FrequencyCombo, ctx_.Audio().SamplingFrequency);
    });
    connect(EmphasisCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!ctx_.Updating())
            ctx_.Audio().EmphasisType = SelectedValue(EmphasisCombo, ctx_.Audio().EmphasisType);
    });
    // Wires one check box to one bool member of TMPEGAudioConfig through a pointer to member, so
    // one lambda serves all four flags.
    auto flag = [this](QCheckBox* box, bool TMPEGAudioConfig::*field) {
        connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
            if (!ctx_.Updating()) ctx_.Audio().*field = on;
        });
    };
    flag(CRCBox, &TMPEGAudioConfig::CalcCRC);
    flag(OriginalBox, &TMPEGAudioConfig::OriginalFlag);
    flag(CopyrightBox, &TMPEGAudioConfig::CopyrightFlag);
    flag(PrivateBox, &TMPEGAudioConfig::PrivateFlag);
}

void TAudioPage::Fill() {
    const TMPEGAudioConfig& a = ctx_.Audio();
    TComboEntries types;
    // The layer list is rebuilt on each Fill, because which layers are offered depends on
    // UseMPEGAudioEncoder3.
    for (TMPEGAudioEncoder_StreamType t : OfferedAudioStreamTypes(ctx_.Settings->UseMPEGAudioEncoder3))
        types.emplace_back(t, Q(DisplayText(t)));
    FillCombo(StreamTypeCombo, types);
    SelectValue(StreamTypeCombo, a.StreamType);
    // A layer not on offer (Layer III without its encoder) shows the first entry, which "OK" stores.
    if (StreamTypeCombo->currentIndex() < 0) StreamTypeCombo->setCurrentIndex(0);
    StreamTypeCombo->setEnabled(!a.StreamType_ReadOnly);

    SelectValue(FrequencyCombo, a.SamplingFrequency);
    // For example, a stored 22050 that is not offered falls back to 44100.
    if (FrequencyCombo->currentIndex() < 0) SelectValue(FrequencyCombo, kDefaultFrequency);
    FrequencyCombo->setEnabled(!a.SamplingFrequency_ReadOnly);

    TComboEntries modes{{0, "Stereo"}, {1, "Joint stereo"}, {2, "Dual channel"}};
    if (!a.CantUseMono) modes.emplace_back(kMonoChannelMode, "Mono");
    FillCombo(ChannelCombo, modes);
    // If the stored mode is 3 but Mono is not offered, the combo stays at -1. Later SelectedValue
    // calls then fall back to a.ChannelMode.
    SelectValue(ChannelCombo, a.ChannelMode);
    ChannelCombo->setEnabled(!a.ChannelMode_ReadOnly);

    // Must come after the stream type and channel combos are filled, because FillBitRates reads
    // their selections.
    FillBitRates(a.BitRate() / kBitsPerKbit);
    BitRateCombo->setEnabled(!a.BitRate_ReadOnly);

    CRCBox->setChecked(a.CalcCRC);
    OriginalBox->setChecked(a.OriginalFlag);
    CopyrightBox->setChecked(a.CopyrightFlag);
    PrivateBox->setChecked(a.PrivateFlag);
    CRCBox->setEnabled(!a.CalcCRC_ReadOnly);
    OriginalBox->setEnabled(!a.OriginalFlag_ReadOnly);
    CopyrightBox->setEnabled(!a.CopyrightFlag_ReadOnly);
    PrivateBox->setEnabled(!a.PrivateFlag_ReadOnly);
    SelectValue(EmphasisCombo, a.EmphasisType);
    EmphasisCombo->setEnabled(!a.EmphasisType_ReadOnly);
}

void TAudioPage::FillBitRates(int previousKbps) {
    const TMPEGAudioConfig& a = ctx_.Audio();
    // Layer and mode are taken from the combos, falling back to the config when a combo has no
    // selection, so the list follows edits not yet stored.
    const auto layer =
        static_cast<TMPEGAudioEncoder_StreamType>(SelectedValue(StreamTypeCombo, a.StreamType));
    const int mode = SelectedValue(ChannelCombo, a.ChannelMode);
    const std::vector<int> rates = AudioBitRateList(layer, mode);
    TComboEntries entries;
    for (int kbps : rates) entries.emplace_back(kbps, QString::number(kbps));
    FillCombo(BitRateCombo, entries);
    // AudioBitRateChoice picks the entry to select from the new list, given the previous kbit/s.
    SelectValue(BitRateCombo, AudioBitRateChoice(rates, previousKbps));
}

// Writes only what the handlers do not write: the layer, the frequency and the bit rate. Each is
// skipped when its ReadOnly flag is set.
void TAudioPage::Store() {
    TMPEGAudioConfig& a = ctx_.Audio();
    if (!a.StreamType_ReadOnly)
        a.StreamType =
            static_cast<TMPEGAudioEncoder_StreamType>(SelectedValue(StreamTypeCombo, a.StreamType));
    // A frequency not on offer shows 44100, which "OK" stores.
    if (!a.SamplingFrequency_ReadOnly)
        a.SamplingFrequency = SelectedValue(FrequencyCombo, a.SamplingFrequency);
    // With no bit rate selected, the stored bit rate is kept.
    if (!a.BitRate_ReadOnly && BitRateCombo->currentIndex() >= 0)
        a.SetBitRate(BitRateCombo->currentData().toInt() * kBitsPerKbit);
}

} // namespace larkeen::settingsui
