#include "MPEGEncoder/video/VideoPipeline.h"

#include <chrono>
#include <ctime>
#include <exception>

#include "MPEGEncoder/MPEGEncoderErrors.h"

namespace larkeen {

namespace {

// Segments in flight beyond one per analysis worker: an analysed segment
// waits while another is coded, so the worker that analysed it goes on with
// the next. More buys nothing (the caller's intake keeps up) and costs a
// segment's pictures in memory each.
constexpr int32_t ExtraSegmentsInFlight = 1;

} // namespace

double ThreadCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TMPEGVideoPipeline::TMPEGVideoPipeline(int32_t analysisThreads, bool encodeThread, TStage analyse,
                                       TStage code, std::function<void()> progress,
                                       TMPEGVideoPipelineTimes* times)
    : analysisThreads_(std::max<int32_t>(0, analysisThreads)), encodeThread_(encodeThread),
      maxInFlight_(analysisThreads_ + ExtraSegmentsInFlight), analyse_(std::move(analyse)),
      code_(std::move(code)), progress_(std::move(progress)), times_(times) {
    if (times_) callerCPU_ = ThreadCPUSeconds();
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
        job.Times.Analyse = cpu;
        return;
    }
    job.Times.Code = cpu;
    times_->Trace.push_back(job.Times);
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

int32_t TMPEGVideoPipeline::InFlight() const {
    return static_cast<int32_t>(queue_.size() + analysed_.size()) + analysing_ + (coding_ ? 1 : 0);
}

bool TMPEGVideoPipeline::CanCode() const {
    return !failed_ && !coding_ && !analysed_.empty() && analysed_.begin()->first == nextToCode_;
}

void TMPEGVideoPipeline::Submit(TMPEGVideoFrameInfoList segment) {
    // The stages this thread runs count as theirs, not as intake.
    struct TResume {
        TMPEGVideoPipeline& Pipeline;
        ~TResume() {
            if (Pipeline.times_) Pipeline.callerCPU_ = ThreadCPUSeconds();
        }
    } resume{*this};
    std::unique_lock<std::mutex> lock(lock_);
    ThrowIfFailed();
    TJob job{std::move(segment), 0, {}, {}};
    if (times_) {
        // What the caller spent on this segment's pictures since it handed over the last one.
        const double now = ThreadCPUSeconds();
        job.Times.Intake = now - callerCPU_;
        callerCPU_ = now;
    }
    if (analysisThreads_ > 0) {
        WaitWithProgress(lock, [&] { return InFlight() < maxInFlight_; });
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
        return;
    }
    lock.lock();
    WaitWithProgress(lock, [&] { return InFlight() < maxInFlight_; });
    job.Ticket = nextTicket_++;
    analysed_.emplace(job.Ticket, std::move(job));
    changed_.notify_all();
}

void TMPEGVideoPipeline::Drain() {
    std::unique_lock<std::mutex> lock(lock_);
    WaitWithProgress(lock, [&] { return InFlight() == 0; });
}

void TMPEGVideoPipeline::CodeInOrder(std::unique_lock<std::mutex>& lock) {
    coding_ = true;
    while (!stop_ && !failed_ && !analysed_.empty() && analysed_.begin()->first == nextToCode_) {
        TJob job = std::move(analysed_.begin()->second);
        analysed_.erase(analysed_.begin());
        lock.unlock();
        const bool ok = Run(true, job);
        job = TJob{}; // its pictures go outside the lock
        lock.lock();
        if (!ok) break;
        ++nextToCode_;
        ++finished_;
        changed_.notify_all();
    }
    coding_ = false;
    changed_.notify_all();
}

void TMPEGVideoPipeline::AnalysisWorker() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || !queue_.empty() || (!encodeThread_ && CanCode()); });
        if (stop_) return;
        // Coding first: it is the one stage that cannot spread over workers.
        if (!encodeThread_ && CanCode()) {
            CodeInOrder(lock);
            continue;
        }
        TJob job = std::move(queue_.front());
        queue_.pop_front();
        ++analysing_;
        const bool skip = failed_;
        lock.unlock();
        const bool ok = !skip && Run(false, job);
        if (!ok) job = TJob{}; // a job dropped after a failure releases its pictures here
        lock.lock();
        --analysing_;
        if (ok) analysed_.emplace(job.Ticket, std::move(job));
        changed_.notify_all();
    }
}

void TMPEGVideoPipeline::EncodeWorker() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || CanCode(); });
        if (stop_) return;
        CodeInOrder(lock);
    }
}

} // namespace larkeen
