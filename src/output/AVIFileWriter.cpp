/*
 * Writes an AVI file into a seekable stream and switches to OpenDML parts once it outgrows one
 * RIFF part. Streams are declared first. The first chunk, or Finish, writes the header lists with
 * zeroed or provisional fields and reserves room for indexes. Chunks then go into the current movi
 * list while each stream collects index entries. When the next chunk plus its worst-case indexes
 * would pass the part limit, the part is closed and an AVIX part begins. Finish closes the last
 * part and patches the main header, stream headers, super indexes and the dmlh frame count in
 * place.
 */
#include "output/AVIFileWriter.h"

#include <algorithm>
#include <cstring>

#include "output/OutputErrors.h"
#include "platform/StrUtils.h"
#include "source/avi/RIFFChunk.h"

namespace larkeen {

namespace {

constexpr uint32_t kRIFF = MakeFourCC("RIFF"), kLIST = MakeFourCC("LIST"), kJUNK = MakeFourCC("JUNK");
constexpr uint32_t AVIF_ISINTERLEAVED = 0x00000100;
constexpr int32_t kSuperHeaderSize = 24, kSuperEntrySize = 16;
constexpr int32_t kStandardHeaderSize = 24, kStandardEntrySize = 8;
constexpr int32_t kDmlhSize = 248;
// Set in a standard index entry's size for a chunk that is not a key frame.
constexpr uint32_t kDeltaFrameBit = 0x80000000u;

// Passed to the sink as its failure handler. An empty reason gives the bare message; otherwise the
// reason is appended in parentheses.
[[noreturn]] void RaiseAVIWrite(const std::string& reason) {
    throw EAVIEncoderError(reason.empty() ? std::string(kAVIWriteFailed)
                                          : std::string(kAVIWriteFailed) + " (" + reason + ")");
}

// Two decimal digits followed by the suffix: stream 3 with "wb" gives '0','3','w','b'.
uint32_t StreamFourCC(int stream, const char (&suffix)[3]) {
    return MakeFourCC(static_cast<char>('0' + stream / 10), static_cast<char>('0' + stream % 10), suffix[0],
                      suffix[1]);
}

// RIFF chunks are word-aligned: 7 becomes 8, and 8 stays 8.
int64_t Padded(int64_t size) {
    return size + (size & 1);
}

} // namespace

// Fields are copied in host byte order into a zeroed 40-byte header.
std::vector<uint8_t> MakeBitmapInfoHeader(int32_t width, int32_t height, uint16_t bitCount,
                                          uint32_t compression, uint32_t imageSize) {
    std::vector<uint8_t> h(40, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&h[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&h[at], &v, 2); };
    put32(0, 40);
    put32(4, static_cast<uint32_t>(width));
    put32(8, static_cast<uint32_t>(height));
    put16(12, 1);
    put16(14, bitCount);
    put32(16, compression);
    if (imageSize == 0 && compression == 0)
        imageSize = static_cast<uint32_t>(((width * bitCount + 31) / 32) * 4 * std::abs(height));
    put32(20, imageSize);
    return h;
}

// Limits below 4096 are raised to 4096.
TAVIFileWriter::TAVIFileWriter(TLargeStream& stream, int64_t partLimit)
    : sink_(stream, RaiseAVIWrite), partLimit_(std::max<int64_t>(partLimit, 4096)) {
    // Headers and indexes are filled in at the end: a pipe is refused before
    // anything is written.
    if (!sink_.Seekable()) RaiseAVIWrite("the output cannot seek");
}

int TAVIFileWriter::AddStream(const TAVIStreamHeader& header, const std::vector<uint8_t>& format) {
    // The header size depends on the stream list, so streams can only be added before the headers
    // are written. A 100th stream is refused because ids carry two digits.
    if (started_ || streams_.size() >= 99) throw EAVIEncoderError(kAVIPrepareFailed);
    TStream s;
    s.Header = header;
    s.Header.dwLength = 0;
    s.Header.dwStart = 0;
    s.Format = format;
    const int n = static_cast<int>(streams_.size());
    if (header.fccType == streamtypeAUDIO) {
        s.ChunkId = StreamFourCC(n, "wb");
    } else {
        // Uncompressed frames are "db" chunks, everything else "dc".
        const bool uncompressed = format.size() >= 20 && GetLE32(format.data() + 16) == 0;
        s.ChunkId = StreamFourCC(n, uncompressed ? "db" : "dc");
    }
    s.IndexId = MakeFourCC('i', 'x', static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10));
    streams_.push_back(std::move(s));
    return n;
}

