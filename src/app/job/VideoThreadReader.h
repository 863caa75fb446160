// TVideoThreadReader: prepares output frames ahead of the encoder on a thread
// of its own, in order from a start frame, into a queue whose length follows
// a memory budget. Frames meant for an MPEG video encoder are converted into
// its YUV picture on the thread, so the encoder thread only codes.
#pragma once

#include <any>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "MPEGEncoder/YUVImage.h"
#include "filter/reader/Bitmap24.h"

namespace larkeen {

// Fills bitmap with output frame n and info with whatever travels with it.
// Runs on the thread; it takes the locks it needs itself.
using TVideoThreadProduce = std::function<void(int64_t n, TDIB& bitmap, std::any& info)>;
// Turns a prepared bitmap into the encoder's picture; runs on the thread
// without any of the producer's locks.
using TVideoThreadConvert = std::function<TMPEGVideoEncoder_YUVImage(const TDIB& bitmap)>;

struct TVideoThreadSetup {
    int64_t FrameBytes = 0;  // size estimate of one queued frame
    int64_t BudgetBytes = 0; // for the whole queue
    bool MemoryCheck = false;
    int64_t StartFrame = 0;
    int64_t FrameCount = 0; // frames 0..FrameCount-1 exist
};

class TVideoThreadReader {
public:
    // Below this much free physical memory the queue stops growing.
    static constexpr int64_t kMemoryReserve = 5242880;

    // Starts the thread, which prepares frames at once. convert may be empty.
    TVideoThreadReader(TVideoThreadProduce produce, TVideoThreadConvert convert,
                       const TVideoThreadSetup& setup);
    // Stops the thread and waits for it; queued frames are dropped.
    ~TVideoThreadReader();
    TVideoThreadReader(const TVideoThreadReader&) = delete;
    TVideoThreadReader& operator=(const TVideoThreadReader&) = delete;

    // Frame n, which must be the next one in order and below the frame count,
    // else EMPEGEncodeJobDataReaderError "Cannot read video". With bitmap the
    // frame lands there, else in a bitmap of the reader's (returned either
    // way); converted frames come as picture with the bitmap left alone. An
    // error on the thread is raised here once the frames before it are taken.
    TDIB& Read(int64_t n, TDIB* bitmap, TMPEGVideoEncoder_YUVImage& picture, std::any& info);

    int64_t NextFrame() const { return nextOut_; }
    int64_t Capacity() const { return capacity_; }
    // Frames waiting in the queue now.
    int64_t Queued() const;

    // Bytes of one frame: 24-bit RGB, or the planar picture of chroma format
    // 1, 2 or 3 when frames are converted for an encoder.
    static int64_t FrameSizeEstimate(int32_t width, int32_t height, bool yuv, int32_t chromaFormat);
    static int64_t QueueCapacity(int64_t budgetBytes, int64_t frameBytes);
    // Physical memory the system can hand out without swapping, in bytes.
    static int64_t AvailablePhysicalMemory();

private:
    struct TItem {
        int64_t FrameNumber = 0;
        TDIB Bitmap;
        TMPEGVideoEncoder_YUVImage Picture;
        std::any Info;
    };

    void Run();
    // Caller holds lock_.
    bool MemoryAllows() const;

    TVideoThreadProduce produce_;
    TVideoThreadConvert convert_;
    TVideoThreadSetup setup_;
    int64_t capacity_ = 1;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<TItem> queue_;
    std::vector<TDIB> freeList_;
    bool stop_ = false;
    bool produceSignal_ = true;
    bool ended_ = false;
    std::exception_ptr error_;
    int64_t nextIn_ = 0;
    int64_t nextOut_ = 0;
    TDIB own_; // the frame handed out when the caller gives no bitmap
    std::thread thread_;
};

} // namespace larkeen
