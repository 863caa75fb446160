/*
 * Reads a borrowed stream through one buffer whose first byte is at the absolute position
 * bufferStart_. index_ is the read point in the buffer and length_ the bytes held. Seek inside the
 * held bytes only moves index_; otherwise it empties the buffer. Fill moves the window on past the
 * bytes held and reloads. NextStartCode finds each 01 byte with memchr and counts the zeros before
 * it, carrying up to two across fills.
 */
#include "MPEGEncoder/system/ByteReader.h"

#include <algorithm>
#include <cstring>

namespace larkeen {

TMPEGByteReader::TMPEGByteReader(TLargeStream& stream)
    : stream_(stream), buffer_(std::make_unique<uint8_t[]>(kBufferSize)) {}

void TMPEGByteReader::Seek(int64_t position) {
    if (position < 0) position = 0;
    // The end of the held bytes counts as inside: index_ becomes length_, and the next Fill loads
    // from exactly that position.
    if (position >= bufferStart_ && position <= bufferStart_ + length_) {
        index_ = static_cast<int32_t>(position - bufferStart_);
        return;
    }
    bufferStart_ = position;
    index_ = length_ = 0;
}

bool TMPEGByteReader::Fill() {
    bufferStart_ += length_;
    index_ = length_ = 0;
    // Seek every time: other readers may share the stream. A stream that
    // cannot get there reads as ended from there on.
    if (stream_.Seek(soFromBeginning, bufferStart_) != bufferStart_) return false;
    const int32_t n = stream_.Read(buffer_.get(), kBufferSize);
    if (n <= 0) return false;
    length_ = n;
    return true;
}

int32_t TMPEGByteReader::Read(uint8_t* buffer, int32_t count) {
    int32_t done = 0;
    while (done < count) {
        if (index_ >= length_ && !Fill()) break;
        const int32_t n = std::min(count - done, length_ - index_);
        std::memcpy(buffer + done, buffer_.get() + index_, static_cast<size_t>(n));
        index_ += n;
        done += n;
    }
    return done;
}

bool TMPEGByteReader::ReadByte(uint8_t& byte) {
    if (index_ >= length_ && !Fill()) return false;
    byte = buffer_[index_++];
    return true;
}

bool TMPEGByteReader::Skip(int64_t count) {
    if (count <= 0) return true;
    if (count <= length_ - index_) {
        index_ += static_cast<int32_t>(count);
        return true;
    }
    // Past the buffer: the next fill finds out whether the data goes on.
    Seek(Position() + count);
    if (index_ < length_) return true;
    // When nothing more can be read there, the skip still succeeds if the stream accepts a seek to
    // that position, so ending exactly at the target is not taken as short.
    return Fill() || stream_.Seek(soFromBeginning, bufferStart_) == bufferStart_;
}

bool TMPEGByteReader::NextStartCode(uint8_t& code) {
    int32_t zeros = 0; // zero bytes just before index_
    for (;;) {
        if (index_ >= length_ && !Fill()) return false;
        const uint8_t* base = buffer_.get();
        const auto* one =
            static_cast<const uint8_t*>(std::memchr(base + index_, 1, static_cast<size_t>(length_ - index_)));
        if (!one) {
            int32_t run = 0;
            for (int32_t k = length_ - 1; k >= index_ && base[k] == 0 && run < 2; --k) ++run;
            // zeros carries the run ending this buffer. If the whole unread rest was zeros it adds
            // to the earlier run, otherwise the count starts anew; it is capped at 2.
            zeros = run == length_ - index_ ? std::min(2, zeros + run) : run;
            index_ = length_;
            continue;
        }
        const int32_t at = static_cast<int32_t>(one - base);
        int32_t run = 0;
        for (int32_t k = at - 1; k >= index_ && base[k] == 0 && run < 2; --k) ++run;
        // Example: zeros is 1 from the previous buffer and the 01 follows one 00 at index_, giving
        // total 2, a start code split across fills.
        const int32_t total = run == at - index_ ? run + zeros : run;
        index_ = at + 1;
        zeros = 0;
        if (total >= 2) return ReadByte(code);
    }
}

} // namespace larkeen
