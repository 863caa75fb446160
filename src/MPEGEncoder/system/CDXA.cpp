/*
 * Presents the MPEG data inside container files as a plain stream. TCDXADecodeStream maps each
 * position p to byte 24 + p % 2324 of sector p / 2324, each sector being 2352 bytes, so that only
 * sector user data is read. The range and decode layers seek their inner stream afresh for each
 * transfer. UnwrapMPEGInput stacks range, cache and decode streams in owned and returns the top
 * one.
 */
#include "MPEGEncoder/system/CDXA.h"

#include <algorithm>
#include <cstring>

#include "MPEGEncoder/stream/LargeCacheFilterStream.h"
#include "MPEGEncoder/stream/LargeRangeStream.h"
#include "MPEGEncoder/system/ByteReader.h"

namespace larkeen {

TCDXADecodeStream::TCDXADecodeStream(TLargeStream& inner, int64_t innerLength)
    : inner_(inner), size_(std::max<int64_t>(innerLength, 0) / kSectorSize * kUserDataSize) {}

int32_t TCDXADecodeStream::Read(void* buffer, int32_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count && position_ < size_) {
        const int64_t sector = position_ / kUserDataSize;
        const int32_t offset = static_cast<int32_t>(position_ % kUserDataSize);
        const int32_t n = static_cast<int32_t>(
            std::min<int64_t>({int64_t{count - done}, int64_t{kUserDataSize - offset}, size_ - position_}));
        // Example: position 5000 is sector 2 at offset 352, so the inner offset is 2 * 2352 + 24 +
        // 352 = 5080.
        const int64_t at = sector * kSectorSize + kUserDataOffset + offset;
        if (inner_.Seek(soFromBeginning, at) != at) break;
        const int32_t got = inner_.Read(out + done, n);
        if (got <= 0) break;
        done += got;
        position_ += got;
    }
    return done;
}

int64_t TCDXADecodeStream::Seek(uint16_t origin, int64_t offset) {
    int64_t target = 0;
    switch (origin) {
    case soFromBeginning:
        target = offset;
        break;
    case soFromCurrent:
        target = position_ + offset;
        break;
    case soFromEnd:
        target = size_ + offset;
        break;
    default:
        AbstractSeekOrigin();
    }
    position_ = std::clamp<int64_t>(target, 0, size_);
    return position_;
}

namespace {

uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The 'data' chunk of a RIFF file: start and length (cut at the file's end);
// false when there is none.
bool FindDataChunk(TLargeStream& file, int64_t& start, int64_t& length) {
    const int64_t size = file.GetSize();
    // Chunks start after the 12-byte RIFF header of tag, size and form type.
    int64_t pos = 12;
    while (pos + 8 <= size) {
        uint8_t header[8];
        if (file.Seek(soFromBeginning, pos) != pos || file.Read(header, 8) != 8) return false;
        const int64_t chunkLength = ReadLE32(header + 4);
        if (std::memcmp(header, "data", 4) == 0) {
            start = pos + 8;
            // A length field running past the file is cut to the bytes actually present.
            length = std::min(chunkLength, size - start);
            return true;
        }
        // RIFF chunks are padded to an even length, so an odd length skips one more byte.
        pos += 8 + chunkLength + (chunkLength & 1);
    }
    return false;
}

} // namespace

TLargeStream& UnwrapMPEGInput(TLargeStream& file, std::vector<std::unique_ptr<TLargeStream>>& owned) {
    TLargeStream* stream = &file;
    uint8_t head[12] = {};
    file.Seek(soFromBeginning, 0);
    const int32_t n = file.Read(head, 12);
    if (n == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
        (std::memcmp(head + 8, "CDXA", 4) == 0 || std::memcmp(head + 8, "RMP3", 4) == 0)) {
        int64_t start = 0, length = 0;
        if (FindDataChunk(file, start, length)) {
            auto& range = owned.emplace_back(std::make_unique<TLargeRangeStream>(file, start, length));
            stream = range.get();
            if (std::memcmp(head + 8, "CDXA", 4) == 0) {
                // CDXA data is read through the cache stream and then decoded sector by sector;
                // length is the data chunk's size as cut to the file.
                auto& cache = owned.emplace_back(std::make_unique<TLargeCasheFilterStream>(*stream));
                stream = owned.emplace_back(std::make_unique<TCDXADecodeStream>(*cache, length)).get();
            }
        }
    }
    stream->Seek(soFromBeginning, 0);
    // The nonzero starting values make a short read fail the all-zero test.
    uint8_t first[4] = {1, 1, 1, 1};
    if (stream->Read(first, 4) == 4 && first[0] == 0 && first[1] == 0 && first[2] == 0 && first[3] == 0) {
        TMPEGByteReader reader(*stream);
        uint8_t code = 0;
        if (reader.NextStartCode(code)) {
            // Position() is just past 00 00 01 xx, so 4 bytes back is where the start code begins,
            // and the new range starts there.
            const int64_t start = reader.Position() - 4;
            const int64_t size = stream->GetSize();
            stream =
                owned.emplace_back(std::make_unique<TLargeRangeStream>(*stream, start, size - start)).get();
        }
    }
    stream->Seek(soFromBeginning, 0);
    return *stream;
}

} // namespace larkeen
