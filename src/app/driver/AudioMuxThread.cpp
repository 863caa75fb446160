/*
 * Runs posted work on one worker thread fed by a bounded first-in first-out queue, and provides a
 * stream that gathers written bytes into blocks posted as that work. Post and Loop share lock_ and
 * changed_. Producers wait in Post while the queue is full, and Loop runs one item at a time
 * outside the lock. A thrown exception is stored, the queue is cleared and the thread ends. Finish
 * and Abort set flags and join. TQueuedWriteStream writes straight to its target after
 * FinishThread.
 */
#include "app/driver/AudioMuxThread.h"

#include <utility>

namespace larkeen {

// thread_ is declared last, so every other member is built before Loop starts reading them.
TAudioMuxThread::TAudioMuxThread() : thread_([this] { Loop(); }) {}

TAudioMuxThread::~TAudioMuxThread() {
    Abort();
}

void TAudioMuxThread::Post(std::function<void()> work, int64_t bytes) {
    std::unique_lock lock(lock_);
    // A piece larger than the whole bound still goes, into an empty queue.
    changed_.wait(lock, [&] {
        // For example, with 7 MB queued a 2 MB post waits, since 9 MB exceeds the 8 MB bound. Into
        // an empty queue a 20 MB post goes at once.
        return aborted_ || failure_ || stop_ ||
               (queue_.size() < kMaxQueuedWork &&
                (queue_.empty() || queuedBytes_ + bytes <= kMaxQueuedBytes));
    });
    if (aborted_ || failure_ || stop_) return;
    queue_.push_back(TWork{std::move(work), bytes});
    queuedBytes_ += bytes;
    // Producers and the worker wait on the same condition variable, so notify_all wakes both kinds
    // of waiter.
    changed_.notify_all();
}

void TAudioMuxThread::ThrowIfFailed() {
    std::exception_ptr failure;
    {
        std::lock_guard lock(lock_);
        failure = failure_;
    }
    // failure_ is never reset, so every later call raises the same failure again.
    if (failure) std::rethrow_exception(failure);
}

void TAudioMuxThread::Finish() {
    {
        std::lock_guard lock(lock_);
        stop_ = true;
        changed_.notify_all();
    }
    // The joinable check makes a later Finish or Abort after the first join return without
    // waiting.
    if (thread_.joinable()) thread_.join();
    ThrowIfFailed();
}

void TAudioMuxThread::Abort() {
    {
        std::lock_guard lock(lock_);
        aborted_ = true;
        stop_ = true;
        queue_.clear();
        queuedBytes_ = 0;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void TAudioMuxThread::Loop() {
    for (;;) {
        TWork work;
        {
            std::unique_lock lock(lock_);
            changed_.wait(lock, [&] { return aborted_ || !queue_.empty() || stop_; });
            // On a plain stop the worker leaves only once the queue is empty, so Finish lets
            // posted work drain; an abort leaves at once.
            if (aborted_ || queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            // The work runs without the lock, so Post can queue more while it runs.
            work.Run();
        } catch (...) {
            std::lock_guard lock(lock_);
            failure_ = std::current_exception();
            queue_.clear();
            queuedBytes_ = 0;
            changed_.notify_all();
            // The thread ends here, so failure_ only ever holds the first failure.
            return;
        }
        std::lock_guard lock(lock_);
        // The bytes are released after the work has run, not when it is popped, so the bound also
        // counts the item under way.
        queuedBytes_ -= work.Bytes;
        changed_.notify_all();
    }
}

// ---- TQueuedWriteStream ----

int32_t TQueuedWriteStream::Write(const void* buffer, int32_t count) {
    // A count of zero or less writes nothing and leaves the position unchanged.
    if (count <= 0) return 0;
    std::lock_guard lock(lock_);
    received_ += count;
    if (direct_) {
        target_.WriteBuffer(buffer, count);
        return count;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    pending_.insert(pending_.end(), bytes, bytes + count);
    // The whole pending buffer goes as one block once it reaches 64 KiB; a single 100 KB write
    // therefore posts one 100 KB block.
    if (pending_.size() >= kBlockBytes) PostPending();
    return count;
}

int64_t TQueuedWriteStream::Seek(uint16_t origin, int64_t) {
    // The offset is ignored: every accepted origin reports the count of bytes received so far.
    if (origin > soFromEnd) AbstractSeekOrigin();
    std::lock_guard lock(lock_);
    return received_;
}

void TQueuedWriteStream::Flush() {
    std::lock_guard lock(lock_);
    if (!direct_) PostPending();
}

void TQueuedWriteStream::FinishThread() {
    std::lock_guard lock(lock_);
    if (direct_) return;
    PostPending();
    // If Finish throws, direct_ stays false.
    thread_.Finish();
    direct_ = true;
}

void TQueuedWriteStream::PostPending() {
    if (pending_.empty()) return;
    // Wrapping the block in a shared_ptr keeps the lambda copyable, as std::function requires,
    // without copying the bytes.
    auto block = std::make_shared<std::vector<uint8_t>>(std::move(pending_));
    // A moved-from vector is valid but in an unspecified state, so it is cleared before reuse.
    pending_.clear();
    pending_.reserve(kBlockBytes);
    const auto size = static_cast<int64_t>(block->size());
    TLargeStream& target = target_;
    thread_.Post([&target, block] { target.WriteBuffer(block->data(), static_cast<int32_t>(block->size())); },
                 size);
}

} // namespace larkeen
