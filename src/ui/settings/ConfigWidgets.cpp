/*
 * Helpers for combo boxes whose entries carry integer data, plus two entry widgets built on shared
 * rule functions. TVBVSpinBox shows and reads its value as text through the VBV rules, rounds it
 * on focus loss and grays out zero. TBitRateEdit keeps the last successfully parsed rate in bits
 * per second and rewrites its text from that value when editing finishes. WithUnit places a
 * bit-rate edit beside a unit label that SetUnit keeps current.
 */
#include "ui/settings/ConfigWidgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>

#include "app/config/SettingsDialogRules.h"

namespace larkeen::settingsui {

// Signals are blocked while the combo is cleared and refilled, and it is left with no selection.
// SelectedValue returns its fallback until the caller selects a value.
void FillCombo(QComboBox* combo, const TComboEntries& entries) {
    const QSignalBlocker block(combo);
    combo->clear();
    for (const auto& [value, text] : entries) combo->addItem(text, value);
    combo->setCurrentIndex(-1);
}

void SelectValue(QComboBox* combo, int value) {
    // findData gives -1 for a value not listed, which clears the selection.
    combo->setCurrentIndex(combo->findData(value));
}

int SelectedValue(const QComboBox* combo, int fallback) {
    return combo->currentIndex() < 0 ? fallback : combo->currentData().toInt();
}

// ---- VBV field ------------------------------------------------------------------------

TVBVSpinBox::TVBVSpinBox(QWidget* parent) : QSpinBox(parent) {
    setRange(0, kVBVEntryMaxKB);
    setSingleStep(2);
    setSuffix(QString());
    connect(this, &QSpinBox::valueChanged, this, &TVBVSpinBox::UpdateColour);
    // Sets the initial colour for the starting value 0.
    UpdateColour(0);
}

QString TVBVSpinBox::textFromValue(int value) const {
    return Q(VBVEntryText(value));
}

int TVBVSpinBox::valueFromText(const QString& text) const {
    return ParseVBVEntry(text.toStdString());
}

QValidator::State TVBVSpinBox::validate(QString&, int&) const {
    // Anything may be typed: what cannot be read counts as 0.
    return QValidator::Acceptable;
}

void TVBVSpinBox::focusOutEvent(QFocusEvent* event) {
    QSpinBox::focusOutEvent(event);
    // Rounds the value through EvenVBVEntry when focus leaves, matching the step of 2.
    setValue(EvenVBVEntry(value()));
}

void TVBVSpinBox::UpdateColour(int value) {
    QPalette p = palette();
    p.setColor(QPalette::Text,
               value == 0 ? QColor(Qt::gray) : QApplication::palette(this).color(QPalette::Text));
    setPalette(p);
}

// ---- Bit-rate field ---------------------------------------------------------------------

TBitRateEdit::TBitRateEdit(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Only text that parses updates value_ and emits BitRateEdited. Unreadable text keeps the
        // previous value.
        if (auto rate = ParseBitRateEntry(text.toStdString(), unit_, max_)) {
            value_ = *rate;
            emit BitRateEdited(value_);
        }
    });
    // When editing ends the text is rewritten from value_, so an unreadable entry reverts to the
    // last good rate.
    connect(this, &QLineEdit::editingFinished, this, [this] { SetBitRate(value_); });
}

void TBitRateEdit::SetUnit(int unit) {
    unit_ = NormalizedBitRateUnit(unit);
    // unitLabel_ is set only through SetUnitLabel, so the label update is skipped while there is
    // none.
    if (unitLabel_) unitLabel_->setText(Q(BitRateUnitText(unit_)));
}

void TBitRateEdit::SetBitRate(int bitsPerSecond) {
    value_ = bitsPerSecond;
    setText(Q(BitRateEntryText(bitsPerSecond, unit_)));
}

QWidget* WithUnit(TBitRateEdit* edit, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    edit->setParent(box);
    auto* label = new QLabel(box);
    edit->SetUnitLabel(label);
    // Resets the unit to 1000, so callers wanting another unit must call SetUnit afterwards.
    edit->SetUnit(1000);
    row->addWidget(edit, 1);
    row->addWidget(label);
    return box;
}

} // namespace larkeen::settingsui
