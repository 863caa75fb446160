/*
 * Runs a modal countdown. A timer calls Tick every kShutdownCountdownTickMs, and Tick moves the
 * gauge and label on until ShutdownCountdownRunsOut reports the end and the dialog accepts. The
 * Cancel button or any key rejects the dialog.
 */
#include "ui/ShutdownForm.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/driver/BatchRun.h"

namespace larkeen {

TShutdownForm::TShutdownForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Shutting down...");
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(QString::fromStdString(ShutdownCountdownLabel(0)), this);
    gauge_ = new QProgressBar(this);
    gauge_->setRange(0, kShutdownCountdownSteps);
    gauge_->setTextVisible(false);
    auto* cancel = new QPushButton("Cancel", this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(label_);
    layout->addWidget(gauge_);
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    timer_ = new QTimer(this);
    timer_->setInterval(kShutdownCountdownTickMs);
    connect(timer_, &QTimer::timeout, this, &TShutdownForm::Tick);
    timer_->start();
}

void TShutdownForm::Tick() {
    // ticks_ counts every timeout. On the tick that runs out, the timer is stopped before accept()
    // and the gauge is not moved again.
    if (ShutdownCountdownRunsOut(++ticks_)) {
        timer_->stop();
        accept();
        return;
    }
    gauge_->setValue(++steps_);
    label_->setText(QString::fromStdString(ShutdownCountdownLabel(steps_)));
}

void TShutdownForm::keyPressEvent(QKeyEvent* event) {
    // Every key, Escape included, is taken here and cancels, so no key reaches QDialog's own
    // handling.
    event->accept();
    reject();
}

} // namespace larkeen
