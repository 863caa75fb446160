/*
 * Frames are produced on a worker thread and consumed by Read, in order from the start frame. Both
 * sides share one mutex and one condition variable. The thread waits until Read has asked for more
 * (produceSignal_, set at start) and the queue has room. It then produces a batch until the queue
 * is full, memory runs short or the last frame is queued. Bitmaps the caller hands back through
 * Read are kept in freeList_ and reused. An exception on the thread is stored and raised by Read
 * once the queue is empty. The destructor stops and joins the thread.
 */
#include "app/job/VideoThreadReader.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "app/job/DataReaderError.h"

namespace larkeen {

namespace {

[[noreturn]] void CannotReadVideo() {
    throw EMPEGEncodeJobDataReaderError("Cannot read video");
}

} // namespace

// Negative sizes count as 0. For 720×480 the area is 345600. RGB gives 1036800 bytes, chroma
// format 2 gives 691200 (two half-area planes, rounded up), 3 gives 1036800 and any other value
// gives 518400 (two quarter-area planes).
int64_t TVideoThreadReader::FrameSizeEstimate(int32_t width, int32_t height, bool yuv, int32_t chromaFormat) {
    const int64_t area = int64_t{std::max(width, 0)} * std::max(height, 0);
    if (!yuv) return area * 3;
    switch (chromaFormat) {
    case 2:
        return area + 2 * ((area + 1) / 2);
    case 3:
        return 3 * area;
    default:
        return area + 2 * (area / 4);
    }
}

// Never below 1, so at least one frame is always queued; e.g. a budget of 10000000 with
// 1036800-byte frames gives 9.
int64_t TVideoThreadReader::QueueCapacity(int64_t budgetBytes, int64_t frameBytes) {
    if (frameBytes <= 0) return 1;
    return std::max<int64_t>(budgetBytes / frameBytes, 1);
}

// MemAvailable is given in KiB; 13 is the length of the "MemAvailable:" prefix that substr skips.
// Returns 0 when neither source answers, which makes MemoryAllows refuse every frame after the
// first.
int64_t TVideoThreadReader::AvailablePhysicalMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        std::istringstream fields(line.substr(13));
        int64_t kib = 0;
        if (fields >> kib) return kib * 1024;
    }
    // Older kernels: free pages only.
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) return int64_t{pages} * pageSize;
    return 0;
}

TVideoThreadReader::TVideoThreadReader(TVideoThreadProduce produce, TVideoThreadConvert convert,
                                       const TVideoThreadSetup& setup)
    : produce_(std::move(produce)), convert_(std::move(convert)), setup_(setup),
      capacity_(QueueCapacity(setup.BudgetBytes, setup.FrameBytes)),
      nextIn_(std::max<int64_t>(setup.StartFrame, 0)), nextOut_(nextIn_) {
    // Started in the body, after every member including thread_ is initialised, because Run reads
    // the queue state at once.
    thread_ = std::thread([this] { Run(); });
}

// Run sees stop_ at its wait or after the produce_ call in progress, whose frame is then dropped;
// join waits for that call to end.
TVideoThreadReader::~TVideoThreadReader() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
        ended_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int64_t TVideoThreadReader::Queued() const {
    std::lock_guard guard(lock_);
    return static_cast<int64_t>(queue_.size());
}

// With an empty queue the answer is always yes, so the reader cannot stall for memory. Otherwise
// two frames' worth must fit in the available memory minus kMemoryReserve.
bool TVideoThreadReader::MemoryAllows() const {
    if (!setup_.MemoryCheck || queue_.empty()) return true;
    return 2 * setup_.FrameBytes < AvailablePhysicalMemory() - kMemoryReserve;
}

void TVideoThreadReader::Run() {
    try {
        std::unique_lock lk(lock_);
        for (;;) {
            // After a batch ends, the thread sleeps until a Read signals and the queue is below
            // capacity. This includes the case where memory, not capacity, ended the batch.
            changed_.wait(lk, [this] {
                return stop_ || (produceSignal_ && static_cast<int64_t>(queue_.size()) < capacity_);
            });
            if (stop_) return;
            produceSignal_ = false;
            while (nextIn_ < setup_.FrameCount) {
                TItem item;
                item.FrameNumber = nextIn_;
                if (!freeList_.empty()) {
                    item.Bitmap = std::move(freeList_.back());
                    freeList_.pop_back();
                }
                // The lock is released while the frame is made so Read can take queued frames
                // meanwhile; stop_ is therefore checked again after relocking.
                lk.unlock();
                produce_(item.FrameNumber, item.Bitmap, item.Info);
                if (convert_) {
                    item.Picture = convert_(item.Bitmap);
                    // A converted item keeps only the picture, so the queue does not also hold the
                    // RGB frame.
                    item.Bitmap.Reset();
                }
                lk.lock();
                if (stop_) return;
                queue_.push_back(std::move(item));
                ++nextIn_;
                changed_.notify_all();
                if (!MemoryAllows() || static_cast<int64_t>(queue_.size()) >= capacity_) break;
            }
        }
    } catch (...) {
        {
            std::lock_guard guard(lock_);
            error_ = std::current_exception();
            ended_ = true;
        }
        changed_.notify_all();
    }
}

TDIB& TVideoThreadReader::Read(int64_t n, TDIB* bitmap, TMPEGVideoEncoder_YUVImage& picture, std::any& info) {
    if (n != nextOut_ || n < 0 || n >= setup_.FrameCount) CannotReadVideo();
    std::unique_lock lk(lock_);
    changed_.wait(lk, [this] { return !queue_.empty() || ended_; });
    if (queue_.empty()) {
        if (error_) std::rethrow_exception(error_);
        CannotReadVideo();
    }
    TItem item = std::move(queue_.front());
    queue_.pop_front();
    TDIB& target = bitmap ? *bitmap : own_;
    picture = std::move(item.Picture);
    if (!picture) {
        // The caller's previous picture becomes the next frame's bitmap.
        std::swap(target, item.Bitmap);
        if (!item.Bitmap.IsEmpty() && MemoryAllows()) freeList_.push_back(std::move(item.Bitmap));
    }
    info = std::move(item.Info);
    ++nextOut_;
    // Each Read re-arms the thread, which then refills the queue up to capacity.
    produceSignal_ = true;
    lk.unlock();
    changed_.notify_all();
    return target;
}

} // namespace larkeen
