/*
 * Dialog that edits the parameters of every video rate-control mode, one tab each, seeded from the
 * given config and opened on the tab of its current mode. The constructor builds the pages in a
 * fixed order (CBR, VBR, MVBR, CQ_VBR, CQ), and that order is what PageOfMode's indices rely on. A
 * read-only rate-control mode disables every field, and a read-only maximum also disables each
 * maximum-bitrate field. Store copies every field back into a caller-supplied config, comparing
 * the quality spins against the original_ snapshot so untouched values keep full precision.
 */
#include "ui/settings/BitRateControlForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace larkeen {

using namespace settingsui;

namespace {

// Upper bound of both quality spin boxes. Their lower bound is 0.
constexpr double kMaxQuality = 100;
constexpr double kMaxDegradation = 100; // percent, either way

// Tab index in the order the pages are added. Both CQ modes share tab 4, and any other mode opens
// the CBR tab.
int PageOfMode(TMPEGVideoEncoder_RateControlMode mode) {
    switch (mode) {
    case MPEGVideoEncoder_RateControlMode_VBR_2PASS:
        return 1;
    case MPEGVideoEncoder_RateControlMode_VBR_Manual:
        return 2;
    case MPEGVideoEncoder_RateControlMode_VBR_Auto:
        return 3;
    case MPEGVideoEncoder_RateControlMode_CQ:
    case MPEGVideoEncoder_RateControlMode_Realtime_CQ:
        return 4;
    default:
        return 0;
    }
}

} // namespace

TBitRateControlForm::TBitRateControlForm(QWidget* parent, const TMPEGVideoConfig& video, int unit)
    : QDialog(parent), original_(video) {
    setWindowTitle("Bitrate control");
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);

    const bool modeLocked = video.RateControlMode_ReadOnly;
    const bool maxLocked = modeLocked || video.MaxBitRate_ReadOnly;
    auto page = [&](const char* caption) {
        auto* w = new QWidget(tabs_);
        tabs_->addTab(w, caption);
        return new QFormLayout(w);
    };
    // WithUnit sets the unit to 1000 itself, so SetUnit(unit) must come after it. SetBitRate comes
    // after both, so the text is formatted in the chosen unit.
    auto rate = [&](QFormLayout* form, const char* label, int value, bool locked) {
        auto* edit = new TBitRateEdit(form->parentWidget());
        QWidget* box = WithUnit(edit, form->parentWidget());
        edit->SetUnit(unit);
        edit->SetMaximum(video.EffectiveMaxBitRate());
        edit->SetBitRate(value);
        edit->setEnabled(!locked);
        form->addRow(label, box);
        return edit;
    };
    // Every number field shows one decimal and is disabled whenever the mode is read-only.
    auto number = [&](QFormLayout* form, const char* label, double value, double low, double high) {
        auto* spin = new QDoubleSpinBox(form->parentWidget());
        spin->setRange(low, high);
        spin->setDecimals(1);
        spin->setValue(value);
        spin->setEnabled(!modeLocked);
        form->addRow(label, spin);
        return spin;
    };

    QFormLayout* cbr = page("CBR settings");
    CBRBitRate = rate(cbr, "Bitrate:", video.CBR_BitRate, modeLocked);

    QFormLayout* vbr = page("VBR settings");
    VBRAverage = rate(vbr, "Average bitrate:", video.VBR_AvgBitRate, modeLocked);
    VBRMaximum = rate(vbr, "Maximum bitrate:", video.VBR_MaxBitRate, maxLocked);
    VBRMinimum = rate(vbr, "Minimum bitrate:", video.VBR_MinBitRate, modeLocked);

    QFormLayout* mvbr = page("MVBR settings");
    MVBRMaximum = rate(mvbr, "Maximum bitrate:", video.MVBR_MaxBitRate, maxLocked);
    MVBRQualityP =
        number(mvbr, "P frame degradation (%):", video.MVBR_Quality_P, -kMaxDegradation, kMaxDegradation);
    MVBRQualityB =
        number(mvbr, "B frame degradation (%):", video.MVBR_Quality_B, -kMaxDegradation, kMaxDegradation);

    QFormLayout* avbr = page("CQ_VBR settings");
    AVBRQuality = number(avbr, "Quality:", video.AVBR_Quality, 0, kMaxQuality);
    AVBRMaximum = rate(avbr, "Maximum bitrate:", video.AVBR_MaxBitRate, maxLocked);
    AVBRMinimum = rate(avbr, "Minimum bitrate:", video.AVBR_MinBitRate, modeLocked);
    AVBRPadding = new QCheckBox("Pad to keep the minimum bitrate", avbr->parentWidget());
    AVBRPadding->setChecked(video.AVBR_EnablePadding);
    AVBRPadding->setEnabled(!modeLocked);
    avbr->addRow(AVBRPadding);

    QFormLayout* cq = page("CQ settings");
    CQQuality = number(cq, "Quality:", video.CQ_Quality, 0, kMaxQuality);
    CQMaximum = rate(cq, "Maximum bitrate:", video.CQ_MaxBitRate, maxLocked);
    CQQualityP =
        number(cq, "P frame degradation (%):", video.CQ_Quality_P, -kMaxDegradation, kMaxDegradation);
    CQQualityB =
        number(cq, "B frame degradation (%):", video.CQ_Quality_B, -kMaxDegradation, kMaxDegradation);

    tabs_->setCurrentIndex(PageOfMode(video.RateControlMode));
    // Wide enough for every page's tab without scroll arrows.
    constexpr int kTabBarSlack = 40;
    // The tab bar's preferred width plus slack sets the minimum dialog width.
    setMinimumWidth(tabs_->tabBar()->sizeHint().width() + kTabBarSlack);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

