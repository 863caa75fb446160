#include "MPEGEncoder/video/VideoPipeline.h"

#include <chrono>
#include <ctime>
#include <exception>

#include "MPEGEncoder/MPEGEncoderErrors.h"

namespace larkeen {

double ThreadCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TMPEGVideoPipeline::TMPEGVideoPipeline(int32_t analysisThreads, bool encodeThread, TStage analyse,
                                       TStage code, std::function<void()> progress,
                                       TMPEGVideoPipelineTimes* times)
    : analysisThreads_(std::max<int32_t>(0, analysisThreads)), encodeThread_(encodeThread),
      analyse_(std::move(analyse)), code_(std::move(code)), progress_(std::move(progress)), times_(times) {
    try {
        for (int32_t i = 0; i < analysisThreads_; ++i) threads_.emplace_back([this] { AnalysisWorker(); });
        if (encodeThread_) threads_.emplace_back([this] { EncodeWorker(); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_) t.join();
        throw;
    }
}

TMPEGVideoPipeline::~TMPEGVideoPipeline() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
}

void TMPEGVideoPipeline::ThrowIfFailed() {
    if (failed_) throw EMPEGVideoEncoderError(error_);
}

void TMPEGVideoPipeline::WaitWithProgress(std::unique_lock<std::mutex>& lock,
                                          const std::function<bool()>& ready) {
    const TClock::time_point start = TClock::now();
    struct TBook {
        TMPEGVideoPipelineTimes* Times;
        TClock::time_point Start;
        std::unique_lock<std::mutex>& Lock;
        // Booked under the lock (a throwing progress handler leaves it open).
        ~TBook() {
            if (!Times) return;
            if (!Lock.owns_lock()) Lock.lock();
            Times->CallerWait += std::chrono::duration<double>(TClock::now() - Start).count();
        }
    } book{times_, start, lock};
    for (;;) {
        ThrowIfFailed();
        if (ready()) return;
        const int64_t finished = finished_;
        const bool woke = changed_.wait_for(lock, std::chrono::milliseconds(1000),
                                            [&] { return failed_ || ready() || finished_ != finished; });
        ThrowIfFailed();
        if (!woke || finished_ != finished) {
            // The callback may take its time; workers go on meanwhile.
            lock.unlock();
            if (progress_) progress_();
            lock.lock();
        }
    }
}

void TMPEGVideoPipeline::Timed(bool coding, TJob& job) {
    if (!times_) {
        (coding ? code_ : analyse_)(job.Segment);
        return;
    }
    const double cpu0 = ThreadCPUSeconds();
    const TClock::time_point wall0 = TClock::now();
    (coding ? code_ : analyse_)(job.Segment);
    const double cpu = ThreadCPUSeconds() - cpu0;
    const TClock::time_point wall1 = TClock::now();
    const auto seconds = [](TClock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::lock_guard<std::mutex> guard(lock_);
    if (!coding) {
        times_->AnalyseCPU += cpu;
        times_->AnalyseWall += seconds(wall1 - wall0);
        job.Analysed = wall1;
        return;
    }
    times_->CodeCPU += cpu;
    times_->CodeWall += seconds(wall1 - wall0);
    times_->TurnWait += seconds(wall0 - job.Analysed);
    if (lastCodeEnd_) times_->CoderIdle += seconds(wall0 - *lastCodeEnd_);
    lastCodeEnd_ = wall1;
    ++times_->Segments;
}

bool TMPEGVideoPipeline::Run(bool coding, TJob& job) {
    std::string message;
    try {
        Timed(coding, job);
        return true;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown error in the video encoder thread";
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (!failed_) {
        failed_ = true;
        error_ = message;
    }
    changed_.notify_all();
    return false;
}

void TMPEGVideoPipeline::Submit(TMPEGVideoFrameInfoList segment) {
    std::unique_lock<std::mutex> lock(lock_);
    ThrowIfFailed();
    TJob job{std::move(segment), 0, {}};
    if (analysisThreads_ > 0) {
        WaitWithProgress(lock,
                         [&] { return busy_ + static_cast<int32_t>(queue_.size()) < analysisThreads_; });
        // The ticket is taken only now: a progress handler that throws while
        // we wait must not leave a gap in the coding order.
        job.Ticket = nextTicket_++;
        queue_.push_back(std::move(job));
        changed_.notify_all();
        return;
    }
    // No analysis threads: analyse here, then code here or on the encode thread.
    lock.unlock();
    Timed(false, job);
    if (!encodeThread_) {
        Timed(true, job);
        std::lock_guard<std::mutex> guard(lock_);
        ++nextToCode_;
        return;
    }
    lock.lock();
    WaitWithProgress(lock, [&] { return !encodeSlot_ && !encoding_; });
    encodeSlot_ = std::move(job);
    ++nextToCode_;
    changed_.notify_all();
}

void TMPEGVideoPipeline::Drain() {
    std::unique_lock<std::mutex> lock(lock_);
    WaitWithProgress(lock, [&] { return queue_.empty() && busy_ == 0 && !encodeSlot_ && !encoding_; });
}

void TMPEGVideoPipeline::Deliver(std::unique_lock<std::mutex>& lock, TJob& job) {
    changed_.wait(lock, [&] { return stop_ || failed_ || nextToCode_ == job.Ticket; });
    if (stop_ || failed_) return;
    if (encodeThread_) {
        changed_.wait(lock, [&] { return stop_ || failed_ || (!encodeSlot_ && !encoding_); });
        if (stop_ || failed_) return;
        encodeSlot_ = std::move(job);
    } else {
        // Only the holder of the turn codes, so the stage never runs twice at once.
        lock.unlock();
        const bool ok = Run(true, job);
        lock.lock();
        if (ok) ++finished_;
    }
    ++nextToCode_;
}

void TMPEGVideoPipeline::AnalysisWorker() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        TJob job = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        const bool skip = failed_;
        lock.unlock();
        const bool ok = !skip && Run(false, job);
        lock.lock();
        if (ok) Deliver(lock, job);
        // A job dropped after a failure releases its pictures here.
        job = TJob{};
        --busy_;
        changed_.notify_all();
    }
}

void TMPEGVideoPipeline::EncodeWorker() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || encodeSlot_.has_value(); });
        if (stop_) return;
        TJob job = std::move(*encodeSlot_);
        encodeSlot_.reset();
        encoding_ = true;
        const bool skip = failed_;
        lock.unlock();
        const bool ok = !skip && Run(true, job);
        job = TJob{};
        lock.lock();
        encoding_ = false;
        if (ok) ++finished_;
        changed_.notify_all();
    }
}

} // namespace larkeen
