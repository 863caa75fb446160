/*
 * Parses an AVI file's RIFF tree once, at construction. Parsing collects the main header, each
 * stream's header, format and name, the position of idx1, and any OpenDML super indexes. It then
 * gives each stream a chunk source: a super index, idx1 or a scan. A stream's frame and sample
 * table is built only on demand: Extend appends one chunk per call from that source, and
 * LocateLocked calls Extend until the wanted sample is covered. Every public query holds lock_
 * while it grows or reads a table, and Length drains a stream's whole source.
 */
#include "source/avi/AVIFile.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "MPEGEncoder/stream/LargeFileStream.h"
#include "platform/StrUtils.h"
#include "source/avi/AVIIndex.h"

namespace larkeen {

namespace {

const char* const kInvalidFile = "This is an invalid AVI file.";

constexpr uint32_t kRIFF = MakeFourCC("RIFF");
constexpr uint32_t kAVI = MakeFourCC("AVI ");
constexpr uint32_t kAVIX = MakeFourCC("AVIX");
constexpr uint32_t kHdrl = MakeFourCC("hdrl");
constexpr uint32_t kStrl = MakeFourCC("strl");
constexpr uint32_t kMovi = MakeFourCC("movi");
constexpr uint32_t kAvih = MakeFourCC("avih");
constexpr uint32_t kStrh = MakeFourCC("strh");
constexpr uint32_t kStrf = MakeFourCC("strf");
constexpr uint32_t kStrn = MakeFourCC("strn");
constexpr uint32_t kIndx = MakeFourCC("indx");
constexpr uint32_t kIdx1 = MakeFourCC("idx1");

constexpr int kMaxStreams = 99;
// A stream format is a few dozen bytes (a palette or codec set-up data at
// most); anything near this is damage, not a format.
constexpr int64_t kMaxFormatSize = 1 << 20;
constexpr int64_t kMaxNameSize = 256;
// Entries kept per stream: far beyond any real file (a day at 60 frames a
// second is 5.2 million), small enough that a crafted index cannot exhaust memory.
constexpr size_t kMaxEntries = size_t{1} << 24;
constexpr int kMaxStandardIndexWords = 16;

[[noreturn]] void Invalid() {
    throw EAVIFileError(kInvalidFile);
}

std::vector<uint8_t> ReadChunkData(TLargeStream& stream, const TRIFFChunk& chunk, int64_t limit) {
    const int64_t size = std::min(chunk.DataSize, limit);
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (size > 0 && !ReadAt(stream, chunk.DataPosition, data.data(), static_cast<int32_t>(size))) Invalid();
    return data;
}

} // namespace

TAVIStream::TAVIStream() = default;
TAVIStream::~TAVIStream() = default;
TAVIStream::TAVIStream(TAVIStream&&) noexcept = default;
TAVIStream& TAVIStream::operator=(TAVIStream&&) noexcept = default;

TAVIFileReader::TAVIFileReader(TLargeStream& stream) : stream_(stream) {
    Parse();
}

TAVIFileReader::TAVIFileReader(const std::string& fileName)
    : ownStream_(std::make_unique<TLargeFileStream>(fileName, fmOpenRead | fmShareDenyWrite)),
      stream_(*ownStream_) {
    Parse();
}

TAVIFileReader::~TAVIFileReader() = default;

void TAVIFileReader::Parse() {
    fileSize_ = stream_.GetSize();
    // Twelve bytes is the smallest possible start: the RIFF id, its size and the form type.
    if (fileSize_ < 12) Invalid();
    TRIFFWalker walker(stream_, 0, fileSize_);
    TRIFFChunk c;
    // The first chunk must be a RIFF with form type "AVI "; descending into it makes its children
    // the chunks that the loop below sees.
    if (!walker.Next(c) || c.Id != kRIFF || c.ListType != kAVI) Invalid();
    walker.Descend(c);

    bool haveMainHeader = false;
    int current = -1;
    while (walker.Next(c)) {
        // Depth 0 chunks are the top-level RIFF parts that follow the first one. They are not
        // descended here: an "AVIX" part only records that extension parts exist, and its data is
        // reached later by the index sources.
        if (c.Depth == 0) {
            if (c.IsList() && c.ListType == kAVIX) openDML_ = extensionParts_ = true;
            continue;
        }
        if (c.IsList()) {
            switch (c.ListType) {
            case kAVI:
            case kHdrl:
                if (!walker.Descend(c)) Invalid();
                break;
            case kAVIX:
                openDML_ = true;
                break;
            case kStrl:
                // Each "strl" list opens the next stream slot; it needs "avih" first and may not
                // go past the dwStreams slots that "avih" sized.
                if (!haveMainHeader || ++current >= StreamCount()) Invalid();
                if (!walker.Descend(c)) Invalid();
                break;
            case kMovi:
                // A "movi" list is accepted only after exactly one "strl" per declared stream.
                // Only the first one sets moviBase_: adding 8 skips the list id and size, leaving
                // moviBase_ on the "movi" list type.
                if (!haveMainHeader || current + 1 != StreamCount()) Invalid();
                if (moviBase_ < 0) moviBase_ = c.Position + 8;
                break;
            default:
                break;
            }
            continue;
        }
        // Stream chunks count only when they sit directly inside a "strl" and a slot has been
        // opened.
        const bool inStreamList = c.ParentType == kStrl && current >= 0;
        switch (c.Id) {
        case kAvih: {
            // Only the first "avih" is used; later ones are ignored, so streams_ is sized just
            // once.
            if (haveMainHeader) break;
            const auto bytes = ReadChunkData(stream_, c, sizeof(TAVIMainHeader));
            mainHeader_ = LoadRecord<TAVIMainHeader>(bytes.data(), bytes.size());
            // Stream numbers are written as two decimal digits in chunk ids, which is why 99 is
            // the most allowed.
            if (mainHeader_.dwStreams < 1 || mainHeader_.dwStreams > kMaxStreams) Invalid();
            streams_.resize(mainHeader_.dwStreams);
            haveMainHeader = true;
            break;
        }
        case kStrh:
            if (inStreamList) {
                const auto bytes = ReadChunkData(stream_, c, sizeof(TAVIStreamHeader));
                streams_[current].Header = LoadRecord<TAVIStreamHeader>(bytes.data(), bytes.size());
            }
            break;
        case kStrf:
            if (inStreamList) {
                // A format larger than the limit rejects the whole file rather than being
                // truncated.
                if (c.DataSize > kMaxFormatSize) Invalid();
                streams_[current].Format = ReadChunkData(stream_, c, kMaxFormatSize);
            }
            break;
        case kStrn:
            if (inStreamList) {
                // The name is read up to 256 bytes and ends at its first zero byte, or at the end
                // of the bytes read.
                const auto bytes = ReadChunkData(stream_, c, kMaxNameSize);
                const auto end = std::find(bytes.begin(), bytes.end(), 0);
                streams_[current].Name.assign(bytes.begin(), end);
            }
            break;
        case kIndx:
            if (inStreamList) {
                openDML_ = true;
                ParseSuperIndex(streams_[current], c);
            }
            break;
        case kIdx1:
            // Only the first "idx1" directly inside the first "AVI " RIFF is kept; idx1Size_ still
            // being 0 means none has been taken yet.
            if (idx1Size_ == 0 && c.ParentType == kAVI) {
                idx1Position_ = c.DataPosition;
                idx1Size_ = c.DataSize;
            }
            break;
        default:
            // Chunk ids whose first two characters are "ix" mark standard index chunks found
            // outside a "strl"; they are only noted here.
            if ((c.Id & 0xFFFF) == MakeFourCC('i', 'x', 0, 0)) ixSeen_ = true;
            break;
        }
    }
    if (!haveMainHeader || moviBase_ < 0) Invalid();

    for (int i = 0; i < StreamCount(); ++i) {
        TAVIStream& s = streams_[i];
        // Stream 12, for example, gets "12", matching data chunk ids such as "12wb".
        s.ChunkId[0] = static_cast<char>('0' + i / 10);
        s.ChunkId[1] = static_cast<char>('0' + i % 10);
        // The block alignment sits at bytes 12..13 of the wave format.
        if (s.IsAudio() && s.Format.size() >= 14) s.SampleSize = GetLE16(s.Format.data() + 12);
    }
    // ChooseIndexes needs ChunkId and SampleSize, so it must run after the loop above.
    ChooseIndexes();
}

void TAVIFileReader::ParseSuperIndex(TAVIStream& stream, const TRIFFChunk& chunk) {
    // A super index that does not hold together is ignored: the stream is then
    // found through idx1 or a scan, which also covers captures that stopped
    // before their index was written.
    uint8_t header[24];
    // Header bytes 0..1 hold the words per entry, byte 2 the subtype, byte 3 the index type, and
    // bytes 4..7 the entry count.
    if (chunk.DataSize < 24 || !ReadAt(stream_, chunk.DataPosition, header, 24)) return;
    const uint16_t wordsPerEntry = GetLE16(header);
    const uint8_t subType = header[2];
    const uint8_t indexType = header[3];
    const uint32_t count = GetLE32(header + 4);
    // Only 16-byte entries of index type 0 are accepted, and every entry must fit in the chunk: a
    // count of 3 needs 24 + 48 = 72 bytes.
    if (wordsPerEntry != 4 || indexType != 0 || count == 0 || 24 + int64_t{count} * 16 > chunk.DataSize)
        return;

    std::vector<uint8_t> raw(static_cast<size_t>(count) * 16);
    if (!ReadAt(stream_, chunk.DataPosition + 24, raw.data(), static_cast<int32_t>(raw.size()))) return;
    std::vector<TAVISuperIndexEntry> entries;
    entries.reserve(count);
    int32_t entrySize = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = raw.data() + i * 16;
        TAVISuperIndexEntry s;
        // The top bit is masked off so the offset read as int64 can never be negative.
        s.Offset = static_cast<int64_t>(GetLE64(e) & 0x7FFFFFFFFFFFFFFF);
        s.Duration = GetLE32(e + 12);
        uint8_t ix[32];
        // Each listed standard index is checked through its first 32 bytes. The chunk size is at
        // +4, words per entry at +8, the type at +11, the entries in use at +12, and the 64-bit
        // base offset at +20.
        if (s.Offset > fileSize_ - 32 || !ReadAt(stream_, s.Offset, ix, 32)) return;
        const uint32_t chunkSize = GetLE32(ix + 4);
        const uint16_t words = GetLE16(ix + 8);
        const uint8_t type = ix[11];
        const uint32_t inUse = GetLE32(ix + 12);
        if (words < 2 || words > kMaxStandardIndexWords || type != 1 || inUse == 0) return;
        // Every standard index of a stream must use the same entry size, because TSuperIndexSource
        // steps through all of them with one size.
        if (entrySize != 0 && entrySize != words * 4) return;
        entrySize = words * 4;
        s.BaseOffset = static_cast<int64_t>(GetLE64(ix + 20) & 0x7FFFFFFFFFFFFFFF);
        if (s.BaseOffset > fileSize_) return;
        // Entries beyond the chunk or the file are not there.
        const int64_t room = std::min<int64_t>(chunkSize, fileSize_ - s.Offset - 8) - 24;
        s.EntryCount = static_cast<uint32_t>(std::clamp<int64_t>(room / entrySize, 0, inUse));
        entries.push_back(s);
    }
    // Assigned only after every entry has passed its checks; any early return leaves super_ empty,
    // so the stream falls back to idx1 or a scan.
    stream.super_ = std::move(entries);
    stream.standardEntrySize_ = entrySize;
    stream.twoField_ = subType == 1;
}

