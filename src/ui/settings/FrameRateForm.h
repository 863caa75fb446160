// "Frame rate": one of the eight coded rates and a divisor for material
// slower than any of them (each frame is then repeated).
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QSpinBox;

namespace larkeen {

class TFrameRateForm : public QDialog {
    Q_OBJECT
public:
    TFrameRateForm(QWidget* parent, int frameRate);
    // The chosen FrameRate value.
    int FrameRate() const;

    QComboBox* CodeCombo() const { return code_; }
    QSpinBox* DivisorSpin() const { return divisor_; }
    QLabel* ResultLabel() const { return result_; }

private:
    void UpdateResult();

    QComboBox* code_;
    QSpinBox* divisor_;
    QLabel* result_;
};

} // namespace larkeen
