// A pass-through stream that counts the calls and bytes reaching the stream below.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen::test {

class TCountingStream : public TLargeRandomStream {
public:
    explicit TCountingStream(TLargeStream& inner) : inner_(inner) {}

    int32_t Read(void* buffer, int32_t count) override {
        int32_t n = inner_.Read(buffer, count);
        ++reads;
        bytesRead += n;
        return n;
    }
    int32_t Write(const void* buffer, int32_t count) override {
        int64_t at = inner_.GetPosition();
        int32_t n = inner_.Write(buffer, count);
        writes.emplace_back(at, n);
        return n;
    }
    int64_t Seek(uint16_t origin, int64_t offset) override { return inner_.Seek(origin, offset); }
    int64_t GetSize() override { return inner_.GetSize(); }

    int reads = 0;
    int64_t bytesRead = 0;
    std::vector<std::pair<int64_t, int32_t>> writes; // position, bytes

private:
    TLargeStream& inner_;
};

} // namespace larkeen::test
