// AVI 1.0 and OpenDML (AVI 2.0) parsing: headers, formats and the chunk that
// holds a frame or sample, found through idx1, the OpenDML super and standard
// indexes or, when the file has no usable index, by scanning the data lists.
// No decoding happens here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MPEGEncoder/stream/LargeStream.h"
#include "platform/Exceptions.h"
#include "platform/Sync.h"
#include "source/avi/RIFFChunk.h"

namespace larkeen {

class EAVIFileError : public Exception {
    using Exception::Exception;
};

constexpr uint32_t AVIF_HASINDEX = 0x00000010;
constexpr uint32_t AVIIF_LIST = 0x00000001;
constexpr uint32_t AVIIF_KEYFRAME = 0x00000010;
constexpr uint32_t AVIIF_NO_TIME = 0x00000100;

constexpr uint32_t streamtypeVIDEO = MakeFourCC("vids");
constexpr uint32_t streamtypeAUDIO = MakeFourCC("auds");

#pragma pack(push, 1)
struct TAVIMainHeader {
    uint32_t dwMicroSecPerFrame;
    uint32_t dwMaxBytesPerSec;
    uint32_t dwPaddingGranularity;
    uint32_t dwFlags;
    uint32_t dwTotalFrames;
    uint32_t dwInitialFrames;
    uint32_t dwStreams;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwReserved[4];
};

struct TAVIStreamHeader {
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwFlags;
    uint16_t wPriority;
    uint16_t wLanguage;
    uint32_t dwInitialFrames;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwQuality;
    uint32_t dwSampleSize;
    int16_t rcFrameLeft;
    int16_t rcFrameTop;
    int16_t rcFrameRight;
    int16_t rcFrameBottom;
};
#pragma pack(pop)

static_assert(sizeof(TAVIMainHeader) == 56);
static_assert(sizeof(TAVIStreamHeader) == 56);

// How a stream's chunks are found.
enum class TAVIIndexKind { Idx1, SuperIndex, Scan };

// One chunk of a stream: where its data lies and what it covers.
struct TAVIChunkLocation {
    int64_t Offset = 0;      // file position of the chunk data
    uint32_t Size = 0;       // bytes
    int64_t FirstSample = 0; // frame number for video, first sample frame for audio
    int64_t Samples = 0;     // 1 for video, size ÷ block alignment for audio
};

class TAVIIndexSource;

// One standard index of an OpenDML stream, as listed by its super index.
struct TAVISuperIndexEntry {
    int64_t Offset = 0;      // of the standard index chunk
    uint32_t Duration = 0;   // frames or samples it covers, as written
    int64_t BaseOffset = 0;  // its entries' offsets are relative to this
    uint32_t EntryCount = 0; // cut to what the chunk and the file hold
};

class TAVIStream {
public:
    TAVIStream();
    ~TAVIStream();
    TAVIStream(TAVIStream&&) noexcept;
    TAVIStream& operator=(TAVIStream&&) noexcept;

    TAVIStreamHeader Header{};
    std::vector<uint8_t> Format;  // the "strf" bytes
    std::string Name;             // from "strn"
    char ChunkId[2] = {'0', '0'}; // stream number digits that chunk ids start with
    // Bytes per sample frame of an audio stream (the format's block alignment);
    // 0 when the format is too short or declares none, which leaves the stream
    // without readable samples.
    int32_t SampleSize = 0;

    bool IsVideo() const { return Header.fccType == streamtypeVIDEO; }
    bool IsAudio() const { return Header.fccType == streamtypeAUDIO; }
    TAVIIndexKind IndexKind() const { return indexKind_; }
    bool TwoFieldIndex() const { return twoField_; }

private:
    friend class TAVIFileReader;

    struct TEntry {
        int64_t Offset;
        int64_t Start; // frame number or first sample frame
        uint32_t Size;
        int32_t PrevKey;      // the nearest key entry at or before this one, -1 when none
        int32_t PrevNonEmpty; // likewise for entries with data
        bool Key;
    };

    TAVIIndexKind indexKind_ = TAVIIndexKind::Scan;
    bool twoField_ = false;
    std::vector<TAVISuperIndexEntry> super_;
    int32_t standardEntrySize_ = 0; // bytes per standard index entry
    // Chunks found so far, in stream order; extended on demand.
    std::vector<TEntry> entries_;
    bool complete_ = false;
    std::unique_ptr<TAVIIndexSource> source_;
};

class TAVIFileReader {
public:
    // Borrows the stream, which must outlive the reader.
    explicit TAVIFileReader(TLargeStream& stream);
    // Opens the file for reading. Both raise EAVIFileError (or the stream's
    // EFOpenError) for files that are not AVI files.
    explicit TAVIFileReader(const std::string& fileName);
    ~TAVIFileReader();
    TAVIFileReader(const TAVIFileReader&) = delete;
    TAVIFileReader& operator=(const TAVIFileReader&) = delete;

    const TAVIMainHeader& MainHeader() const { return mainHeader_; }
    int StreamCount() const { return static_cast<int>(streams_.size()); }
    bool IsOpenDML() const { return openDML_; }
    bool HasIdx1() const { return idx1Size_ > 0; }
    bool HasStandardIndexChunks() const { return ixSeen_; }
    int64_t DataBase() const { return moviBase_; }

    // n itself when it is a stream number, else the first stream of type n
    // ("vids", "auds"); -1 when there is none.
    int StreamIndex(uint32_t n) const;
    // "List index is out of bounds (%d)" when StreamIndex finds nothing.
    const TAVIStream& Stream(uint32_t n) const;

    // Frames (video) or sample frames (audio) the file holds for the stream;
    // walks the whole index the first time.
    int64_t Length(int stream);
    // The chunk holding the frame or sample; false when there is none.
    bool Locate(int stream, int64_t sample, TAVIChunkLocation& location);
    // The chunk of the frame or sample runs past the end of the file (its
    // header or index entry says more bytes than are there): a file cut short.
    bool CutShort(int stream, int64_t sample);
    // Video: the nearest key frame (key) or frame with data (!key) at or before
    // position, written back to position. Audio: every position is a key.
    bool FindKey(int stream, bool key, int64_t& position);
    // Without a buffer: the bytes and samples from position to the end of its
    // chunk. With one: video reads the frame's chunk (false when the buffer is
    // too small); audio reads up to count sample frames across chunks, as many
    // as fit. False when nothing could be read.
    bool Read(int stream, int64_t position, int64_t count, void* buffer, int32_t bufferSize,
              int32_t& bytesRead, int64_t& samplesRead);

private:
    void Parse();
    void ParseSuperIndex(TAVIStream& stream, const TRIFFChunk& chunk);
    void ChooseIndexes();
    TAVIStream& StreamAt(int stream);
    // Adds the next chunk of the stream to its table; false at the end.
    bool Extend(TAVIStream& stream);
    bool LocateLocked(TAVIStream& stream, int64_t sample, size_t& entry);
    int64_t EntrySamples(const TAVIStream& stream, const TAVIStream::TEntry& entry) const;

    std::unique_ptr<TLargeStream> ownStream_;
    TLargeStream& stream_;
    int64_t fileSize_ = 0;
    TAVIMainHeader mainHeader_{};
    std::vector<TAVIStream> streams_;
    int64_t moviBase_ = -1; // position of the first "movi" list type
    int64_t idx1Position_ = 0;
    int64_t idx1Size_ = 0;
    bool openDML_ = false;
    bool extensionParts_ = false; // "AVIX" parts follow the first RIFF
    bool ixSeen_ = false;
    TCriticalSection lock_;
};

} // namespace larkeen
