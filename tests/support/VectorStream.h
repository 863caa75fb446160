// A growable in-memory TLargeStream for tests that must not depend on the
// real stream kinds. It can hand out short reads and refuse writes on demand.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen::test {

// Reads, writes and seeks share one position into data_. Writes grow the vector, the knobs force
// short reads or failed writes, and the counters show how often the code under test called Read
// and Write.
class TVectorStream : public TLargeRandomStream {
public:
    TVectorStream() = default;
    explicit TVectorStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}

    int32_t Read(void* buffer, int32_t count) override {
        ++readCalls_;
        // A count of zero or less, or a position at the end, reads nothing and returns 0, which
        // callers see as end of stream.
        if (count <= 0 || position_ >= static_cast<int64_t>(data_.size())) return 0;
        int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data_.size()) - position_);
        // With a chunk limit, e.g. 3, a request for 10 bytes with 8 left returns only 3, to
        // exercise callers that must loop on short reads.
        if (maxChunk_ > 0) n = std::min<int64_t>(n, maxChunk_);
        std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
        position_ += n;
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void* buffer, int32_t count) override {
        ++writeCalls_;
        // A refused write is still counted but changes neither data nor position.
        if (count <= 0 || failWrites_) return 0;
        const size_t end = static_cast<size_t>(position_) + static_cast<size_t>(count);
        // Seek clamps to the size, so a write always starts at or before the end; bytes past the
        // end extend the vector, while the others overwrite.
        if (end > data_.size()) data_.resize(end);
        std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
        position_ += count;
        return count;
    }
    int64_t Seek(uint16_t origin, int64_t offset) override {
        int64_t target = 0;
        switch (origin) {
        case soFromBeginning:
            target = offset;
            break;
        case soFromCurrent:
            target = position_ + offset;
            break;
        case soFromEnd:
            target = static_cast<int64_t>(data_.size()) + offset;
            break;
        default:
            AbstractSeekOrigin();
        }
        // Targets are clamped to 0 … size; e.g. soFromEnd with +5 on 10 bytes returns 10, and a
        // negative target returns 0.
        position_ = std::clamp<int64_t>(target, 0, static_cast<int64_t>(data_.size()));
        return position_;
    }

    const std::vector<uint8_t>& Data() const { return data_; }
    // Reads return at most this many bytes (0: no limit).
    void SetMaxChunk(int32_t bytes) { maxChunk_ = bytes; }
    void SetFailWrites(bool fail) { failWrites_ = fail; }
    int ReadCalls() const { return readCalls_; }
    int WriteCalls() const { return writeCalls_; }

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
    int32_t maxChunk_ = 0;
    bool failWrites_ = false;
    int readCalls_ = 0;
    int writeCalls_ = 0;
};

} // namespace larkeen::test
