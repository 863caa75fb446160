/*
 * Runs an encode job on a std::thread and hands its progress to the window. THost receives the
 * driver's display calls on the encode thread and writes them into one progress record under a
 * mutex. The window's timer calls TakeProgress, which copies and resets that record and converts
 * the latest preview picture outside the lock. When the job ends, Run queues the outcome to the
 * object's thread, where OnThreadEnded joins the thread and emits Finished. A stop request is kept
 * both in stopWanted_ and in the host, and ProcessMessages renews the host's request between
 * frames.
 */
#include "ui/EncodeWorker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <cstring>

#include "app/driver/EncodeDriver.h"
#include "platform/Sync.h"
#include "platform/TaskPriority.h"
#include "ui/PreviewImage.h"

namespace larkeen {

// The driver's host on the encode thread: every display call updates the
// shared progress record under its lock.
class TEncodeWorker::THost : public TEncodeDriverHost {
public:
    explicit THost(TEncodeWorker& owner) : owner_(owner) {}

    void ShowGauge(int64_t position, int64_t maximum) override {
        std::lock_guard lock(lock_);
        progress_.GaugePosition = position;
        progress_.GaugeMax = maximum;
    }
    void ShowFrames(int64_t done, int64_t total) override {
        std::lock_guard lock(lock_);
        progress_.FramesDone = done;
        progress_.FrameTotal = total;
    }
    void ShowSourceTime(const std::string& text) override { Set(progress_.SourceTime, text); }
    void ShowElapsedTime(const std::string& text) override { Set(progress_.Elapsed, text); }
    void ShowRemainingTime(const std::string& text) override { Set(progress_.Remaining, text); }
    void ShowStatus(const std::string& text) override {
        std::lock_guard lock(lock_);
        progress_.Status = QString::fromStdString(text);
        progress_.StatusChanged = true;
    }
    void ShowLogLine(const std::string& line) override {
        QString text = QString::fromStdString(line);
        // Carriage returns are removed, so only the line's text reaches the log.
        text.remove('\r');
        std::lock_guard lock(lock_);
        progress_.LogLines << text;
    }
    void ShowPreview(const TMPEGVideoEncoder_YUVImage& picture, int64_t frameNumber) override {
        const uint64_t now = GetTickCount64();
        // lastPreview_ of 0 means no picture has been kept since the last reset, so the first one
        // is always taken. Later pictures arriving within kPreviewIntervalMs of the last kept one
        // are dropped: at 50 fps, that keeps about every fifth frame.
        if (lastPreview_ != 0 && now - lastPreview_ < kPreviewIntervalMs) return;
        lastPreview_ = now;
        // The encoder reuses its pictures: the window gets a copy, and turns
        // it into RGB on its own thread, off the encode's path.
        TMPEGVideoEncoder_YUVImage copy(picture.Format());
        // The copy is made before the lock is taken, so Take on the window's thread waits only for
        // the move.
        std::memcpy(copy.Buffer(), picture.Buffer(), picture.BufferSize());
        std::lock_guard lock(lock_);
        picture_ = std::move(copy);
        progress_.PreviewFrame = frameNumber;
        progress_.PreviewChanged = true;
    }
    void ResetPreview(int32_t width, int32_t height) override {
        std::lock_guard lock(lock_);
        // Clearing both the converted image and the pending picture makes Take report a null
        // Preview at the new size.
        progress_.Preview = QImage();
        picture_ = TMPEGVideoEncoder_YUVImage();
        progress_.PreviewSize = QSize(width, height);
        progress_.PreviewFrame = -1;
        progress_.PreviewChanged = true;
        lastPreview_ = 0;
    }
    // Between frames, on the encode thread.
    void ProcessMessages() override {
        // Renews the window's stop with the driver, since the driver may have cleared an earlier
        // request when it started.
        if (owner_.stopWanted_ && !StopRequested()) RequestStop();
    }
    bool ConfirmExternalEncoderStop() override {
        // While the destructor waits in join, the main thread cannot run a queued question, so
        // blocking for an answer would never return; the answer is no instead.
        if (owner_.closing_) return false;
        bool keepWaiting = false;
        // BlockingQueuedConnection runs the lambda on the owner's thread and waits for it, so
        // keepWaiting on this stack is filled in before the next line runs.
        QMetaObject::invokeMethod(
            &owner_,
            [this, &keepWaiting] {
                // With no callback set the answer is false, and the stop goes ahead.
                keepWaiting = owner_.ConfirmExternalEncoderStop && owner_.ConfirmExternalEncoderStop();
            },
            Qt::BlockingQueuedConnection);
        // Choosing to keep waiting withdraws the window's stop, so ProcessMessages does not renew
        // it on the next frame.
        if (keepWaiting) owner_.stopWanted_ = false;
        return keepWaiting;
    }

