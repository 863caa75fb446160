// The "Video" page: template, stream type, size, aspect, frame rate, rate
// control, bit rate, VBV buffer, profile and level, video format, interlace
// and the coding details.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <algorithm>

#include "MPEGEncoder/video/FrameRateCodes.h"
#include "app/config/SettingsDialogRules.h"
#include "app/config/StreamTypeRules.h"
#include "ui/settings/BitRateControlForm.h"
#include "ui/settings/ConfigPages.h"
#include "ui/settings/FrameRateForm.h"

namespace larkeen::settingsui {

namespace {

// The width and height spin boxes accept 1 to this value and step by kFrameSizeStep, so the arrows
// move in 16-pixel units, e.g. from 720 to 736.
constexpr int kMaxFrameSize = 4095;
constexpr int kFrameSizeStep = 16;
// These are counts of the enumerated choices. Each combo below is filled with the values 0 to
// count-1, so each count must match its enumerator list; kRateControlModeCount of 7 gives the
// values 0 to 6.
constexpr int kVideoFormatCount = 6;
constexpr int kMotionSearchSpeedCount = 5;
constexpr int kRateModelCount = 2;
constexpr int kRateControlModeCount = 7;

// Only these two modes use CBR_BitRate, so Fill enables the bitrate edit just for them.
bool UsesCBRBitRate(TMPEGVideoEncoder_RateControlMode mode) {
    return mode == MPEGVideoEncoder_RateControlMode_CBR ||
           mode == MPEGVideoEncoder_RateControlMode_Realtime_CBR;
}

QPushButton* SettingsButton(QWidget* parent) {
    return new QPushButton("Settings", parent);
}

// Lays the widgets out side by side in one container with no margins, reparenting each widget to
// it. The first widget gets stretch 1 and the rest 0, so only the first one widens with the row.
QWidget* Row(QWidget* parent, std::initializer_list<QWidget*> widgets) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    bool first = true;
    for (QWidget* w : widgets) {
        w->setParent(box);
        row->addWidget(w, first ? 1 : 0);
        first = false;
    }
    return box;
}

} // namespace