void TAVIFileReader::ChooseIndexes() {
    // Offsets in idx1 count from the "movi" list type or, in some writers' files,
    // from the start of the file; the first entry tells which by pointing at
    // a chunk with its own id.
    int64_t idx1Base = moviBase_;
    uint8_t first[16];
    // The first idx1 entry holds the chunk id at byte 0 and the offset at byte 8.
    if (idx1Size_ >= 16 && ReadAt(stream_, idx1Position_, first, 16)) {
        const uint32_t id = GetLE32(first);
        const int64_t offset = GetLE32(first + 8);
        uint8_t probe[4];
        const bool relative = ReadAt(stream_, moviBase_ + offset, probe, 4) && GetLE32(probe) == id;
        if (!relative) {
            const bool absolute = ReadAt(stream_, offset, probe, 4) && GetLE32(probe) == id;
            // When the relative probe fails, the offsets are taken as counted from the file start.
            // That happens if the chunk is found at the raw offset, or if the offset equals
            // moviBase_ + 4, the first chunk position after the list type.
            if (absolute || offset == moviBase_ + 4) idx1Base = 0;
        }
    }
    for (TAVIStream& s : streams_) {
        TAVIChunkFilter filter;
        filter.Digits[0] = s.ChunkId[0];
        filter.Digits[1] = s.ChunkId[1];
        // For video, the filter also drops chunks whose ids end in "pc".
        filter.Video = !s.IsAudio();
        // The order of preference is: a valid super index, then idx1 (only when the file has a
        // single RIFF part), then a scan.
        if (!s.super_.empty()) {
            s.indexKind_ = TAVIIndexKind::SuperIndex;
            s.source_ = MakeSuperIndexSource(stream_, s.super_, s.standardEntrySize_);
        } else if (idx1Size_ >= 16 && !extensionParts_) {
            // (idx1 covers the first RIFF part only: with more parts a scan finds all.)
            s.indexKind_ = TAVIIndexKind::Idx1;
            s.source_ = MakeIdx1Source(stream_, idx1Position_, idx1Size_, idx1Base, filter);
        } else {
            s.indexKind_ = TAVIIndexKind::Scan;
            s.source_ = MakeScanSource(stream_, fileSize_, filter);
        }
    }
}