void TAVIFileWriter::WriteHeaders() {
    started_ = true;
    sink_.FourCC(kRIFF);
    sink_.U32(0);
    sink_.FourCC(MakeFourCC("AVI "));
    partPosition_ = sink_.Position() - 12;

    // The hdrl size is summed from the same pieces written below, so it can be written up front:
    // the 'hdrl' id and avih chunk, then each stream's strl list, and finally the odml list.
    int64_t hdrlSize = 4 + 8 + sizeof(TAVIMainHeader);
    for (const TStream& s : streams_)
        hdrlSize += 12 + 8 + sizeof(TAVIStreamHeader) + 8 + Padded(static_cast<int64_t>(s.Format.size())) +
                    8 + kSuperHeaderSize + kSuperEntrySize * kSuperIndexEntries;
    hdrlSize += 12 + 8 + kDmlhSize;
    sink_.FourCC(kLIST);
    sink_.U32(static_cast<uint32_t>(hdrlSize));
    sink_.FourCC(MakeFourCC("hdrl"));
    sink_.FourCC(MakeFourCC("avih"));
    sink_.U32(sizeof(TAVIMainHeader));
    mainHeaderPosition_ = sink_.Position();
    // Zeroed here and filled in by PatchHeaders.
    sink_.Zeros(sizeof(TAVIMainHeader));
    for (TStream& s : streams_) {
        const int64_t strlSize = 4 + 8 + sizeof(TAVIStreamHeader) + 8 +
                                 Padded(static_cast<int64_t>(s.Format.size())) + 8 + kSuperHeaderSize +
                                 kSuperEntrySize * kSuperIndexEntries;
        sink_.FourCC(kLIST);
        sink_.U32(static_cast<uint32_t>(strlSize));
        sink_.FourCC(MakeFourCC("strl"));
        sink_.FourCC(MakeFourCC("strh"));
        sink_.U32(sizeof(TAVIStreamHeader));
        s.HeaderPosition = sink_.Position();
        // Written with length and start 0, then patched at the end.
        sink_.Write(&s.Header, sizeof(TAVIStreamHeader));
        sink_.FourCC(MakeFourCC("strf"));
        sink_.U32(static_cast<uint32_t>(s.Format.size()));
        sink_.Write(s.Format.data(), static_cast<int64_t>(s.Format.size()));
        // Pads an odd format to match the Padded size counted above.
        if (s.Format.size() & 1) sink_.U8(0);
        // Room for the super index; it stays JUNK while the file is AVI 1.0.
        s.IndxPosition = sink_.Position();
        sink_.FourCC(kJUNK);
        sink_.U32(kSuperHeaderSize + kSuperEntrySize * kSuperIndexEntries);
        sink_.Zeros(kSuperHeaderSize + kSuperEntrySize * kSuperIndexEntries);
    }
    sink_.FourCC(kLIST);
    sink_.U32(4 + 8 + kDmlhSize);
    sink_.FourCC(MakeFourCC("odml"));
    sink_.FourCC(MakeFourCC("dmlh"));
    sink_.U32(kDmlhSize);
    dmlhPosition_ = sink_.Position();
    sink_.Zeros(kDmlhSize);

    sink_.FourCC(kLIST);
    // The movi size is patched in EndPart. moviPosition_ points at the 'movi' id, and every chunk
    // offset is relative to it.
    sink_.U32(0);
    moviPosition_ = sink_.Position();
    sink_.FourCC(MakeFourCC("movi"));
    parts_ = 1;
    partChunks_ = 0;
}

// Opens an AVIX part whose RIFF and movi sizes are placeholders patched by EndPart.
void TAVIFileWriter::BeginPart() {
    partPosition_ = sink_.Position();
    sink_.FourCC(kRIFF);
    sink_.U32(0);
    sink_.FourCC(MakeFourCC("AVIX"));
    sink_.FourCC(kLIST);
    sink_.U32(0);
    moviPosition_ = sink_.Position();
    sink_.FourCC(MakeFourCC("movi"));
    ++parts_;
    partChunks_ = 0;
}

// Worst-case bytes that closing the current part would add. Each stream gets a standard index with
// room for one more entry, and the first part also gets idx1 plus one entry. For example, 10 and 5
// entries with 15 idx1 entries give 120 + 80 + 264 = 464.
int64_t TAVIFileWriter::IndexReserve() const {
    int64_t bytes = 0;
    for (const TStream& s : streams_)
        bytes += 8 + kStandardHeaderSize + kStandardEntrySize * (static_cast<int64_t>(s.Part.size()) + 1);
    if (parts_ == 1) bytes += 8 + 16 * (static_cast<int64_t>(idx1_.size()) + 1);
    return bytes;
}