namespace {

// A quality the user left alone keeps its full precision (the field shows it rounded).
double Quality(const QDoubleSpinBox* spin, double original) {
    // A throwaway spin box with the same range and decimals shows how the original would display.
    // For example, 12.34 displays as 12.3; if the real spin still reads 12.3, 12.34 is returned.
    // An out-of-range original is clamped in both, so an untouched field still matches.
    QDoubleSpinBox shown;
    shown.setRange(spin->minimum(), spin->maximum());
    shown.setDecimals(spin->decimals());
    shown.setValue(original);
    return spin->value() == shown.value() ? original : spin->value();
}

} // namespace

// Every field is written whatever its lock state; disabled fields still hold the values they were
// seeded with. Bit rates are each edit's last successfully parsed value.
void TBitRateControlForm::Store(TMPEGVideoConfig& video) const {
    video.CBR_BitRate = CBRBitRate->BitRate();
    video.VBR_AvgBitRate = VBRAverage->BitRate();
    video.VBR_MaxBitRate = VBRMaximum->BitRate();
    video.VBR_MinBitRate = VBRMinimum->BitRate();
    video.MVBR_MaxBitRate = MVBRMaximum->BitRate();
    video.MVBR_Quality_P = Quality(MVBRQualityP, original_.MVBR_Quality_P);
    video.MVBR_Quality_B = Quality(MVBRQualityB, original_.MVBR_Quality_B);
    video.AVBR_Quality = Quality(AVBRQuality, original_.AVBR_Quality);
    video.AVBR_MaxBitRate = AVBRMaximum->BitRate();
    video.AVBR_MinBitRate = AVBRMinimum->BitRate();
    video.AVBR_EnablePadding = AVBRPadding->isChecked();
    video.CQ_Quality = Quality(CQQuality, original_.CQ_Quality);
    video.CQ_MaxBitRate = CQMaximum->BitRate();
    video.CQ_Quality_P = Quality(CQQualityP, original_.CQ_Quality_P);
    video.CQ_Quality_B = Quality(CQQualityB, original_.CQ_Quality_B);
}

} // namespace larkeen