int TAVIFileReader::StreamIndex(uint32_t n) const {
    // Values below the stream count are stream numbers; any other value is compared with the
    // stream type. For example, streamtypeAUDIO finds the first audio stream.
    if (n < streams_.size()) return static_cast<int>(n);
    for (size_t i = 0; i < streams_.size(); ++i)
        if (streams_[i].Header.fccType == n) return static_cast<int>(i);
    return -1;
}

const TAVIStream& TAVIFileReader::Stream(uint32_t n) const {
    const int i = StreamIndex(n);
    if (i < 0) throw EAVIFileError(Format("List index is out of bounds (%d)", static_cast<int>(n)));
    return streams_[i];
}

TAVIStream& TAVIFileReader::StreamAt(int stream) {
    if (stream < 0 || stream >= StreamCount())
        throw EAVIFileError(Format("List index is out of bounds (%d)", stream));
    return streams_[stream];
}

int64_t TAVIFileReader::EntrySamples(const TAVIStream& stream, const TAVIStream::TEntry& entry) const {
    // For audio, a 4096-byte chunk with a block alignment of 4 covers 1024 sample frames.
    // SampleSize is never 0 here, because Extend marks such streams complete before adding any
    // entry.
    return stream.IsAudio() ? entry.Size / stream.SampleSize : 1;
}

