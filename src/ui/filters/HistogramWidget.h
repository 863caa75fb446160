// "Histogram": the counts of the values 0..255 of the previewed picture as
// four 256 x 128 bar charts, luma in grey and red, green and blue in their
// colours; "Scale :" automatic (each chart to its largest count) or manual
// (a track bar from -4 to 5, the same for all charts).
#pragma once

#include <QWidget>

#include "app/job/FilterSettings.h"

class QRadioButton;
class QSlider;

namespace larkeen {

class THistogramCharts : public QWidget {
    Q_OBJECT
public:
    explicit THistogramCharts(QWidget* parent = nullptr);
    void SetHistogram(const THistogram& histogram);
    const THistogram& Histogram() const { return histogram_; }
    void SetScale(bool automatic, int trackBar);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    THistogram histogram_;
    bool automatic_ = true;
    int trackBar_ = 0;
};

class THistogramWidget : public QWidget {
    Q_OBJECT
public:
    explicit THistogramWidget(QWidget* parent = nullptr);
    void SetImage(const QImage& image);
    const THistogram& Histogram() const { return charts_->Histogram(); }

private:
    void ScaleChanged();

    THistogramCharts* charts_;
    QRadioButton* automatic_;
    QRadioButton* manual_;
    QSlider* trackBar_;
};

// The scale choice, kept for the next opening while the program runs.
struct THistogramScaleMemory {
    bool Automatic = true;
    int TrackBar = 0;
};
THistogramScaleMemory& HistogramScaleMemory();

} // namespace larkeen
