// A forward byte reader with a 256 KiB buffer over a large stream, for the
// header parsing of the demultiplexer: many tiny reads and skips, a start-code
// search, and repositioning.
#pragma once

#include <cstdint>
#include <memory>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

class TMPEGByteReader {
public:
    static constexpr int32_t kBufferSize = 256 * 1024;

    // Reads from the stream's position 0 on. The stream is borrowed.
    explicit TMPEGByteReader(TLargeStream& stream);
    TMPEGByteReader(const TMPEGByteReader&) = delete;
    TMPEGByteReader& operator=(const TMPEGByteReader&) = delete;

    int64_t Position() const { return bufferStart_ + index_; }
    // Continues at an absolute position of the stream.
    void Seek(int64_t position);
    // Bytes read; fewer than count only at the end of the data.
    int32_t Read(uint8_t* buffer, int32_t count);
    bool ReadByte(uint8_t& byte);
    // Skips count bytes; false when the data is known to end first.
    bool Skip(int64_t count);
    // Moves just past the next 00 00 01 xx and gives xx; false at the end.
    bool NextStartCode(uint8_t& code);

private:
    bool Fill();

    TLargeStream& stream_;
    std::unique_ptr<uint8_t[]> buffer_;
    int32_t index_ = 0;
    int32_t length_ = 0;
    int64_t bufferStart_ = 0;
};

} // namespace larkeen
