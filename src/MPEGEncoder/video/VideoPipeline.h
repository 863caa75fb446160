// Runs the analysis of video segments on worker threads and their coding
// strictly in the order the segments were submitted: on the encode thread, or
// on whichever analysis worker is free when a segment's turn comes. Analysed
// segments wait for their turn in a queue, so no worker idles while another
// codes, and one segment more than there are workers is in flight.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MPEGEncoder/video/VideoEncoder.h"

namespace larkeen {

// CPU seconds the calling thread has used.
double ThreadCPUSeconds();

class TMPEGVideoPipeline {
public:
    using TStage = std::function<void(TMPEGVideoFrameInfoList&)>;

    // analysisThreads = 0 analyses on the caller's thread; encodeThread adds
    // one thread that codes. `progress` is called on the caller's thread about
    // once a second while it waits, and whenever a segment has been finished.
    // `times`, when given, collects the stage times (it must outlive the pipeline).
    TMPEGVideoPipeline(int32_t analysisThreads, bool encodeThread, TStage analyse, TStage code,
                       std::function<void()> progress, TMPEGVideoPipelineTimes* times = nullptr);
    // Stops the threads after the stage they are running; never throws.
    ~TMPEGVideoPipeline();
    TMPEGVideoPipeline(const TMPEGVideoPipeline&) = delete;
    TMPEGVideoPipeline& operator=(const TMPEGVideoPipeline&) = delete;

    // Hands a segment over, waiting while the pipeline is full. A worker's failure is
    // raised here or in Drain as EMPEGVideoEncoderError.
    void Submit(TMPEGVideoFrameInfoList segment);
    // Waits until every submitted segment has been coded.
    void Drain();

private:
    using TClock = std::chrono::steady_clock;
    struct TJob {
        TMPEGVideoFrameInfoList Segment;
        int64_t Ticket = 0;
        TClock::time_point Analysed; // when its analysis ended
        TMPEGVideoSegmentTimes Times;
    };

    void AnalysisWorker();
    void EncodeWorker();
    // Runs a stage, storing the first failure; false when it failed.
    bool Run(bool coding, TJob& job);
    // Runs a stage on this thread and books its time; exceptions pass.
    void Timed(bool coding, TJob& job);
    // The next segment to code is analysed and nobody codes.
    bool CanCode() const;
    // Codes analysed segments in order for as long as the next one is there.
    void CodeInOrder(std::unique_lock<std::mutex>& lock);
    // Submitted segments not coded yet (those the caller is analysing excepted).
    int32_t InFlight() const;
    // Waits for `ready` under the lock, calling progress every second.
    void WaitWithProgress(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready);
    void ThrowIfFailed();

    const int32_t analysisThreads_;
    const bool encodeThread_;
    const int32_t maxInFlight_;
    TStage analyse_, code_;
    std::function<void()> progress_;
    TMPEGVideoPipelineTimes* times_;
    std::optional<TClock::time_point> lastCodeEnd_;
    double callerCPU_ = 0; // the caller's CPU time when it last left Submit

    std::mutex lock_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool failed_ = false;
    std::string error_;
    std::deque<TJob> queue_;           // waiting for an analysis worker
    int32_t analysing_ = 0;            // taken by analysis workers
    std::map<int64_t, TJob> analysed_; // waiting for their turn, by ticket
    bool coding_ = false;
    int64_t nextTicket_ = 0;
    int64_t nextToCode_ = 0;
    int64_t finished_ = 0; // segments coded, for progress

    std::vector<std::thread> threads_;
};

} // namespace larkeen
