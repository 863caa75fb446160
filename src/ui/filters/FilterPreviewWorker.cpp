/*
 * Runs preview renders on one background thread. Submit, on the GUI thread, stores the newest
 * render under the mutex and wakes Run. Run takes that render, calls it with the source and posts
 * the pictures back through a queued call that emits Ready. The filter's progress hook also serves
 * as an interruption point: each report checks for a newer pending render or a stop request and
 * throws to abandon the current one.
 */
#include "ui/filters/FilterPreviewWorker.h"

#include <QMetaObject>

namespace larkeen {

TFilterPreviewWorker::TFilterPreviewWorker(std::unique_ptr<TFilterPreviewSource> source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {
    // The hook is installed before the thread starts, so even the first render reports progress
    // and can be interrupted.
    if (source_)
        source_->Filter().OnProgress = [this](TColorCorrectionMachine&, int32_t position, int32_t maximum) {
            progressPosition_ = position;
            progressMaximum_ = maximum;
            CheckInterrupted();
        };
    // The thread starts last, once source_ and the hook are in place, since Run uses both.
    thread_ = std::thread([this] { Run(); });
}

TFilterPreviewWorker::~TFilterPreviewWorker() {
    {
        std::lock_guard guard(lock_);
        // Set under the lock so the wait's predicate cannot miss it; a running render sees it at
        // its next progress report and throws.
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

int TFilterPreviewWorker::Submit(TRender render) {
    {
        std::lock_guard guard(lock_);
        pending_ = std::move(render);
        // Overwriting drops a render not yet started, and its number is never answered: submitting
        // 3 and then 4 before Run wakes renders only 4.
        pendingNumber_ = ++submitted_;
    }
    wake_.notify_all();
    return submitted_;
}

void TFilterPreviewWorker::CheckInterrupted() const {
    std::lock_guard guard(lock_);
    if (pending_ || stop_) throw TPreviewInterrupted{};
}

void TFilterPreviewWorker::Run() {
    for (;;) {
        TRender render;
        int number = 0;
        {
            std::unique_lock guard(lock_);
            // The predicate also guards against spurious wake-ups.
            wake_.wait(guard, [this] { return stop_ || pending_; });
            if (stop_) return;
            render = std::move(pending_);
            // Clearing matters because CheckInterrupted treats any non-empty pending_ as a newer
            // request.
            pending_ = nullptr;
            number = pendingNumber_;
        }
        TPreviewPictures pictures;
        // Progress reads 0, 0 until the filter of this render reports.
        progressPosition_ = progressMaximum_ = 0;
        bool interrupted = false;
        try {
            pictures = render(source_.get());
        } catch (const TPreviewInterrupted&) {
            interrupted = true;
        } catch (const std::exception& e) {
            // Any other error becomes the note, so the request is still answered and the window
            // can show why.
            pictures.Note = QString::fromStdString(e.what());
        }
        // Nothing is posted; the request that interrupted this one is already pending and answers
        // instead.
        if (interrupted) continue;
        pictures.Request = number;
        QMetaObject::invokeMethod(
            this,
            [this, pictures] {
                // The max keeps answered_ from going back if answers arrive out of order.
                answered_ = std::max(answered_, pictures.Request);
                emit Ready(pictures);
            },
            Qt::QueuedConnection);
    }
}

} // namespace larkeen
