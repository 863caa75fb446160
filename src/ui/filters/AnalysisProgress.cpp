/*
 * Runs one analysis on a worker thread while the GUI thread runs a local event loop. The work
 * reports done and total through a callback that stores them in atomics and returns false once
 * Cancel was pressed. A timer on the GUI thread copies those values into the progress dialog and
 * quits the loop once the work has finished.
 */
#include "ui/filters/AnalysisProgress.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <atomic>
#include <exception>
#include <thread>

namespace larkeen {

namespace {
// How often the dialog shows the progress.
constexpr int kProgressIntervalMs = 300;
} // namespace

QString TimeRemainingText(int64_t done, int64_t total, int64_t elapsedMs) {
    int64_t seconds = 0;
    // Elapsed time is scaled by the work left per unit of work done and rounded up to whole
    // seconds: 10000 ms for 250 of 1000 gives 30000 ms, which is 30 s and shows as 0:30. Without
    // progress, or once done reaches total, the text is 0:00.
    if (done > 0 && total > done) seconds = (elapsedMs * (total - done) / done + 999) / 1000;
    return QString::asprintf("Time remaining: %d:%.2d", int(seconds / 60), int(seconds % 60));
}

bool RunAnalysis(QWidget* parent, const QString& title,
                 const std::function<void(const TAnalysisProgress&)>& work) {
    std::atomic<int64_t> done{0}, total{0};
    std::atomic<bool> cancel{false}, finished{false};
    std::exception_ptr error;
    QProgressDialog dialog(title, "Cancel", 0, 1000, parent);
    dialog.setWindowTitle(title);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(0);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    QObject::connect(&dialog, &QProgressDialog::canceled, [&] { cancel = true; });
    QElapsedTimer clock;
    clock.start();
    std::thread thread([&] {
        try {
            work([&](int64_t d, int64_t t) {
                done = d;
                total = t;
                // Returning false tells the work to stop; cancel is only ever set on the GUI
                // thread.
                return !cancel.load();
            });
        } catch (...) {
            // The exception is kept and raised again on the calling thread after join.
            error = std::current_exception();
        }
        finished = true;
    });
    QEventLoop loop;
    QTimer timer;
    // Starts one interval in the past so that the first timeout may show progress at once.
    qint64 lastShown = -kProgressIntervalMs;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (dialog.wasCanceled()) cancel = true;
        const int64_t d = done, t = total;
        // Nothing is shown until total is known. Updates are limited to one per
        // kProgressIntervalMs, although the timer fires six times as often.
        if (t > 0 && clock.elapsed() - lastShown >= kProgressIntervalMs) {
            lastShown = clock.elapsed();
            // Progress is shown on a 0..1000 scale and capped at 1000 if done passes total.
            dialog.setValue(static_cast<int>(std::min<int64_t>(1000, d * 1000 / t)));
            dialog.setLabelText(QString("%1\n%2/%3\n%4")
                                    .arg(title)
                                    .arg(d)
                                    .arg(t)
                                    .arg(TimeRemainingText(d, t, clock.elapsed())));
        }
        // Checked after the update, so the last counts can be shown before the loop ends.
        if (finished) loop.quit();
    });
    timer.start(kProgressIntervalMs / 6);
    dialog.show();
    if (!finished) loop.exec();
    // Joining before rethrowing keeps the locals that the thread holds by reference alive until it
    // ends.
    thread.join();
    dialog.hide();
    if (error) std::rethrow_exception(error);
    // A cancel pressed after the work had finished still makes this return false.
    return !cancel;
}

} // namespace larkeen
