// The AVI container writer: one pass, with the headers and sizes patched at
// the end. Files stay AVI 1.0 (one RIFF "AVI " part with an idx1 index) while
// they fit under the part limit; beyond it they become OpenDML (AVI 2.0):
// further RIFF "AVIX" parts, a standard index ("ix##") per stream at the end
// of each part's movi list and a super index ("indx", in space kept free by a
// JUNK chunk in each stream header list). The first part keeps its idx1 for
// readers that know only AVI 1.0, and no 32-bit size ever wraps.
//
// Memory stays flat: only the current part's index entries are held (and the
// first part's idx1 until that part is closed).
#pragma once

#include <cstdint>
#include <vector>

#include "MPEGEncoder/stream/LargeStream.h"
#include "output/ByteSink.h"
#include "source/avi/AVIFile.h"

namespace larkeen {

class TAVIFileWriter {
public:
    // Readers expect RIFF parts of at most 1 GiB.
    static constexpr int64_t kDefaultPartLimit = int64_t{1} << 30;
    // Standard indexes a stream's super index can list (parts of the file).
    static constexpr int32_t kSuperIndexEntries = 256;

    // The stream must seek (headers and sizes are patched at the end).
    // partLimit: the largest RIFF part in bytes; tests lower it to reach
    // OpenDML with small files.
    explicit TAVIFileWriter(TLargeStream& stream, int64_t partLimit = kDefaultPartLimit);

    // Before the first chunk. header: fccType, fccHandler, dwScale, dwRate,
    // dwSampleSize, dwInitialFrames, dwSuggestedBufferSize and rcFrame are
    // taken; dwLength is counted. format: the "strf" bytes (a bitmap header
    // for video, a wave format record for audio). Returns the stream number.
    int AddStream(const TAVIStreamHeader& header, const std::vector<uint8_t>& format);

    // One chunk of a stream; samples: 1 for a video frame (0 bytes for a
    // dropped frame), the blocks for audio. Raises EAVIEncoderError "An error
    // occurred while trying to write to the AVI file" when writing fails.
    void WriteChunk(int stream, const void* data, uint32_t size, bool key, int64_t samples);
    // Closes the last part and fills in every header.
    void Finish();

    bool IsOpenDML() const { return parts_ > 1; }
    int32_t PartCount() const { return parts_; }
    int64_t Length(int stream) const { return streams_.at(static_cast<size_t>(stream)).Length; }

private:
    struct TIndexEntry {
        uint32_t Offset; // of the chunk data from the part's base (ix), or of the header from "movi" (idx1)
        uint32_t Size;
        bool Key;
    };
    struct TSuperEntry {
        int64_t Offset;
        uint32_t Size;
        uint32_t Duration;
    };
    struct TStream {
        TAVIStreamHeader Header{};
        std::vector<uint8_t> Format;
        uint32_t ChunkId = 0; // "00dc", "01wb", ...
        uint32_t IndexId = 0; // "ix00", ...
        int64_t Length = 0;   // samples written
        int64_t FirstPartLength = 0;
        uint32_t MaxChunk = 0;
        int64_t HeaderPosition = 0; // of "strh" data
        int64_t IndxPosition = 0;   // of the JUNK chunk kept for "indx"
        std::vector<TIndexEntry> Part;
        int64_t PartDuration = 0;
        std::vector<TSuperEntry> Super;
    };
    struct TIdx1Entry {
        uint32_t ChunkId;
        uint32_t Flags;
        uint32_t Offset;
        uint32_t Size;
    };

    void WriteHeaders();
    void BeginPart();
    void EndPart(bool last);
    int64_t IndexReserve() const;
    void PatchHeaders();

    TByteSink sink_;
    int64_t partLimit_;
    std::vector<TStream> streams_;
    bool started_ = false, finished_ = false;
    int32_t parts_ = 0;
    int64_t mainHeaderPosition_ = 0;
    int64_t dmlhPosition_ = 0;
    int64_t partPosition_ = 0; // of the current RIFF header
    int64_t moviPosition_ = 0; // of the current "movi" list type
    int64_t partChunks_ = 0;
    std::vector<TIdx1Entry> idx1_;
};

// The bitmap header of 24-bit bottom-up frames (BITMAPINFOHEADER, BI_RGB).
std::vector<uint8_t> MakeBitmapInfoHeader(int32_t width, int32_t height, uint16_t bitCount = 24,
                                          uint32_t compression = 0, uint32_t imageSize = 0);

} // namespace larkeen
