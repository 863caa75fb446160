// An encode on a thread of its own, so the window stays responsive: the
// encode driver runs there and its display calls land in a shared progress
// record that the window collects with a timer. Pictures for the preview are
// converted at most ten times a second; the stop request is the driver's.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/driver/EncodeDriverHost.h"
#include "app/job/MPEGEncodeJob.h"

namespace larkeen {

// What changed since the window last looked.
struct TEncodeProgress {
    int64_t GaugePosition = 0;
    int64_t GaugeMax = 0;
    int64_t FramesDone = 0;
    int64_t FrameTotal = 0;
    QString Elapsed, Remaining, SourceTime;
    bool StatusChanged = false;
    QString Status;
    QStringList LogLines;
    bool PreviewChanged = false;
    QImage Preview;    // null after a reset: a black picture of PreviewSize
    QSize PreviewSize; // the output size
    int64_t PreviewFrame = -1;
};

struct TEncodeOutcome {
    bool Stopped = false; // the user stopped it; the file is finished as far as it got
    bool Failed = false;
    std::string Error; // the failure's message
};

// Preview pictures closer together than this are skipped (at most ten a second).
constexpr int kPreviewIntervalMs = 100;

class TEncodeWorker : public QObject {
    Q_OBJECT
public:
    explicit TEncodeWorker(QObject* parent = nullptr);
    // Stops a running encode and waits for it.
    ~TEncodeWorker() override;

    // Encodes a copy of job with the output type; `niceLevel` is the task
    // priority (0 idle, 1 normal, 2 high) of the encode's threads.
    void Start(const TMPEGEncodeJob& job, TMPEGEncodeJob_OutputFileType type,
               const TEncodeDriverOptions& options, int taskPriority);
    bool Running() const { return running_; }

    void RequestStop();
    bool StopRequested() const;

    // The changes since the last call (main thread).
    TEncodeProgress TakeProgress();
    // Valid after Finished.
    const TEncodeOutcome& Outcome() const { return outcome_; }

    // Asked on the main thread when a stop comes while an external audio
    // encoder runs: true keeps waiting for it. None: stop.
    std::function<bool()> ConfirmExternalEncoderStop;

signals:
    // On the main thread, once the encode thread has ended.
    void Finished();

private:
    class THost;
    void Run(TMPEGEncodeJob job, TMPEGEncodeJob_OutputFileType type, int taskPriority);
    void OnThreadEnded();

    std::unique_ptr<THost> host_;
    std::thread thread_;
    bool running_ = false;
    // The stop asked for by the window: the driver clears its own request
    // when it starts, so a stop that comes before must be asked again.
    std::atomic<bool> stopWanted_{false};
    // Set while the window waits for the encode thread to end: nobody is
    // left to answer a question then.
    std::atomic<bool> closing_{false};
    TEncodeOutcome outcome_;
};

} // namespace larkeen
