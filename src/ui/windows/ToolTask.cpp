/*
 * Runs one piece of work at a time on a worker thread. Start resets the shared control record and
 * launches the thread. The work writes progress through Report under the control's mutex, and a
 * stop request reaches it as EAbort. The outcome comes back through a queued call on this object's
 * thread, which joins the worker, stores the error and stop state, clears running_ and emits
 * Finished. Fraction and Text read the progress under the same mutex.
 */
#include "ui/windows/ToolTask.h"

#include <QMetaObject>

#include "platform/Exceptions.h"

namespace larkeen {

void TToolTaskControl::Report(double fraction, const std::string& text) {
    {
        std::lock_guard lock(lock_);
        fraction_ = fraction;
        text_ = text;
    }
    // Checked only after the lock is released, so an EAbort thrown here never leaves lock_ held.
    CheckStop();
}

void TToolTaskControl::CheckStop() const {
    if (stop_) throw EAbort();
}

TToolTask::TToolTask(QObject* parent) : QObject(parent) {}

TToolTask::~TToolTask() {
    control_.stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void TToolTask::Start(std::function<void(TToolTaskControl&)> work) {
    if (running_) throw Exception("Now processing");
    // Assigning a new thread to a joinable std::thread would terminate the program, so any earlier
    // thread is joined first.
    if (thread_.joinable()) thread_.join();
    running_ = true;
    error_.clear();
    stopped_ = false;
    control_.stop_ = false;
    // Clears the previous run's progress; stop_ was just cleared, so this Report cannot throw.
    control_.Report(0, "");
    thread_ = std::thread([this, work = std::move(work)] {
        QString error;
        bool stopped = false;
        try {
            work(control_);
        } catch (const EAbort&) {
            stopped = true;
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
        // The results are queued to this object's thread, so error_, stopped_ and running_ are
        // written there and never by the worker.
        QMetaObject::invokeMethod(
            this,
            [this, error, stopped] {
                if (thread_.joinable()) thread_.join();
                error_ = error;
                stopped_ = stopped;
                running_ = false;
                emit Finished();
            },
            Qt::QueuedConnection);
    });
}

double TToolTask::Fraction() {
    std::lock_guard lock(control_.lock_);
    return control_.fraction_;
}

QString TToolTask::Text() {
    std::lock_guard lock(control_.lock_);
    return QString::fromStdString(control_.text_);
}

} // namespace larkeen