TVideoPage::TVideoPage(TConfigDialogContext& context, QWidget* parent) : TConfigPage(context, parent) {
    auto* form = new QFormLayout(this);

    TemplateCombo = new QComboBox(this);
    TemplateCombo->setPlaceholderText("(choose a template)");
    TemplateCombo->setToolTip("Loads the settings of a configuration template.");
    form->addRow("&Template:", TemplateCombo);
    // activated fires only on a user choice, not when Fill sets the current index, so refilling
    // the combo never reloads a template.
    connect(TemplateCombo, &QComboBox::activated, this, [this](int index) { ChooseTemplate(index); });

    auto* typeBox = new QGroupBox("&Stream type", this);
    auto* typeRow = new QHBoxLayout(typeBox);
    MPEG1Radio = new QRadioButton("MPEG-1", typeBox);
    MPEG2Radio = new QRadioButton("MPEG-2", typeBox);
    typeRow->addWidget(MPEG1Radio);
    typeRow->addWidget(MPEG2Radio);
    typeRow->addStretch();
    auto* types = new QButtonGroup(this);
    types->addButton(MPEG1Radio, MPEGVideoEncoder_StreamType_MPEG1);
    types->addButton(MPEG2Radio, MPEGVideoEncoder_StreamType_MPEG2);
    form->addRow(typeBox);
    // idClicked reports the button id, which is the stream type enumerator given to addButton.
    connect(types, &QButtonGroup::idClicked, this, [this](int id) {
        if (ctx_.Updating()) return;
        ChangeVideoStreamType(ctx_.Copy.MPEG, static_cast<TMPEGVideoEncoder_StreamType>(id));
        // The refresh is needed because Fill builds the aspect ratio list from the stream type.
        ctx_.RefreshAll();
    });

    WidthSpin = new QSpinBox(this);
    HeightSpin = new QSpinBox(this);
    for (QSpinBox* spin : {WidthSpin, HeightSpin}) {
        spin->setRange(1, kMaxFrameSize);
        spin->setSingleStep(kFrameSizeStep);
    }
    auto* times = new QLabel("x", this);
    auto* sizeLabel = new QLabel("&Size:", this);
    sizeLabel->setBuddy(WidthSpin);
    form->addRow(sizeLabel, Row(this, {WidthSpin, times, HeightSpin}));
    // Width and height are written straight into the copy without a refresh, since nothing else on
    // this page is filled from them.
    connect(WidthSpin, &QSpinBox::valueChanged, this, [this](int v) {
        if (!ctx_.Updating()) ctx_.Video().Width = v;
    });
    connect(HeightSpin, &QSpinBox::valueChanged, this, [this](int v) {
        if (!ctx_.Updating()) ctx_.Video().Height = v;
    });

    AspectCombo = new QComboBox(this);
    form->addRow("&Aspect ratio:", AspectCombo);
    // The aspect codes offered depend on the stream type, so Fill refills this combo after each
    // stream type change.
    connect(AspectCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!ctx_.Updating()) ctx_.Video().AspectRatio = SelectedValue(AspectCombo, ctx_.Video().AspectRatio);
    });

    FrameRateCombo = new QComboBox(this);
    FrameRateButton = SettingsButton(this);
    auto* rateLabel = new QLabel("&Frame rate:", this);
    rateLabel->setBuddy(FrameRateCombo);
    form->addRow(rateLabel, Row(this, {FrameRateCombo, FrameRateButton}));
    connect(FrameRateCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (ctx_.Updating()) return;
        ctx_.Video().FrameRate = SelectedValue(FrameRateCombo, ctx_.Video().FrameRate);
        ctx_.RefreshAll(); // the GOP preview depends on the divisor
    });
    connect(FrameRateButton, &QPushButton::clicked, this, [this] { EditFrameRate(); });

    RateControlCombo = new QComboBox(this);
    TComboEntries modes;
    // One entry for each rate control mode, with the enumerator value as the entry's data.
    for (int m = 0; m < kRateControlModeCount; ++m)
        modes.emplace_back(m, Q(DisplayText(static_cast<TMPEGVideoEncoder_RateControlMode>(m))));
    FillCombo(RateControlCombo, modes);
    RateControlButton = SettingsButton(this);
    auto* modeLabel = new QLabel("&Rate control mode:", this);
    modeLabel->setBuddy(RateControlCombo);
    form->addRow(modeLabel, Row(this, {RateControlCombo, RateControlButton}));
    connect(RateControlCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (ctx_.Updating()) return;
        ctx_.Video().RateControlMode = static_cast<TMPEGVideoEncoder_RateControlMode>(
            SelectedValue(RateControlCombo, ctx_.Video().RateControlMode));
        // A refresh is needed because the bitrate edit is enabled only for the CBR modes.
        ctx_.RefreshAll();
    });
    connect(RateControlButton, &QPushButton::clicked, this, [this] { EditRateControl(); });

    BitRateEdit = new TBitRateEdit(this);
    auto* bitRateLabel = new QLabel("&Bitrate:", this);
    bitRateLabel->setBuddy(BitRateEdit);
    form->addRow(bitRateLabel, WithUnit(BitRateEdit, this));
    // The edited rate goes to CBR_BitRate, the same field Fill loads into the edit.
    connect(BitRateEdit, &TBitRateEdit::BitRateEdited, this, [this](int rate) {
        if (!ctx_.Updating()) ctx_.Video().CBR_BitRate = rate;
    });

    VBVSpin = new TVBVSpinBox(this);
    auto* vbvLabel = new QLabel("&VBV buffer size:", this);
    vbvLabel->setBuddy(VBVSpin);
    form->addRow(vbvLabel, Row(this, {VBVSpin, new QLabel("KB", this)}));
    connect(VBVSpin, &QSpinBox::valueChanged, this, [this](int kb) {
        // The spin box works in KB while the copy stores bytes. EvenVBVEntry's result is
        // multiplied by 1024, and Fill divides by 1024, so a result of 224 is stored as 229376.
        if (!ctx_.Updating()) ctx_.Video().VBVBufferSize = EvenVBVEntry(kb) * 1024;
    });

    ProfileCombo = new QComboBox(this);
    form->addRow("&Profile and level:", ProfileCombo);
    connect(ProfileCombo, &QComboBox::currentIndexChanged, this, [this] {
        // A negative index means no entry is selected, so there is no entry data to read.
        if (ctx_.Updating() || ProfileCombo->currentIndex() < 0) return;
        // Each entry's data packs profile and level as Profile * 10000 + Level, matching Fill;
        // 40008 splits into profile 4 and level 8.
        const int value = ProfileCombo->currentData().toInt();
        TMPEGVideoConfig& v = ctx_.Video();
        v.Profile = value / 10000;
        v.Level = value % 10000;
        // A format or precision the new profile does not allow falls back to the first entry.
        const std::vector<TValueText> yuv = YUVFormatList(v.Profile, v.Level);
        if (!v.YUVFormat_ReadOnly &&
            std::none_of(yuv.begin(), yuv.end(), [&](auto& e) { return e.Value == v.YUVFormat; }))
            v.YUVFormat = yuv.front().Value;
        const std::vector<TValueText> dc = DCPrecisionList(v.Profile, v.Level);
        if (!v.DC_prec_ReadOnly &&
            std::none_of(dc.begin(), dc.end(), [&](auto& e) { return e.Value == v.DC_prec; }))
            v.DC_prec = dc.front().Value;
        // The refresh rebuilds the YUV and DC combos from the new profile and level through
        // FillProfileDependents.
        ctx_.RefreshAll();
    });

    VideoFormatCombo = new QComboBox(this);
    TComboEntries formats;
    // Entry values 0 to 5 follow from kVideoFormatCount, and VideoFormatText supplies their
    // captions.
    for (int f = 0; f < kVideoFormatCount; ++f) formats.emplace_back(f, Q(VideoFormatText(f)));
    FillCombo(VideoFormatCombo, formats);
    form->addRow("&Video format:", VideoFormatCombo);
    connect(VideoFormatCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!ctx_.Updating())
            ctx_.Video().VideoFormat = SelectedValue(VideoFormatCombo, ctx_.Video().VideoFormat);
    });

    InterlaceBox = new QCheckBox("Interlaced", this);
    PulldownBox = new QCheckBox("3:2 pulldown on playback", this);
    form->addRow(Row(this, {InterlaceBox, PulldownBox}));
    // The two exclude each other.
    connect(InterlaceBox, &QCheckBox::toggled, this, [this](bool on) {
        if (ctx_.Updating()) return;
        ctx_.Video().Interlace = on;
        // Pulldown is cleared only when it is not locked, so a locked pulldown can stay on beside
        // interlace.
        if (on && !ctx_.Video().PullDown32_ReadOnly) ctx_.Video().PullDown32 = false;
        // The refresh updates the other check box, and the Updating guard keeps that box's handler
        // from writing back.
        ctx_.RefreshAll();
    });
    connect(PulldownBox, &QCheckBox::toggled, this, [this](bool on) {
        if (ctx_.Updating()) return;
        ctx_.Video().PullDown32 = on;
        // Likewise, interlace is cleared only when it is not locked.
        if (on && !ctx_.Video().Interlace_ReadOnly) ctx_.Video().Interlace = false;
        ctx_.RefreshAll();
    });

    YUVCombo = new QComboBox(this);
    form->addRow("&YUV format:", YUVCombo);
    // The YUV and DC combos hold only the entries allowed for the current profile and level,
    // because FillProfileDependents rebuilds them.
    connect(YUVCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!ctx_.Updating()) ctx_.Video().YUVFormat = SelectedValue(YUVCombo, ctx_.Video().YUVFormat);
    });
    DCCombo = new QComboBox(this);
    form->addRow("&DC coefficient precision:", DCCombo);
    connect(DCCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!ctx_.Updating()) ctx_.Video().DC_prec = SelectedValue(DCCombo, ctx_.Video().DC_prec);
    });

    MotionCombo = new QComboBox(this);
    TComboEntries speeds;
    for (int s = 0; s < kMotionSearchSpeedCount; ++s)
        speeds.emplace_back(s, Q(DisplayText(static_cast<TMPEGVideoEncoder_MotionSearchSpeed>(s))));
    FillCombo(MotionCombo, speeds);
    form->addRow("&Motion search accuracy:", MotionCombo);
    // Motion accuracy and rate model change only their own field and need no refresh.
    connect(MotionCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!ctx_.Updating())
            ctx_.Video().MotionSearchSpeed = static_cast<TMPEGVideoEncoder_MotionSearchSpeed>(
                SelectedValue(MotionCombo, ctx_.Video().MotionSearchSpeed));
    });

    RateModelCombo = new QComboBox(this);
    TComboEntries models;
    for (int m = 0; m < kRateModelCount; ++m)
        models.emplace_back(m, Q(DisplayText(static_cast<TMPEGVideoEncoder_RateModel>(m))));
    FillCombo(RateModelCombo, models);
    form->addRow("Rate mode&l:", RateModelCombo);
    connect(RateModelCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!ctx_.Updating())
            ctx_.Video().RateModel = static_cast<TMPEGVideoEncoder_RateModel>(
                SelectedValue(RateModelCombo, ctx_.Video().RateModel));
    });
}