bool TAVIFileReader::Extend(TAVIStream& s) {
    // Once a stream's source is exhausted, every later call returns false at once without touching
    // the file.
    if (s.complete_) return false;
    // An audio stream without a block alignment cannot count its samples, so it is left with no
    // entries.
    if (s.IsAudio() && s.SampleSize <= 0) {
        s.complete_ = true;
        return false;
    }
    TAVIRawChunk raw;
    for (;;) {
        // Reaching the entry cap ends the stream just as the end of its source does.
        if (s.entries_.size() >= kMaxEntries || !s.source_->Next(raw)) {
            // An index that lists nothing for the stream is no index for it.
            if (s.entries_.empty() && s.indexKind_ != TAVIIndexKind::Scan) {
                TAVIChunkFilter filter;
                filter.Digits[0] = s.ChunkId[0];
                filter.Digits[1] = s.ChunkId[1];
                filter.Video = !s.IsAudio();
                s.indexKind_ = TAVIIndexKind::Scan;
                s.source_ = MakeScanSource(stream_, fileSize_, filter);
                continue;
            }
            s.complete_ = true;
            s.source_.reset();
            return false;
        }
        const TAVIStream::TEntry* last = s.entries_.empty() ? nullptr : &s.entries_.back();
        TAVIStream::TEntry e{};
        e.Offset = raw.Offset;
        e.Size = raw.Size;
        const int32_t index = static_cast<int32_t>(s.entries_.size());
        if (s.IsAudio()) {
            // Audio chunks too short to hold one sample frame, including empty ones, are skipped.
            // Starts are running sums: chunks of 4096 and 2048 bytes with alignment 4 start at 0
            // and 1024.
            if (raw.Size / s.SampleSize == 0) continue;
            e.Start = last ? last->Start + EntrySamples(s, *last) : 0;
            e.Key = true;
        } else {
            // Chunks outside the stream's time (palette data and the like) are not frames.
            if (raw.NoTime) continue;
            // A video frame's number is its place in the table, and an empty chunk (a dropped
            // frame) is never a key frame.
            e.Start = index;
            e.Key = raw.Key && raw.Size > 0;
        }
        // Both links carry forward from the previous entry. For a key frame, an empty frame and a
        // non-key frame, PrevKey is 0, 0, 0 and PrevNonEmpty is 0, 0, 2.
        e.PrevKey = e.Key ? index : (last ? last->PrevKey : -1);
        e.PrevNonEmpty = e.Size > 0 ? index : (last ? last->PrevNonEmpty : -1);
        s.entries_.push_back(e);
        return true;
    }
}

