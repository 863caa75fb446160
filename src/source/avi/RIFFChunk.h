// RIFF building blocks shared by the AVI, wave and bitmap parsers: four-character
// codes, little-endian access and a chunk walker that never trusts a size.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

static_assert(std::endian::native == std::endian::little,
              "the file records are read by copying them into packed structures");

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t MakeFourCC(const char (&s)[5]) {
    return MakeFourCC(s[0], s[1], s[2], s[3]);
}

// Printable form for messages and tests ("vids", "00db").
std::string FourCCToString(uint32_t fourcc);

inline uint16_t GetLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t GetLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t GetLE64(const uint8_t* p) {
    return static_cast<uint64_t>(GetLE32(p)) | static_cast<uint64_t>(GetLE32(p + 4)) << 32;
}

// Reads exactly count bytes at position; false on a short read or a failed seek.
bool ReadAt(TLargeStream& stream, int64_t position, void* buffer, int32_t count);

// Copies a record from the front of a byte range, zero-filling what the range lacks.
template <typename T>
T LoadRecord(const uint8_t* data, size_t size) {
    T record{};
    if (size > 0) std::memcpy(&record, data, size < sizeof(T) ? size : sizeof(T));
    return record;
}

struct TRIFFChunk {
    uint32_t Id = 0;
    uint32_t ListType = 0;     // for "RIFF" and "LIST" chunks, else 0
    uint32_t ParentType = 0;   // list type of the enclosing chunk, 0 at the top level
    int Depth = 0;             // 0 at the top level
    int64_t Position = 0;      // of the chunk header
    int64_t DataPosition = 0;  // after the header and any list type
    int64_t DataSize = 0;      // cut to what the enclosing chunk (or the file) holds
    uint32_t DeclaredSize = 0; // as written in the header
    bool IsList() const { return ListType != 0; }
};

// Walks chunks level by level. Every size is cut to its parent, so a damaged
// header can never move the walk outside the range it started with.
class TRIFFWalker {
public:
    static constexpr int kMaxDepth = 100;

    // The outermost level covers [start, start + size) of the stream.
    TRIFFWalker(TLargeStream& stream, int64_t start, int64_t size);

    // The next chunk, leaving finished levels on the way; false at the end.
    bool Next(TRIFFChunk& chunk);
    // Enters a list chunk returned by the last Next; false when that would
    // exceed kMaxDepth levels.
    bool Descend(const TRIFFChunk& chunk);
    int Depth() const { return static_cast<int>(levels_.size()) - 1; }

private:
    struct TLevel {
        int64_t Position;
        int64_t Left;
        uint32_t ListType;
    };
    TLargeStream& stream_;
    std::vector<TLevel> levels_;
};

} // namespace larkeen