// Writes every widget from the copy; the handlers above ignore these writes while ctx_ reports
// Updating.
void TVideoPage::Fill() {
    const TMPEGVideoConfig& v = ctx_.Video();

    TComboEntries templates;
    // -1 leaves the combo on its placeholder text when no template name equals the copy's Text.
    // With duplicate names, the last match wins.
    int current = -1;
    for (size_t i = 0; i < ctx_.Templates.size(); ++i) {
        templates.emplace_back(static_cast<int>(i), Q(ctx_.Templates[i].Name));
        if (ctx_.Templates[i].Name == ctx_.Copy.MPEG.Text) current = static_cast<int>(i);
    }
    FillCombo(TemplateCombo, templates);
    TemplateCombo->setCurrentIndex(current);

    MPEG1Radio->setChecked(v.StreamType == MPEGVideoEncoder_StreamType_MPEG1);
    MPEG2Radio->setChecked(v.StreamType == MPEGVideoEncoder_StreamType_MPEG2);
    // A locked stream type disables both radios.
    MPEG1Radio->setEnabled(!v.StreamType_ReadOnly);
    MPEG2Radio->setEnabled(!v.StreamType_ReadOnly);

    WidthSpin->setValue(v.Width);
    HeightSpin->setValue(v.Height);
    WidthSpin->setEnabled(!v.Width_ReadOnly);
    HeightSpin->setEnabled(!v.Height_ReadOnly);

    TComboEntries aspects;
    for (const TAspectRatioEntry& e : AspectRatioTable(v.StreamType)) aspects.emplace_back(e.Code, Q(e.Text));
    FillCombo(AspectCombo, aspects);
    SelectValue(AspectCombo, v.AspectRatio);
    AspectCombo->setEnabled(!v.AspectRatio_ReadOnly);

    // The rate list is built with the current frame rate as input, and FrameRateListIndex finds
    // that rate's position in the list.
    const std::vector<int> rates = FrameRateListValues(v.FrameRate);
    TComboEntries rateEntries;
    for (int rate : rates) rateEntries.emplace_back(rate, Q(FrameRateDisplayText(rate)));
    FillCombo(FrameRateCombo, rateEntries);
    FrameRateCombo->setCurrentIndex(FrameRateListIndex(rates, v.FrameRate));
    FrameRateCombo->setEnabled(!v.FrameRate_ReadOnly);
    // The Settings button follows the same lock, so a locked rate can't be changed through the
    // sub-dialog either.
    FrameRateButton->setEnabled(!v.FrameRate_ReadOnly);

    SelectValue(RateControlCombo, v.RateControlMode);
    RateControlCombo->setEnabled(!v.RateControlMode_ReadOnly);
    BitRateEdit->SetUnit(ctx_.BitRateUnit());
    BitRateEdit->SetMaximum(v.EffectiveMaxBitRate());
    BitRateEdit->SetBitRate(v.CBR_BitRate);
    // The edit is enabled only for CBR and Realtime CBR, and not when the mode is locked.
    BitRateEdit->setEnabled(UsesCBRBitRate(v.RateControlMode) && !v.RateControlMode_ReadOnly);

    // Converts bytes back to KB. Integer division drops the remainder, so 230000 bytes shows as
    // 224.
    VBVSpin->setValue(v.VBVBufferSize / 1024);
    VBVSpin->setEnabled(!v.VBVBufferSize_ReadOnly);

    TComboEntries pairs;
    for (const TProfileLevelEntry& e : ProfileLevelList(v.Profile, v.Level))
        pairs.emplace_back(e.Value(), Q(e.Text));
    FillCombo(ProfileCombo, pairs);
    // Selects the entry whose packed value matches; profile 4 and level 8 select 40008.
    SelectValue(ProfileCombo, v.Profile * 10000 + v.Level);
    // One combo sets both fields, so a lock on either one disables it.
    ProfileCombo->setEnabled(!v.Profile_ReadOnly && !v.Level_ReadOnly);

    SelectValue(VideoFormatCombo, v.VideoFormat);
    VideoFormatCombo->setEnabled(!v.VideoFormat_ReadOnly);

    InterlaceBox->setChecked(v.Interlace);
    InterlaceBox->setEnabled(!v.Interlace_ReadOnly);
    PulldownBox->setChecked(v.PullDown32);
    PulldownBox->setEnabled(!v.PullDown32_ReadOnly);

    // Runs after the profile values are known, so the YUV and DC lists match the current profile
    // and level.
    FillProfileDependents();

    SelectValue(MotionCombo, v.MotionSearchSpeed);
    SelectValue(RateModelCombo, v.RateModel);
}

