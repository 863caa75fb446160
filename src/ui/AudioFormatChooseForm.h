// The audio format of an AVI or wave output: the formats known here (those
// this libavcodec lacks greyed) and, for formats with a choice of rates, the
// bit rate.
#pragma once

#include <QDialog>
#include <cstdint>
#include <vector>

class QComboBox;
class QSpinBox;

namespace larkeen {

class TAudioFormatChooseForm : public QDialog {
    Q_OBJECT
public:
    // source: the job's PCM format; current: the chosen format (empty: PCM).
    TAudioFormatChooseForm(QWidget* parent, const std::vector<uint8_t>& source,
                           const std::vector<uint8_t>& current);

    // The format asked for (completed by the converter when it is accepted).
    std::vector<uint8_t> Chosen() const;

    QComboBox* FormatList() const { return formats_; }
    QSpinBox* BitRateEdit() const { return bitRate_; }

private:
    void FormatChanged();

    std::vector<uint8_t> source_;
    QComboBox* formats_;
    QSpinBox* bitRate_;
};

} // namespace larkeen
