// "Shutting down...": the countdown before the computer is shut down after
// an encode. 60 steps of 500 ms; Cancel, Escape or any key stops it.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QTimer;

namespace larkeen {

class TShutdownForm : public QDialog {
    Q_OBJECT
public:
    explicit TShutdownForm(QWidget* parent = nullptr);
    // accept() when the countdown runs out, reject() when cancelled.

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Tick();

    QProgressBar* gauge_;
    QLabel* label_;
    QTimer* timer_;
    int steps_ = 0;
    int ticks_ = 0;
};

} // namespace larkeen
