// Small controls the filter dialogs share: a labelled slider with a number
// field that follow each other.
#pragma once

#include <QWidget>

#include "app/job/FilterSettings.h"

class QLabel;
class QSlider;
class QSpinBox;

namespace larkeen {

class TValueSlider : public QWidget {
    Q_OBJECT
public:
    TValueSlider(const QString& label, TIntRange range, int value, QWidget* parent = nullptr);
    int Value() const;
    // Without valueChanged.
    void SetValueQuietly(int value);
    void SetRange(TIntRange range);
    void SetLabel(const QString& label);
    QSpinBox* SpinBox() const { return spin_; }
    QSlider* Slider() const { return slider_; }

signals:
    void valueChanged(int value);

private:
    QLabel* label_;
    QSlider* slider_;
    QSpinBox* spin_;
};

} // namespace larkeen
