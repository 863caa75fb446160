// The preview area: one picture, centred, aspect kept, at the preview size
// when one is set and shrunk to fit; black when there is none.
#pragma once

#include <QImage>
#include <QWidget>

namespace larkeen {

class TPreviewWidget : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewWidget(QWidget* parent = nullptr);

    void SetImage(const QImage& image);
    // A black picture of that size (the output size at the start of an encode).
    void SetBlack(const QSize& size);
    void Clear();
    const QImage& Image() const { return image_; }
    // 0x0: the picture's own size.
    void SetPreviewSize(const QSize& size);
    // Pictures painted so far (a test can see the preview change).
    int PaintedPictures() const { return paintedPictures_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QImage scaled_; // image_ at the size last painted
    QSize previewSize_;
    int paintedPictures_ = 0;
};

} // namespace larkeen