bool TAVIFileReader::LocateLocked(TAVIStream& s, int64_t sample, size_t& entry) {
    if (sample < 0) return false;
    if (!s.IsAudio()) {
        // For video the sample is the entry index, so the table only has to grow until it reaches
        // that index.
        while (static_cast<int64_t>(s.entries_.size()) <= sample)
            if (!Extend(s)) return false;
        entry = static_cast<size_t>(sample);
        return true;
    }
    // For audio, the table grows until the last entry ends after the sample. upper_bound then
    // finds the first entry that starts later, and the entry before it holds the sample. With
    // starts 0, 1024 and 1536, sample 1100 gives entry 1. The first start is 0 and the sample is
    // at least 0, so the subtraction never goes below 0.
    while (s.entries_.empty() || s.entries_.back().Start + EntrySamples(s, s.entries_.back()) <= sample)
        if (!Extend(s)) return false;
    const auto it = std::upper_bound(s.entries_.begin(), s.entries_.end(), sample,
                                     [](int64_t v, const TAVIStream::TEntry& e) { return v < e.Start; });
    entry = static_cast<size_t>(it - s.entries_.begin()) - 1;
    return true;
}

int64_t TAVIFileReader::Length(int stream) {
    std::lock_guard guard(lock_);
    TAVIStream& s = StreamAt(stream);
    // Drains the source, so every later call for this stream finds the table complete.
    while (Extend(s)) {
    }
    if (s.entries_.empty()) return 0;
    return s.entries_.back().Start + EntrySamples(s, s.entries_.back());
}

bool TAVIFileReader::Locate(int stream, int64_t sample, TAVIChunkLocation& location) {
    std::lock_guard guard(lock_);
    TAVIStream& s = StreamAt(stream);
    size_t i;
    if (!LocateLocked(s, sample, i)) return false;
    const TAVIStream::TEntry& e = s.entries_[i];
    location.Offset = e.Offset;
    location.Size = e.Size;
    location.FirstSample = e.Start;
    location.Samples = EntrySamples(s, e);
    return true;
}

