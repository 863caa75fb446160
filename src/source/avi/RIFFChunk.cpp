/*
 * Reads RIFF chunk headers without letting any declared size carry the walk past the range that
 * encloses it. ReadAt performs positioned reads of an exact length. TRIFFWalker keeps a stack of
 * levels, each holding a position, the bytes left and a list type. Next reads a header at the
 * innermost level and pops each level that is used up. Descend pushes the data of a returned list
 * chunk as a new innermost level.
 */
#include "source/avi/RIFFChunk.h"

#include <algorithm>

namespace larkeen {

namespace {

constexpr uint32_t kRIFF = MakeFourCC("RIFF");
constexpr uint32_t kLIST = MakeFourCC("LIST");

} // namespace

std::string FourCCToString(uint32_t fourcc) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
        // The lowest byte becomes the first character, and any byte outside printable ASCII shows
        // as '?'.
        s[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

bool ReadAt(TLargeStream& stream, int64_t position, void* buffer, int32_t count) {
    if (position < 0 || count < 0) return false;
    // The seek must land exactly on the position. Read may return fewer bytes than asked, so the
    // loop keeps reading, and a return of zero or less counts as failure.
    if (stream.Seek(soFromBeginning, position) != position) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const int32_t n = stream.Read(out, count);
        if (n <= 0) return false;
        out += n;
        count -= n;
    }
    return true;
}

TRIFFWalker::TRIFFWalker(TLargeStream& stream, int64_t start, int64_t size) : stream_(stream) {
    // A negative size becomes 0, so the first Next ends the walk at once.
    levels_.push_back({start, std::max<int64_t>(size, 0), 0});
}

bool TRIFFWalker::Next(TRIFFChunk& chunk) {
    while (!levels_.empty()) {
        TLevel& level = levels_.back();
        uint8_t header[12];
        // Fewer than 8 bytes left cannot hold a header, so the level is finished.
        if (level.Left < 8 || !ReadAt(stream_, level.Position, header, 8)) {
            levels_.pop_back();
            continue;
        }
        const uint32_t id = GetLE32(header);
        const uint32_t size = GetLE32(header + 4);
        // A header with zero id and zero size also ends the level.
        if (id == 0 && size == 0) {
            levels_.pop_back();
            continue;
        }
        chunk = TRIFFChunk{};
        chunk.Id = id;
        chunk.DeclaredSize = size;
        chunk.ParentType = level.ListType;
        chunk.Depth = Depth();
        chunk.Position = level.Position;
        // The chunk's extent, header included, cut to what the level holds.
        const int64_t extent = std::min<int64_t>(8 + static_cast<int64_t>(size), level.Left);
        int64_t headerSize = 8;
        if ((id == kRIFF || id == kLIST) && extent >= 12 &&
            ReadAt(stream_, level.Position + 8, header + 8, 4)) {
            chunk.ListType = GetLE32(header + 8);
            // A list type of 0 would make the chunk look like a plain one.
            if (chunk.ListType == 0) chunk.ListType = MakeFourCC(' ', ' ', ' ', ' ');
            headerSize = 12;
        }
        chunk.DataPosition = level.Position + headerSize;
        chunk.DataSize = std::max<int64_t>(extent - headerSize, 0);
        // Chunks are padded to an even length, so an extent of 9 steps 10 bytes. The step is still
        // cut to what is left.
        const int64_t step = std::min<int64_t>(extent + (extent & 1), level.Left);
        level.Position += step;
        level.Left -= step;
        return true;
    }
    return false;
}

bool TRIFFWalker::Descend(const TRIFFChunk& chunk) {
    // Depth starts at 0, so this keeps the stack at kMaxDepth levels at most.
    if (Depth() + 1 >= kMaxDepth) return false;
    levels_.push_back({chunk.DataPosition, chunk.DataSize, chunk.ListType});
    return true;
}

} // namespace larkeen