    // Reads and resets under the lock. The change flags and log lines are cleared so each change
    // is reported once, while the gauge, frame counts and time texts stay and are reported again
    // on every call.
    TEncodeProgress Take() {
        TEncodeProgress taken;
        TMPEGVideoEncoder_YUVImage picture;
        {
            std::lock_guard lock(lock_);
            taken = progress_;
            picture = std::move(picture_);
            // Reset explicitly after the move, so the next Take sees no pending picture until
            // ShowPreview stores a new one.
            picture_ = TMPEGVideoEncoder_YUVImage();
            progress_.StatusChanged = false;
            progress_.LogLines.clear();
            progress_.PreviewChanged = false;
        }
        // The YUV to RGB conversion runs on the caller's thread, outside the lock, so the encode
        // thread never waits for it.
        if (picture)
            taken.Preview = ImageFromYUV(picture, taken.PreviewSize.width(), taken.PreviewSize.height());
        return taken;
    }

private:
    void Set(QString& field, const std::string& text) {
        std::lock_guard lock(lock_);
        field = QString::fromStdString(text);
    }

    TEncodeWorker& owner_;
    std::mutex lock_;
    TEncodeProgress progress_;
    TMPEGVideoEncoder_YUVImage picture_; // the last preview picture, not yet converted
    uint64_t lastPreview_ = 0;           // encode thread only
};

// A host exists from construction, so StopRequested and TakeProgress work before the first Start.
TEncodeWorker::TEncodeWorker(QObject* parent) : QObject(parent), host_(std::make_unique<THost>(*this)) {}

TEncodeWorker::~TEncodeWorker() {
    if (thread_.joinable()) {
        // closing_ is set before the stop, so a question about the external encoder is answered no
        // while the main thread sits in join.
        closing_ = true;
        stopWanted_ = true;
        host_->RequestStop();
        thread_.join();
    }
}

void TEncodeWorker::Start(const TMPEGEncodeJob& job, TMPEGEncodeJob_OutputFileType type,
                          const TEncodeDriverOptions& options, int taskPriority) {
    // One encode at a time: running_ is cleared only by OnThreadEnded on the window's thread.
    if (running_) throw Exception("Now encoding");
    if (thread_.joinable()) thread_.join();
    // A fresh host for each encode starts with an empty progress record and no pending preview
    // picture.
    host_ = std::make_unique<THost>(*this);
    host_->Options = options;
    outcome_ = {};
    stopWanted_ = false;
    running_ = true;
    // The thread gets its own copy of the job, made with Assign, so it never reads the caller's
    // job while encoding.
    TMPEGEncodeJob copy;
    copy.Assign(job);
    thread_ = std::thread([this, copy = std::move(copy), type, taskPriority]() mutable {
        Run(std::move(copy), type, taskPriority);
    });
}

void TEncodeWorker::Run(TMPEGEncodeJob job, TMPEGEncodeJob_OutputFileType type, int taskPriority) {
    // The task priority belongs to the encode: this thread and the encoder's
    // threads it starts (they inherit it); the window's thread keeps its own.
    if (taskPriority != 1)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), NiceValueForTaskPriority(taskPriority));
    TEncodeOutcome outcome;
    try {
        EncodeJob(job, type, *host_);
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        outcome.Failed = true;
        outcome.Error = e.what();
    } catch (...) {
        outcome.Failed = true;
        outcome.Error = "Unknown error";
    }
    // Read on the encode thread before queuing, so the outcome includes a stop that arrived during
    // the encode.
    outcome.Stopped = StopRequested();
    // The outcome is captured by value, because the lambda runs on the object's thread after this
    // function has returned.
    QMetaObject::invokeMethod(
        this,
        [this, outcome] {
            outcome_ = outcome;
            OnThreadEnded();
        },
        Qt::QueuedConnection);
}

void TEncodeWorker::OnThreadEnded() {
    // The queued call arrives after Run has returned, so join only waits for the thread's last
    // steps.
    if (thread_.joinable()) thread_.join();
    running_ = false;
    emit Finished();
}

void TEncodeWorker::RequestStop() {
    // Both are set: the host's request stops the driver now, and stopWanted_ lets ProcessMessages
    // renew it if the driver clears its own.
    stopWanted_ = true;
    host_->RequestStop();
}

bool TEncodeWorker::StopRequested() const {
    return stopWanted_ || host_->StopRequested();
}

TEncodeProgress TEncodeWorker::TakeProgress() {
    return host_->Take();
}

} // namespace larkeen
