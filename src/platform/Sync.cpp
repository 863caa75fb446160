/*
 * An event built on a mutex, a condition variable and a flag, plus millisecond tick counts from
 * the steady clock.
 */
#include "platform/Sync.h"

namespace larkeen {

void TEvent::SetEvent() {
    {
        std::lock_guard<std::mutex> g(m_);
        signalled_ = true;
    }
    // A manual-reset event stays set, so every waiter may go. An auto-reset event is cleared by
    // the single waiter it releases.
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> g(m_);
    signalled_ = false;
}

bool TEvent::WaitFor(int64_t timeoutMs) {
    std::unique_lock<std::mutex> lk(m_);
    auto ready = [this] { return signalled_; };
    if (timeoutMs < 0)
        cv_.wait(lk, ready);
    else if (!cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    if (!manual_) signalled_ = false;
    return true;
}

uint64_t GetTickCount64() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Truncation to 32 bits wraps every 2^32 ms, about 49.7 days.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

}  // namespace larkeen
