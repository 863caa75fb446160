// Locks, events and tick counts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace larkeen {

// A recursive lock, as the objects that guard themselves may re-enter.
class TCriticalSection {
public:
    void Enter() { m_.lock(); }
    void Leave() { m_.unlock(); }
    bool TryEnter() { return m_.try_lock(); }
    // BasicLockable, for std::lock_guard / std::unique_lock.
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }

private:
    std::recursive_mutex m_;
};

// A manual- or auto-reset event.
class TEvent {
public:
    explicit TEvent(bool manualReset = true, bool initialState = false)
        : manual_(manualReset), signalled_(initialState) {}
    void SetEvent();
    void ResetEvent();
    // Waits up to timeoutMs (negative: forever); true when signalled.
    bool WaitFor(int64_t timeoutMs = -1);

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool manual_;
    bool signalled_;
};

// Milliseconds since an arbitrary start; wraps like the 32-bit tick count.
uint32_t GetTickCount();
uint64_t GetTickCount64();

}  // namespace larkeen