bool TAVIFileReader::CutShort(int stream, int64_t sample) {
    std::lock_guard guard(lock_);
    TAVIStream& s = StreamAt(stream);
    size_t i;
    if (!LocateLocked(s, sample, i)) return false;
    const TAVIStream::TEntry& e = s.entries_[i];
    // An index entry that already claims bytes past the end of the file answers the question
    // without any read.
    if (e.Offset + e.Size > fileSize_) return true;
    // A scan cuts the size to the file: the chunk's own header tells.
    uint8_t header[8];
    // The chunk's own size field lies 4 bytes into the 8-byte header that comes just before its
    // data; an unreadable header gives false.
    if (e.Offset < 8 || !ReadAt(stream_, e.Offset - 8, header, 8)) return false;
    return e.Offset + int64_t{GetLE32(header + 4)} > fileSize_;
}

bool TAVIFileReader::FindKey(int stream, bool key, int64_t& position) {
    std::lock_guard guard(lock_);
    TAVIStream& s = StreamAt(stream);
    size_t i;
    if (!LocateLocked(s, position, i)) return false;
    // Audio positions are left unchanged.
    if (s.IsAudio()) return true;
    const int32_t k = key ? s.entries_[i].PrevKey : s.entries_[i].PrevNonEmpty;
    if (k < 0) return false;
    // For video, Start equals the entry index, so position becomes the frame number of the key
    // frame, or of the frame with data.
    position = s.entries_[k].Start;
    return true;
}

bool TAVIFileReader::Read(int stream, int64_t position, int64_t count, void* buffer, int32_t bufferSize,
                          int32_t& bytesRead, int64_t& samplesRead) {
    bytesRead = 0;
    samplesRead = 0;
    std::lock_guard guard(lock_);
    TAVIStream& s = StreamAt(stream);
    size_t i;
    // With no buffer nothing is read. For audio, the entry starting at 1024 with 512 frames, asked
    // for at 1100, reports 436 frames and 436 × SampleSize bytes.
    if (!buffer) {
        if (!LocateLocked(s, position, i)) return false;
        const TAVIStream::TEntry& e = s.entries_[i];
        if (!s.IsAudio()) {
            bytesRead = static_cast<int32_t>(std::min<uint32_t>(e.Size, INT32_MAX));
            samplesRead = 1;
        } else {
            samplesRead = e.Start + EntrySamples(s, e) - position;
            bytesRead = static_cast<int32_t>(std::min<int64_t>(samplesRead * s.SampleSize, INT32_MAX));
        }
        return true;
    }
    if (bufferSize < 0) return false;
    if (!s.IsAudio()) {
        if (!LocateLocked(s, position, i)) return false;
        const TAVIStream::TEntry& e = s.entries_[i];
        // A video frame is read whole or not at all; an empty frame succeeds with 0 bytes.
        if (e.Size > static_cast<uint32_t>(bufferSize)) return false;
        if (e.Size > 0 && !ReadAt(stream_, e.Offset, buffer, static_cast<int32_t>(e.Size))) return false;
        bytesRead = static_cast<int32_t>(e.Size);
        samplesRead = 1;
        return true;
    }
    if (s.SampleSize <= 0) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    // Only whole sample frames that fit are read: a 1000-byte buffer with SampleSize 4 takes at
    // most 250.
    int64_t left = std::min<int64_t>(count, bufferSize / s.SampleSize);
    int64_t p = position;
    // The loop crosses chunk boundaries and stops at the end of the stream or at a failed read,
    // keeping what it has already read.
    while (left > 0 && LocateLocked(s, p, i)) {
        const TAVIStream::TEntry& e = s.entries_[i];
        const int64_t n = std::min(left, e.Start + EntrySamples(s, e) - p);
        const int64_t bytes = n * s.SampleSize;
        // The read starts part-way into the chunk, (p - e.Start) sample frames past its data
        // offset.
        if (!ReadAt(stream_, e.Offset + (p - e.Start) * s.SampleSize, out, static_cast<int32_t>(bytes)))
            break;
        out += bytes;
        bytesRead += static_cast<int32_t>(bytes);
        samplesRead += n;
        p += n;
        left -= n;
    }
    return samplesRead > 0;
}

} // namespace larkeen