void TAVIFileWriter::EndPart(bool last) {
    // A file that is never split stays AVI 1.0 with only idx1. Once a split happens, every part,
    // the first included, gets standard indexes.
    const bool openDML = parts_ > 1 || !last;
    if (openDML) {
        for (TStream& s : streams_) {
            if (s.Part.empty()) continue;
            // The super index has only kSuperIndexEntries slots reserved in the header.
            if (static_cast<int32_t>(s.Super.size()) >= kSuperIndexEntries)
                RaiseAVIWrite(Format("more than %d parts", kSuperIndexEntries));
            const auto size = static_cast<uint32_t>(kStandardHeaderSize + kStandardEntrySize * s.Part.size());
            // Records the ix chunk's position, its size including the 8-byte header, and the
            // samples this part holds.
            TSuperEntry e{sink_.Position(), size + 8, static_cast<uint32_t>(s.PartDuration)};
            sink_.FourCC(s.IndexId);
            sink_.U32(size);
            // Two 32-bit values per entry: offset and size.
            sink_.U16(2);
            sink_.U8(0);
            sink_.U8(1); // an index of chunks
            sink_.U32(static_cast<uint32_t>(s.Part.size()));
            sink_.FourCC(s.ChunkId);
            // Entry offsets are relative to this base, the part's 'movi' id, and point at chunk
            // data past its header.
            sink_.U64(static_cast<uint64_t>(moviPosition_));
            sink_.U32(0);
            std::vector<uint32_t> entries;
            entries.reserve(s.Part.size() * 2);
            for (const TIndexEntry& i : s.Part) {
                entries.push_back(i.Offset);
                entries.push_back(i.Size | (i.Key ? 0 : kDeltaFrameBit));
            }
            sink_.Write(entries.data(), static_cast<int64_t>(entries.size() * 4));
            s.Super.push_back(e);
        }
    }
    for (TStream& s : streams_) {
        s.Part.clear();
        s.PartDuration = 0;
    }
    // Patched after the ix chunks, so they count inside the movi list.
    sink_.PatchU32(moviPosition_ - 4, static_cast<uint32_t>(sink_.Position() - moviPosition_));
    // idx1 follows the first part's movi list only. Its memory is released afterwards, and each
    // stream's length is recorded for the main header.
    if (parts_ == 1) {
        sink_.FourCC(MakeFourCC("idx1"));
        sink_.U32(static_cast<uint32_t>(idx1_.size() * sizeof(TIdx1Entry)));
        sink_.Write(idx1_.data(), static_cast<int64_t>(idx1_.size() * sizeof(TIdx1Entry)));
        idx1_.clear();
        idx1_.shrink_to_fit();
        for (TStream& s : streams_) s.FirstPartLength = s.Length;
    }
    // The RIFF size excludes its own 8-byte header but includes idx1.
    sink_.PatchU32(partPosition_ + 4, static_cast<uint32_t>(sink_.Position() - partPosition_ - 8));
}

void TAVIFileWriter::WriteChunk(int stream, const void* data, uint32_t size, bool key, int64_t samples) {
    if (finished_ || stream < 0 || stream >= static_cast<int>(streams_.size()))
        throw EAVIEncoderError(kAVIWriteFailed);
    if (!started_) WriteHeaders();
    TStream& s = streams_[static_cast<size_t>(stream)];
    const int64_t chunkBytes = 8 + Padded(size);
    // partChunks_ > 0 lets an empty part take any chunk, so a chunk larger than the limit is still
    // written.
    if (partChunks_ > 0 && sink_.Position() - partPosition_ + chunkBytes + IndexReserve() > partLimit_) {
        EndPart(false);
        BeginPart();
    }
    const int64_t header = sink_.Position();
    if (parts_ == 1) {
        // idx1 offsets are 32-bit, so a first part whose offsets no longer fit raises the write
        // error.
        if (header - moviPosition_ > 0xFFFFFFFFll) RaiseAVIWrite({});
        idx1_.push_back(
            {s.ChunkId, key ? AVIIF_KEYFRAME : 0u, static_cast<uint32_t>(header - moviPosition_), size});
    }
    // Points past the 8-byte chunk header, relative to the movi id.
    s.Part.push_back({static_cast<uint32_t>(header + 8 - moviPosition_), size, key});
    sink_.FourCC(s.ChunkId);
    sink_.U32(size);
    if (size > 0) sink_.Write(data, size);
    if (size & 1) sink_.U8(0);
    ++partChunks_;
    // Adds one sample per video frame, or blocks per audio chunk.
    s.Length += samples;
    s.PartDuration += samples;
    s.MaxChunk = std::max(s.MaxChunk, size);
}

void TAVIFileWriter::Finish() {
    // A second call does nothing. With no chunks written, the headers are still written, giving an
    // empty file.
    if (finished_) return;
    if (!started_) WriteHeaders();
    finished_ = true;
    EndPart(true);
    PatchHeaders();
}

