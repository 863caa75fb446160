/*
 * Scans a borrowed stream for 00 00 01 prefixes through one buffer that can grow. Next resumes
 * past the current code; when the buffer holds none, it keeps its last three bytes and calls
 * Refill. Bytes refills, keeping the current code at the front, until enough bytes follow it.
 * Refill shifts every buffer index (scan_, code_at_) when it drops bytes, so both callers can hold
 * indices across it.
 */
#include "tools/StartCodeScanner.h"

#include <algorithm>
#include <cstring>

#include "MPEGEncoder/dsp/StartCodeSearch.h"

namespace larkeen {

TMPEGStartCodeScanner::TMPEGStartCodeScanner(TLargeStream& stream)
    : stream_(stream), buffer_(new uint8_t[kBlockSize]), capacity_(kBlockSize) {}

bool TMPEGStartCodeScanner::Refill(int32_t keep) {
    if (eof_) return false;
    keep = std::clamp(keep, 0, end_);
    const int32_t kept = end_ - keep;
    if (keep > 0) {
        std::memmove(buffer_.get(), buffer_.get() + keep, static_cast<size_t>(kept));
        bufferStart_ += keep;
        scan_ -= keep;
        if (code_at_ >= 0) code_at_ -= keep;
        end_ = kept;
    }
    // Reached only when the kept bytes fill the whole buffer, as when Bytes wants more than a
    // block after a code at index 0. The capacity then doubles.
    if (end_ == capacity_) {
        // A header wanted from the buffer's very start: only for tiny blocks.
        std::unique_ptr<uint8_t[]> grown(new uint8_t[static_cast<size_t>(capacity_) * 2]);
        std::memcpy(grown.get(), buffer_.get(), static_cast<size_t>(end_));
        buffer_ = std::move(grown);
        capacity_ *= 2;
    }
    const int32_t got = stream_.Read(buffer_.get() + end_, capacity_ - end_);
    // Once the stream gives nothing, eof_ makes every later Refill fail at once.
    if (got <= 0) {
        eof_ = true;
        return false;
    }
    end_ += got;
    return true;
}

bool TMPEGStartCodeScanner::Next() {
    // Moves four bytes past the current code, so the same code is not found again.
    if (!first_ && code_at_ >= 0) scan_ = std::max(scan_, code_at_ + 4);
    for (;;) {
        // A code needs 4 bytes: one starting at `at` needs at + 3 < end_.
        const uint8_t* base = buffer_.get();
        const int32_t from = std::max(scan_, 0);
        const int32_t to = end_ - 3;
        if (from < to) {
            const uint8_t* hit = FindStartCodePrefix(base + from, base + to);
            if (hit != base + to) {
                const int32_t at = static_cast<int32_t>(hit - base);
                if (first_) {
                    leading_ = bufferStart_ + at;
                    for (int32_t j = from; j < at && leadingZero_; ++j) leadingZero_ = base[j] == 0;
                    first_ = false;
                }
                code_at_ = at;
                codePosition_ = bufferStart_ + at;
                code_ = base[at + 3];
                scan_ = at;
                return true;
            }
        }
        // No code in the buffer: keep the last bytes, which may start one.
        const int32_t keepFrom = std::max(0, end_ - 3);
        if (first_) {
            for (int32_t j = std::max(scan_, 0); j < keepFrom && leadingZero_; ++j)
                leadingZero_ = base[j] == 0;
        }
        scan_ = keepFrom;
        code_at_ = -1;
        if (!Refill(keepFrom)) {
            // With no code at all, the whole data counts as leading bytes.
            if (first_) {
                leading_ = bufferStart_ + end_;
                for (int32_t j = std::max(scan_, 0); j < end_ && leadingZero_; ++j)
                    leadingZero_ = buffer_[j] == 0;
            }
            codePosition_ = bufferStart_ + end_;
            return false;
        }
    }
}

int32_t TMPEGStartCodeScanner::Bytes(int32_t want, const uint8_t*& data) {
    if (code_at_ < 0) {
        data = buffer_.get() + end_;
        return 0;
    }
    // Each Refill moves the code to index 0, so the loop stops when want bytes follow it or the
    // stream ends.
    while (end_ - code_at_ < want && !eof_) {
        if (!Refill(code_at_)) break;
    }
    data = buffer_.get() + code_at_;
    return std::min(want, end_ - code_at_);
}

} // namespace larkeen
