/*
 * Builds a labelled slider and spin box that stay in step. The spin box holds the value: a slider
 * move is passed on to it, and the spin box updates the slider and emits valueChanged once.
 */
#include "ui/filters/FilterControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

namespace larkeen {

TValueSlider::TValueSlider(const QString& label, TIntRange range, int value, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(label, this);
    label_->setMinimumWidth(110);
    slider_ = new QSlider(Qt::Horizontal, this);
    spin_ = new QSpinBox(this);
    // The label's shortcut focuses the spin box.
    label_->setBuddy(spin_);
    SetRange(range);
    SetValueQuietly(value);
    row->addWidget(label_);
    row->addWidget(slider_, 1);
    row->addWidget(spin_);
    // The spin box's own handler emits valueChanged, so moving the slider emits exactly once.
    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        if (spin_->value() != v) spin_->setValue(v);
    });
    connect(spin_, &QSpinBox::valueChanged, this, [this](int v) {
        if (slider_->value() != v) {
            // Blocking the slider stops its signal from feeding the value back into the spin box.
            const QSignalBlocker block(slider_);
            slider_->setValue(v);
        }
        emit valueChanged(v);
    });
}

int TValueSlider::Value() const {
    return spin_->value();
}

// The spin box is set first so it clamps the value, and the slider copies that result. For
// example, with a range of -255..255, a value of 300 shows as 255 in both.
void TValueSlider::SetValueQuietly(int value) {
    const QSignalBlocker a(slider_), b(spin_);
    spin_->setValue(value);
    slider_->setValue(spin_->value());
}

// Signals are blocked, so a range change that clamps the current value emits nothing.
void TValueSlider::SetRange(TIntRange range) {
    const QSignalBlocker a(slider_), b(spin_);
    slider_->setRange(range.Min, range.Max);
    spin_->setRange(range.Min, range.Max);
}

void TValueSlider::SetLabel(const QString& label) {
    label_->setText(label);
}

} // namespace larkeen