// Refills the YUV format and DC precision combos from the lists allowed for the current profile
// and level, then selects the copy's values and applies their locks.
void TVideoPage::FillProfileDependents() {
    TMPEGVideoConfig& v = ctx_.Video();
    TComboEntries yuv, dc;
    for (const TValueText& e : YUVFormatList(v.Profile, v.Level)) yuv.emplace_back(e.Value, Q(e.Text));
    for (const TValueText& e : DCPrecisionList(v.Profile, v.Level)) dc.emplace_back(e.Value, Q(e.Text));
    FillCombo(YUVCombo, yuv);
    FillCombo(DCCombo, dc);
    SelectValue(YUVCombo, v.YUVFormat);
    SelectValue(DCCombo, v.DC_prec);
    YUVCombo->setEnabled(!v.YUVFormat_ReadOnly);
    DCCombo->setEnabled(!v.DC_prec_ReadOnly);
}

void TVideoPage::ChooseTemplate(int index) {
    // The range check covers the placeholder index -1 and a template list that changed since the
    // combo was filled.
    if (ctx_.Updating() || index < 0 || index >= static_cast<int>(ctx_.Templates.size())) return;
    try {
        ApplyConfigTemplate(ctx_.Copy.MPEG, ctx_.Templates[index].FileName);
    } catch (const std::exception& e) {
        // A failing template is reported but not rethrown. The refresh below runs in both cases,
        // so the page shows whatever the copy now holds.
        ctx_.Prompts->ShowError(this, Q(std::string(e.what())));
    }
    ctx_.RefreshAll();
}

// Opens the frame rate sub-dialog modally on the current rate. Only an accepted dialog writes its
// rate back and refreshes.
void TVideoPage::EditFrameRate() {
    TFrameRateForm dialog(this, ctx_.Video().FrameRate);
    if (dialog.exec() != QDialog::Accepted) return;
    ctx_.Video().FrameRate = dialog.FrameRate();
    ctx_.RefreshAll();
}

// The sub-dialog gets the video settings and the bit rate unit. On acceptance, Store writes its
// values into the copy; otherwise the copy is untouched.
void TVideoPage::EditRateControl() {
    TBitRateControlForm dialog(this, ctx_.Video(), ctx_.BitRateUnit());
    if (dialog.exec() != QDialog::Accepted) return;
    dialog.Store(ctx_.Video());
    ctx_.RefreshAll();
}

} // namespace larkeen::settingsui
