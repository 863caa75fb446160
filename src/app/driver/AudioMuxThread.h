// The sound's reading and encoding and every write into the multiplexer run
// on a thread of their own during an encode, so the thread that codes the
// video waits for them only when the queue between them is full. The work
// runs strictly in the order it was posted: the multiplexer receives the same
// bytes in the same order as when the driver does the work itself between
// frames, and the output is the same.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

class TAudioMuxThread {
public:
    // Bounds of the queue: the producer waits while either is reached.
    static constexpr int64_t kMaxQueuedBytes = int64_t{8} << 20;
    static constexpr size_t kMaxQueuedWork = 64;

    TAudioMuxThread();
    // Abort(): the thread never outlives its owner.
    ~TAudioMuxThread();
    TAudioMuxThread(const TAudioMuxThread&) = delete;
    TAudioMuxThread& operator=(const TAudioMuxThread&) = delete;

    // Queues work of about `bytes` bytes (any thread), waiting while the queue
    // is full. After a failure or an abort the work is dropped: the failure
    // reaches the driver through ThrowIfFailed or Finish.
    void Post(std::function<void()> work, int64_t bytes);
    // Raises the first failure of the thread's work, as it was raised there.
    void ThrowIfFailed();
    // Waits until everything posted has run and ends the thread; then raises
    // the first failure, if any.
    void Finish();
    // Drops the queued work and ends the thread after the work under way.
    // Never throws.
    void Abort();

private:
    struct TWork {
        std::function<void()> Run;
        int64_t Bytes = 0;
    };
    void Loop();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<TWork> queue_;
    int64_t queuedBytes_ = 0;
    bool stop_ = false;    // no more work: end once the queue is empty
    bool aborted_ = false; // drop everything
    std::exception_ptr failure_;
    std::thread thread_;
};

// The stream an elementary encoder writes into when its output is passed on
// to the multiplexer by the thread: bytes are gathered into blocks and each
// block is written into the real stream (a packetizer or the output file) as
// queued work. Writes may come from any one thread at a time (the driver's or
// the video encoder's coding thread); the position reports the bytes received.
class TQueuedWriteStream : public TLargeStream {
public:
    // Bytes gathered before they go to the thread as one piece of work.
    static constexpr size_t kBlockBytes = 64 * 1024;

    // Neither is owned; both must outlive the stream's use.
    TQueuedWriteStream(TLargeStream& target, TAudioMuxThread& thread) : target_(target), thread_(thread) {}

    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(uint16_t origin, int64_t offset) override;
    std::string WriteFailureReason() const override { return target_.WriteFailureReason(); }
    std::string WriteTargetName() const override { return target_.WriteTargetName(); }

    // Queues the bytes gathered so far.
    void Flush();
    // Queues the bytes gathered so far, finishes the thread (raising its
    // failure) and from then on writes straight into the target on the
    // writer's thread. Writers wait meanwhile, so no byte overtakes another.
    void FinishThread();

private:
    void PostPending();

    TLargeStream& target_;
    TAudioMuxThread& thread_;
    std::mutex lock_;
    std::vector<uint8_t> pending_;
    int64_t received_ = 0;
    bool direct_ = false;
};

} // namespace larkeen
