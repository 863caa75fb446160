// The three ways of listing one AVI stream's chunks in order: the "idx1"
// index, the OpenDML standard indexes named by a super index, and a scan of
// the data lists. Used by TAVIFileReader only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "MPEGEncoder/stream/LargeStream.h"
#include "source/avi/AVIFile.h"

namespace larkeen {

struct TAVIRawChunk {
    int64_t Offset = 0; // file position of the data
    uint32_t Size = 0;
    bool Key = false;
    bool NoTime = false; // does not advance the stream's time
};

class TAVIIndexSource {
public:
    // Entries are read in blocks of this many bytes.
    static constexpr int32_t kBlockSize = 16384;

    virtual ~TAVIIndexSource() = default;
    // The stream's next chunk; false at the end of the index.
    virtual bool Next(TAVIRawChunk& chunk) = 0;
};

// Which chunks belong to a stream: the id starts with its two digits; video
// streams leave out palette changes ("##pc").
struct TAVIChunkFilter {
    char Digits[2] = {'0', '0'};
    bool Video = false;
    bool Matches(uint32_t id) const;
};

// base is added to every entry offset: the "movi" list type position for
// relative offsets, 0 for absolute ones.
std::unique_ptr<TAVIIndexSource> MakeIdx1Source(TLargeStream& stream, int64_t position, int64_t size,
                                                int64_t base, const TAVIChunkFilter& filter);
std::unique_ptr<TAVIIndexSource> MakeSuperIndexSource(TLargeStream& stream,
                                                      const std::vector<TAVISuperIndexEntry>& entries,
                                                      int32_t entrySize);
std::unique_ptr<TAVIIndexSource> MakeScanSource(TLargeStream& stream, int64_t fileSize,
                                                const TAVIChunkFilter& filter);

} // namespace larkeen
