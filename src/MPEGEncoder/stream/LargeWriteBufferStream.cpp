/*
 * Collects writes in a 1 MiB buffer and passes them on to the borrowed inner stream in one Write.
 * That happens when the buffer would overflow, before reads, seeks other than a position query,
 * size queries, on Flush and on destruction. A failed write-out sets failed_ for good, after which
 * WriteOut and Flush report failure.
 */
#include "MPEGEncoder/stream/LargeWriteBufferStream.h"

#include <cstring>

namespace larkeen {

TLargeWriteBufferStream::TLargeWriteBufferStream(TLargeStream& inner)
    : inner_(inner), buffer_(new uint8_t[kBufferSize]) {}

TLargeWriteBufferStream::~TLargeWriteBufferStream() {
    WriteOut();
}

bool TLargeWriteBufferStream::WriteOut() {
    // Once bytes were lost the stream stays failed: a later Flush with an
    // empty buffer must not report success.
    if (failed_) return false;
    if (used_ == 0) return true;
    const int32_t n = used_;
    // used_ is cleared before the write so that bytes of a failed write-out are never sent again.
    used_ = 0;
    if (inner_.Write(buffer_.get(), n) != n) failed_ = true;
    return !failed_;
}

void TLargeWriteBufferStream::Flush() {
    if (!WriteOut()) throw EWriteError(WriteErrorMessage(*this));
}

int32_t TLargeWriteBufferStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    if (used_ + count > kBufferSize && !WriteOut()) return 0;
    // Blocks of at least kBufferSize go straight to the inner stream. Any collected bytes were
    // written out just before, so the order of bytes is kept.
    if (count >= kBufferSize) {
        const int32_t done = inner_.Write(buffer, count);
        if (done != count) failed_ = true;
        return done;
    }
    std::memcpy(buffer_.get() + used_, buffer, static_cast<size_t>(count));
    used_ += count;
    return count;
}

int32_t TLargeWriteBufferStream::Read(void* buffer, int32_t count) {
    if (!WriteOut()) return 0;
    return inner_.Read(buffer, count);
}

int64_t TLargeWriteBufferStream::Seek(uint16_t origin, int64_t offset) {
    // Asking where the stream stands needs no writing out.
    if (origin == soFromCurrent && offset == 0) {
        const int64_t at = inner_.Seek(soFromCurrent, 0);
        // Example: with the inner stream at 1000 and 200 bytes collected, the position is 1200.
        return at < 0 ? at : at + used_;
    }
    if (!WriteOut()) return -1;
    return inner_.Seek(origin, offset);
}

int64_t TLargeWriteBufferStream::GetSize() {
    if (!WriteOut()) return -1;
    return inner_.GetSize();
}

} // namespace larkeen
