/*
 * Builds the modal frame-rate dialog from a combo of coded rates, each item carrying its code as
 * item data, and a divisor spin box, with a label showing the resulting rate. The constructor
 * decodes the incoming FrameRate value into code and divisor. FrameRate() encodes the current
 * selection back, and UpdateResult recomputes the label from that same encoding whenever either
 * control changes.
 */
#include "ui/settings/FrameRateForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

#include "MPEGEncoder/video/FrameRateCodes.h"
#include "app/config/SettingsDialogRules.h"
#include "ui/settings/ConfigWidgets.h"

namespace larkeen {

using namespace settingsui;

TFrameRateForm::TFrameRateForm(QWidget* parent, int frameRate) : QDialog(parent) {
    setWindowTitle("Frame rate");
    auto* form = new QFormLayout(this);
    code_ = new QComboBox(this);
    for (int code = kMinFrameRateCode; code <= kMaxFrameRateCode; ++code)
        code_->addItem(Q(FrameRateText(CodedFrameRate(code)) + " fps"), code);
    divisor_ = new QSpinBox(this);
    divisor_->setRange(1, kFrameRateDialogMaxDivisor);
    result_ = new QLabel(this);
    form->addRow("Frame rate:", code_);
    form->addRow("Divided by:", divisor_);
    form->addRow(result_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);

    // An undecodable value falls back to code 4 with divisor 1. A decoded divisor above the
    // dialog's limit is clamped just below, so the spin box shows the largest divisor it allows.
    const TFrameRateSetting setting = DecodeFrameRate(frameRate).value_or(TFrameRateSetting{4, 1});
    SelectValue(code_, setting.Code);
    divisor_->setValue(std::min(setting.Divisor, kFrameRateDialogMaxDivisor));
    // The handlers are connected only after the initial values are set, so filling the controls
    // does not update the label; UpdateResult is then called once by hand.
    connect(code_, &QComboBox::currentIndexChanged, this, &TFrameRateForm::UpdateResult);
    connect(divisor_, &QSpinBox::valueChanged, this, &TFrameRateForm::UpdateResult);
    UpdateResult();
}

int TFrameRateForm::FrameRate() const {
    // The fallback 4 matches the constructor's default code, for when no combo entry is selected.
    return EncodeFrameRate(SelectedValue(code_, 4), divisor_->value());
}

void TFrameRateForm::UpdateResult() {
    result_->setText(Q(" = " + FrameRateText(MaterialFrameRate(FrameRate())) + " fps"));
}

} // namespace larkeen
