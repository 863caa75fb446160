// Small controls and helpers shared by the pages of the MPEG settings dialog:
// value-carrying combo boxes, the VBV field and the bit-rate field.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QString>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QWidget;

namespace larkeen::settingsui {

inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
inline QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

using TComboEntries = std::vector<std::pair<int, QString>>;

// Replaces the entries; each carries its value as item data.
void FillCombo(QComboBox* combo, const TComboEntries& entries);
// Selects the entry carrying value; none (-1) when absent.
void SelectValue(QComboBox* combo, int value);
// The value of the selected entry, or fallback when none is selected.
int SelectedValue(const QComboBox* combo, int fallback);

// The VBV buffer field in KB: "0 (automatic)" (grey) for 0, text up to a "("
// is read, an unreadable text reads as 0, and leaving the field makes an odd
// value even.
class TVBVSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit TVBVSpinBox(QWidget* parent = nullptr);

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void UpdateColour(int value);
};

// A bit-rate field: shows bits per second divided by the unit; typed text is
// multiplied by the unit, truncated and kept below the upper bound.
class TBitRateEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TBitRateEdit(QWidget* parent = nullptr);
    // 1 or 1000; the unit label (when there is one) follows.
    void SetUnit(int unit);
    void SetMaximum(int maxBitRate) { max_ = maxBitRate; }
    void SetBitRate(int bitsPerSecond);
    // The last readable rate typed or set.
    int BitRate() const { return value_; }
    void SetUnitLabel(QLabel* label) { unitLabel_ = label; }

signals:
    // The user typed a readable rate.
    void BitRateEdited(int bitsPerSecond);

private:
    int unit_ = 1000;
    int max_ = 100000000;
    int value_ = 0;
    QLabel* unitLabel_ = nullptr;
};

// The bit-rate field with its unit label ("bit/sec", "kbit/sec") beside it, in one widget.
QWidget* WithUnit(TBitRateEdit* edit, QWidget* parent);

} // namespace larkeen::settingsui
