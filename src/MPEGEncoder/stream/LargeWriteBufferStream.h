// Collects small sequential writes into large ones (a multiplexer writes one
// 2 KiB pack at a time). Reads, seeks and size queries write the collected
// bytes out first, so the stream behaves like the one it wraps.
#pragma once

#include <cstdint>
#include <memory>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

class TLargeWriteBufferStream : public TLargeRandomStream {
public:
    static constexpr int32_t kBufferSize = 1 << 20;

    // The inner stream is borrowed and must outlive this one.
    explicit TLargeWriteBufferStream(TLargeStream& inner);
    // Writes what is left; an error there is lost, so callers call Flush.
    ~TLargeWriteBufferStream() override;
    TLargeWriteBufferStream(const TLargeWriteBufferStream&) = delete;
    TLargeWriteBufferStream& operator=(const TLargeWriteBufferStream&) = delete;

    int32_t Read(void* buffer, int32_t count) override;
    // Fewer bytes than asked when writing collected bytes out failed.
    int32_t Write(const void* buffer, int32_t count) override;
    std::string WriteFailureReason() const override { return inner_.WriteFailureReason(); }
    std::string WriteTargetName() const override { return inner_.WriteTargetName(); }
    int64_t Seek(uint16_t origin, int64_t offset) override;
    int64_t GetSize() override;

    // Writes the collected bytes out; EWriteError when the inner stream
    // takes fewer, now or at any earlier write.
    void Flush();

private:
    bool WriteOut();

    TLargeStream& inner_;
    std::unique_ptr<uint8_t[]> buffer_;
    int32_t used_ = 0;
    bool failed_ = false;
};

} // namespace larkeen
