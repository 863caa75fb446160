// The "GOP structure" page: the picture counts with their preview, the
// sequence header interval, closed GOPs, and scene detection or forced
// picture types.
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "MPEGEncoder/video/FrameRateCodes.h"
#include "app/config/SettingsDialogRules.h"
#include "ui/filters/FilterDialogs.h"
#include "ui/settings/ConfigPages.h"

namespace larkeen::settingsui {

namespace {

constexpr int kMaxGOPCount = 999;

// A preset button's caption and the I, P and B counts it writes.
struct TGOPPreset {
    const char* Caption;
    int I, P, B;
};
constexpr TGOPPreset kIOnly{"I frames only", 1, 0, 0};
constexpr TGOPPreset kIPOnly{"I and P frames only", 1, 15, 0};
constexpr TGOPPreset kDefaultGOP{"Default", 1, 5, 2};

} // namespace

// The controls are built first and connected afterwards. Every handler returns early while the
// context reports Updating(), so values written by Fill are not written back or made to refresh
// again.
TGOPPage::TGOPPage(TConfigDialogContext& context, QWidget* parent) : TConfigPage(context, parent) {
    auto* layout = new QVBoxLayout(this);
    PreviewEdit = new QLineEdit(this);
    PreviewEdit->setReadOnly(true);
    layout->addWidget(PreviewEdit);

    auto* form = new QFormLayout;
    ISpin = new QSpinBox(this);
    ISpin->setRange(1, kMaxGOPCount);
    PSpin = new QSpinBox(this);
    PSpin->setRange(0, kMaxGOPCount);
    BSpin = new QSpinBox(this);
    BSpin->setRange(0, kMaxGOPCount);
    SeqHeaderSpin = new QSpinBox(this);
    SeqHeaderSpin->setRange(0, kMaxGOPCount);
    form->addRow("GOP &I frame count:", ISpin);
    form->addRow("GOP &P frame count:", PSpin);
    form->addRow("GOP &B frame count:", BSpin);
    form->addRow("&Sequence header output interval:", SeqHeaderSpin);
    layout->addLayout(form);
    ForEditBox = new QCheckBox("Create bitstream for editing", this);
    layout->addWidget(ForEditBox);

    auto* presets = new QHBoxLayout;
    IOnlyButton = new QPushButton(kIOnly.Caption, this);
    IPOnlyButton = new QPushButton(kIPOnly.Caption, this);
    DefaultButton = new QPushButton(kDefaultGOP.Caption, this);
    for (QPushButton* b : {IOnlyButton, IPOnlyButton, DefaultButton}) presets->addWidget(b);
    presets->addStretch();
    layout->addLayout(presets);
    // The presets go through SetCounts, which writes all three counts and then refills every page
    // rather than only this one.
    connect(IOnlyButton, &QPushButton::clicked, this, [this] { SetCounts(kIOnly.I, kIOnly.P, kIOnly.B); });
    connect(IPOnlyButton, &QPushButton::clicked, this,
            [this] { SetCounts(kIPOnly.I, kIPOnly.P, kIPOnly.B); });
    connect(DefaultButton, &QPushButton::clicked, this,
            [this] { SetCounts(kDefaultGOP.I, kDefaultGOP.P, kDefaultGOP.B); });

    auto* pictures = new QGroupBox("Picture types", this);
    auto* grid = new QGridLayout(pictures);
    DetectScenesBox = new QCheckBox("Detect scene changes", pictures);
    ForceTypesBox = new QCheckBox("Force frame types", pictures);
    ConfigureButton = new QPushButton("Configure", pictures);
    grid->addWidget(DetectScenesBox, 0, 0);
    grid->addWidget(ForceTypesBox, 1, 0);
    grid->addWidget(ConfigureButton, 1, 1);
    grid->setColumnStretch(2, 1);
    layout->addWidget(pictures);
    layout->addStretch();

    // Connects one spin box to one integer field of the video config through a pointer to member,
    // so the four counts share one write-and-preview handler.
    auto count = [this](QSpinBox* spin, int TMPEGVideoConfig::*field) {
        connect(spin, &QSpinBox::valueChanged, this, [this, field](int v) {
            if (ctx_.Updating()) return;
            ctx_.Video().*field = v;
            // Only this page's preview depends on these values, so the other pages are not
            // refilled.
            UpdatePreview();
        });
    };
    count(ISpin, &TMPEGVideoConfig::GOP_I_FrameCount);
    count(PSpin, &TMPEGVideoConfig::GOP_P_FrameCount);
    count(BSpin, &TMPEGVideoConfig::GOP_B_FrameCount);
    count(SeqHeaderSpin, &TMPEGVideoConfig::GOP_SeqHeaderInterval);
    connect(ForEditBox, &QCheckBox::toggled, this, [this](bool on) {
        if (ctx_.Updating()) return;
        ctx_.Video().GOP_BitStreamForEdit = on;
        UpdatePreview();
    });
    // Scene detection and forced types exclude each other.
    connect(DetectScenesBox, &QCheckBox::toggled, this, [this](bool on) {
        if (ctx_.Updating()) return;
        ctx_.SourceVideo().AutoForceIPict = on;
        // Turning one option on clears the other in the source settings; RefreshAll then unchecks
        // the other box and sets the Configure button's enabled state to match.
        if (on) ctx_.SourceVideo().EnableForceIPict = false;
        ctx_.RefreshAll();
    });
    connect(ForceTypesBox, &QCheckBox::toggled, this, [this](bool on) {
        if (ctx_.Updating()) return;
        ctx_.SourceVideo().EnableForceIPict = on;
        if (on) ctx_.SourceVideo().AutoForceIPict = false;
        ctx_.RefreshAll();
    });
    connect(ConfigureButton, &QPushButton::clicked, this, [this] {
        // The filter dialog is given the working copy, and all pages are refilled afterwards so
        // they show whatever it changed.
        ExecFilterDialog(this, TFilterDialogKind::ForcedPictureTypes, ctx_.Copy);
        ctx_.RefreshAll();
    });
}

void TGOPPage::Fill() {
    const TMPEGVideoConfig& v = ctx_.Video();
    ISpin->setValue(v.GOP_I_FrameCount);
    PSpin->setValue(v.GOP_P_FrameCount);
    BSpin->setValue(v.GOP_B_FrameCount);
    SeqHeaderSpin->setValue(v.GOP_SeqHeaderInterval);
    ForEditBox->setChecked(v.GOP_BitStreamForEdit);
    // Each control is disabled when the config flags its field as read-only.
    ISpin->setEnabled(!v.GOP_I_FrameCount_ReadOnly);
    PSpin->setEnabled(!v.GOP_P_FrameCount_ReadOnly);
    BSpin->setEnabled(!v.GOP_B_FrameCount_ReadOnly);
    SeqHeaderSpin->setEnabled(!v.GOP_SeqHeaderInterval_ReadOnly);
    ForEditBox->setEnabled(!v.GOP_BitStreamForEdit_ReadOnly);
    // The presets write all three counts, so they are disabled when any one of the counts is
    // read-only.
    const bool countsLocked =
        v.GOP_I_FrameCount_ReadOnly || v.GOP_P_FrameCount_ReadOnly || v.GOP_B_FrameCount_ReadOnly;
    for (QPushButton* b : {IOnlyButton, IPOnlyButton, DefaultButton}) b->setEnabled(!countsLocked);

    const TMPEGEncodeJob_Source_Video& source = ctx_.SourceVideo();
    DetectScenesBox->setChecked(source.AutoForceIPict);
    ForceTypesBox->setChecked(source.EnableForceIPict);
    // Configure is enabled only while forced picture types are on.
    ConfigureButton->setEnabled(source.EnableForceIPict);
    UpdatePreview();
}

// Writes the counts straight into the config without checking the read-only flags; Fill disables
// the preset buttons when any count is locked.
void TGOPPage::SetCounts(int i, int p, int b) {
    TMPEGVideoConfig& v = ctx_.Video();
    v.GOP_I_FrameCount = i;
    v.GOP_P_FrameCount = p;
    v.GOP_B_FrameCount = b;
    ctx_.RefreshAll();
}

void TGOPPage::UpdatePreview() {
    const TMPEGVideoConfig& v = ctx_.Video();
    // An undecodable frame rate uses the divisor of a default-constructed setting in the preview.
    const int divisor = DecodeFrameRate(v.FrameRate).value_or(TFrameRateSetting{}).Divisor;
    PreviewEdit->setText(Q(GOPPreviewText(v.GOP_I_FrameCount, v.GOP_P_FrameCount, v.GOP_B_FrameCount,
                                          v.GOP_BitStreamForEdit, divisor)));
}

} // namespace larkeen::settingsui