void TAVIFileWriter::PatchHeaders() {
    TAVIMainHeader main{};
    const TStream* video = nullptr;
    bool hasAudio = false;
    for (const TStream& s : streams_) {
        // Only the first video stream feeds the main header.
        if (s.Header.fccType == streamtypeVIDEO && !video) video = &s;
        if (s.Header.fccType == streamtypeAUDIO) hasAudio = true;
    }
    uint32_t maxChunk = 0;
    for (const TStream& s : streams_) maxChunk = std::max(maxChunk, s.MaxChunk);
    if (video && video->Header.dwRate > 0) {
        // Scale 1001 at rate 30000 gives 1001 × 1000000 / 30000 = 33366 µs.
        main.dwMicroSecPerFrame = static_cast<uint32_t>(static_cast<uint64_t>(video->Header.dwScale) *
                                                        1000000 / video->Header.dwRate);
        // When IsOpenDML() holds, only the first part's frames are counted here; the full total
        // goes into dmlh below.
        main.dwTotalFrames = static_cast<uint32_t>(IsOpenDML() ? video->FirstPartLength : video->Length);
        main.dwWidth = static_cast<uint32_t>(video->Header.rcFrameRight);
        main.dwHeight = static_cast<uint32_t>(video->Header.rcFrameBottom);
        // Width and height from the format's bitmap header replace the frame rectangle, with the
        // height's sign dropped.
        if (video->Format.size() >= 12) {
            main.dwWidth = GetLE32(video->Format.data() + 4);
            main.dwHeight =
                static_cast<uint32_t>(std::abs(static_cast<int32_t>(GetLE32(video->Format.data() + 8))));
        }
        const long double seconds =
            static_cast<long double>(video->Length) * video->Header.dwScale / video->Header.dwRate;
        if (seconds > 0) {
            long double bytes = 0;
            for (const TStream& s : streams_) bytes += static_cast<long double>(s.MaxChunk);
            // Sums each stream's largest chunk and multiplies by frames per second, capped at 32
            // bits. For example, 50000 + 4000 bytes at 25 fps gives 1350000.
            main.dwMaxBytesPerSec = static_cast<uint32_t>(
                std::min<long double>(0xFFFFFFFFu, bytes * video->Header.dwRate / video->Header.dwScale));
        }
    }
    main.dwFlags = AVIF_HASINDEX | (video && hasAudio ? AVIF_ISINTERLEAVED : 0);
    main.dwStreams = static_cast<uint32_t>(streams_.size());
    // The extra 8 bytes cover the chunk header.
    main.dwSuggestedBufferSize = maxChunk + 8;
    sink_.Patch(mainHeaderPosition_, &main, sizeof main);

    for (TStream& s : streams_) {
        TAVIStreamHeader h = s.Header;
        // Counts samples, capped at 32 bits.
        h.dwLength = static_cast<uint32_t>(std::min<int64_t>(s.Length, 0xFFFFFFFFll));
        h.dwSuggestedBufferSize = std::max(h.dwSuggestedBufferSize, s.MaxChunk);
        sink_.Patch(s.HeaderPosition, &h, sizeof h);
        // AVI 1.0 files keep the JUNK placeholder.
        if (!IsOpenDML() || s.Super.empty()) continue;
        // The indx chunk is the same size as the JUNK it overwrites, so nothing after it moves.
        std::vector<uint8_t> indx(8 + kSuperHeaderSize + kSuperEntrySize * kSuperIndexEntries, 0);
        auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&indx[at], &v, 4); };
        put32(0, MakeFourCC("indx"));
        put32(4, kSuperHeaderSize + kSuperEntrySize * kSuperIndexEntries);
        indx[8] = 4; // longs per entry
        indx[10] = 0;
        indx[11] = 0; // an index of indexes
        put32(12, static_cast<uint32_t>(s.Super.size()));
        put32(16, s.ChunkId);
        for (size_t i = 0; i < s.Super.size(); ++i) {
            // Entries follow the 8-byte chunk header and the 24-byte super header, so entry i
            // starts at 32 + 16i.
            const size_t at = 8 + kSuperHeaderSize + i * kSuperEntrySize;
            const uint64_t offset = static_cast<uint64_t>(s.Super[i].Offset);
            std::memcpy(&indx[at], &offset, 8);
            put32(at + 8, s.Super[i].Size);
            put32(at + 12, s.Super[i].Duration);
        }
        sink_.Patch(s.IndxPosition, indx.data(), static_cast<int32_t>(indx.size()));
    }
    if (video) {
        // The dmlh field receives the video frames of all parts, capped at 32 bits.
        const auto total = static_cast<uint32_t>(std::min<int64_t>(video->Length, 0xFFFFFFFFll));
        sink_.Patch(dmlhPosition_, &total, 4);
    }
}

} // namespace larkeen
