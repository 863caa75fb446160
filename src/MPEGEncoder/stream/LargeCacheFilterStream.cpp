#include "MPEGEncoder/stream/LargeCacheFilterStream.h"

#include <algorithm>
#include <cstring>

namespace larkeen {

TLargeCasheFilterStream::TLargeCasheFilterStream(TLargeStream& inner)
    : inner_(inner), window_(new uint8_t[kWindowSize]), knownSize_(std::max<int64_t>(inner.GetSize(), 0)) {}

TLargeCasheFilterStream::~TLargeCasheFilterStream() {
    try {
        WriteBack();
    } catch (...) {
        // Destructors must not throw; Flush reports this case.
    }
}

void TLargeCasheFilterStream::WriteBack() {
    bool dirty = dirty_;
    int64_t start = windowStart_;
    int32_t length = validLength_;
    // The window is emptied whether or not the write succeeds.
    dirty_ = false;
    index_ = 0;
    validLength_ = 0;
    if (!dirty) return;
    windowStart_ = nextInnerPosition_ = start + length;
    if (inner_.Seek(soFromBeginning, start) != start) throw EWriteError("Error writing to stream");
    inner_.WriteBuffer(window_.get(), length);
    // Appended bytes grow the size; so do bytes patched past the old end
    // after a seek back into an appended window.
    knownSize_ = std::max(knownSize_, start + length);
}

void TLargeCasheFilterStream::Fill() {
    WriteBack();
    if (append_) return;
    int32_t n = 0;
    if (inner_.Seek(soFromBeginning, nextInnerPosition_) == nextInnerPosition_)
        n = std::max(inner_.Read(window_.get(), kWindowSize), 0);
    windowStart_ = nextInnerPosition_;
    nextInnerPosition_ += n;
    validLength_ = n;
    index_ = 0;
    if (n == 0) append_ = true;
}

void TLargeCasheFilterStream::Flush() {
    if (!dirty_) return;
    WriteBackAndResume(position_);
    // Go on from where the caller stands, not from the old window end.
    windowStart_ = nextInnerPosition_ = position_;
}

void TLargeCasheFilterStream::WriteBackAndResume(int64_t fallback) {
    try {
        WriteBack();
    } catch (...) {
        // The window is lost; reading goes on from the inner stream.
        windowStart_ = nextInnerPosition_ = fallback;
        append_ = false;
        throw;
    }
}

int32_t TLargeCasheFilterStream::Read(void* buffer, int32_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        if (index_ >= validLength_) {
            Fill();
            if (append_) break;
        }
        int32_t n = std::min(count - done, validLength_ - index_);
        std::memcpy(out + done, window_.get() + index_, static_cast<size_t>(n));
        index_ += n;
        position_ += n;
        done += n;
    }
    return done;
}

int32_t TLargeCasheFilterStream::Write(const void* buffer, int32_t count) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        if (append_) {
            if (validLength_ == kWindowSize) WriteBack();
        } else if (index_ >= validLength_) {
            Fill();
        }
        int32_t n = std::min(count - done, kWindowSize - index_);
        std::memcpy(window_.get() + index_, in + done, static_cast<size_t>(n));
        dirty_ = true;
        index_ += n;
        position_ += n;
        done += n;
        // A window that ends short of 64 KiB ends at the inner data's end, so
        // bytes written past it extend the data rather than being dropped.
        if (append_ || index_ > validLength_) validLength_ = std::max(validLength_, index_);
    }
    return done;
}

int64_t TLargeCasheFilterStream::GetSize() {
    return std::max(knownSize_, WindowEnd());
}

int64_t TLargeCasheFilterStream::Seek(uint16_t origin, int64_t offset) {
    int64_t end = std::max(knownSize_, WindowEnd());
    int64_t base;
    switch (origin) {
    case soFromBeginning:
        base = 0;
        break;
    case soFromCurrent:
        base = position_;
        break;
    case soFromEnd:
        base = end;
        break;
    default:
        AbstractSeekOrigin();
    }
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : end;
    target = std::clamp<int64_t>(target, 0, end);
    if (target < windowStart_ || target >= WindowEnd()) {
        WriteBackAndResume(position_);
        windowStart_ = target;
        nextInnerPosition_ = target;
    } else {
        index_ = static_cast<int32_t>(target - windowStart_);
    }
    position_ = target;
    append_ = false;
    return target;
}

} // namespace larkeen
