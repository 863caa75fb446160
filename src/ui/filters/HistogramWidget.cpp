/*
 * Draws four 256-bin histograms of a preview picture (luma, red, green and blue) in a 2×2 grid,
 * with a scale row underneath. The scale choice persists across dialogs through a process-wide
 * static. THistogramWidget owns the controls and a THistogramCharts. SetImage converts the image
 * to a DIB and computes its histogram, while ScaleChanged saves the controls to that memory and
 * passes them to the charts, which repaint.
 */
#include "ui/filters/HistogramWidget.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "filter/reader/Bitmap24.h"

namespace larkeen {

namespace {
// Each chart has one pixel column per bin, so the grid needs 2·256 + 6 = 518 by 2·128 + 6 = 262
// pixels.
constexpr int kChartWidth = 256, kChartHeight = 128, kGap = 6;

TDIB DIBFromImage(const QImage& image) {
    // BGR888 gives three bytes per pixel. QImage lines are 32-bit aligned, so rows are copied one
    // at a time, width·3 bytes each.
    const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
    TDIB dib(bgr.width(), bgr.height());
    for (int y = 0; y < bgr.height(); ++y)
        std::memcpy(dib.ScanLine(y), bgr.constScanLine(y), size_t(bgr.width()) * 3);
    return dib;
}
} // namespace

THistogramScaleMemory& HistogramScaleMemory() {
    // Shared by every histogram widget while the program runs, starting from
    // THistogramScaleMemory's defaults.
    static THistogramScaleMemory memory;
    return memory;
}

THistogramCharts::THistogramCharts(QWidget* parent) : QWidget(parent) {
    setMinimumSize(sizeHint());
}

QSize THistogramCharts::sizeHint() const {
    return {2 * kChartWidth + kGap, 2 * kChartHeight + kGap};
}

void THistogramCharts::SetHistogram(const THistogram& histogram) {
    histogram_ = histogram;
    update();
}

void THistogramCharts::SetScale(bool automatic, int trackBar) {
    automatic_ = automatic;
    trackBar_ = trackBar;
    update();
}

void THistogramCharts::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const struct {
        const std::array<uint32_t, 256>* Counts;
        QColor Colour;
    } charts[] = {
        {&histogram_.Luma, QColor(96, 96, 96)},
        {&histogram_.Red, QColor(255, 0, 0)},
        {&histogram_.Green, QColor(0, 200, 0)},
        {&histogram_.Blue, QColor(0, 0, 255)},
    };
    for (int c = 0; c < 4; ++c) {
        // Chart c sits at column c % 2 and row c / 2: luma top left, red top right, green bottom
        // left, blue bottom right. For c = 3 the chart's origin is (262, 134).
        const QRect area((c % 2) * (kChartWidth + kGap), (c / 2) * (kChartHeight + kGap), kChartWidth,
                         kChartHeight);
        painter.fillRect(area, Qt::white);
        painter.setPen(Qt::lightGray);
        painter.drawRect(area.adjusted(0, 0, -1, -1));
        // Each chart is scaled from its own counts.
        const int64_t scale = HistogramScale(*charts[c].Counts, automatic_, histogram_.Pixels, trackBar_);
        painter.setPen(charts[c].Colour);
        for (int v = 0; v < 256; ++v) {
            const int h = HistogramBarHeight((*charts[c].Counts)[size_t(v)], scale, kChartHeight);
            if (h > 0)
                painter.drawLine(area.left() + v, area.bottom(), area.left() + v, area.bottom() - h + 1);
        }
    }
}

THistogramWidget::THistogramWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    charts_ = new THistogramCharts(this);
    charts_->setObjectName("histogramCharts");
    layout->addWidget(charts_);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Scale :", this));
    automatic_ = new QRadioButton("Automatically", this);
    manual_ = new QRadioButton("Manual", this);
    trackBar_ = new QSlider(Qt::Horizontal, this);
    trackBar_->setRange(-4, 5);
    row->addWidget(automatic_);
    row->addWidget(manual_);
    row->addWidget(trackBar_, 1);
    layout->addLayout(row);
    const auto& memory = HistogramScaleMemory();
    (memory.Automatic ? automatic_ : manual_)->setChecked(true);
    trackBar_->setValue(memory.TrackBar);
    connect(automatic_, &QRadioButton::toggled, this, &THistogramWidget::ScaleChanged);
    connect(trackBar_, &QSlider::valueChanged, this, &THistogramWidget::ScaleChanged);
    ScaleChanged();
}

void THistogramWidget::ScaleChanged() {
    auto& memory = HistogramScaleMemory();
    memory.Automatic = automatic_->isChecked();
    memory.TrackBar = trackBar_->value();
    // The slider is used only in manual mode.
    trackBar_->setEnabled(!memory.Automatic);
    charts_->SetScale(memory.Automatic, memory.TrackBar);
}

void THistogramWidget::SetImage(const QImage& image) {
    // A null image shows an empty histogram.
    charts_->SetHistogram(image.isNull() ? THistogram{} : ComputeHistogram(DIBFromImage(image)));
}

} // namespace larkeen
