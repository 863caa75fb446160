/*
 * Provides three ways to list one stream's chunks in order: idx1 entries, OpenDML standard index
 * entries reached through a super index, or a walk over the RIFF data lists. Each Next call fills
 * a TAVIRawChunk with the data offset, size and key and no-time flags, and returns false when
 * nothing is left. The idx1 and super index sources read their entries in batches of up to
 * kBlockSize bytes into a member buffer and hand them out one per call. TAVIChunkFilter chooses a
 * stream's chunks by the two digits that start a chunk id.
 */
#include "source/avi/AVIIndex.h"

#include <algorithm>

#include "source/avi/RIFFChunk.h"

namespace larkeen {

namespace {

constexpr uint32_t kRIFF = MakeFourCC("RIFF");
constexpr uint32_t kLIST = MakeFourCC("LIST");
constexpr uint32_t kAVI = MakeFourCC("AVI ");
constexpr uint32_t kAVIX = MakeFourCC("AVIX");
constexpr uint32_t kMovi = MakeFourCC("movi");
constexpr uint32_t kRec = MakeFourCC("rec ");

class TIdx1Source : public TAVIIndexSource {
public:
    TIdx1Source(TLargeStream& stream, int64_t position, int64_t size, int64_t base,
                const TAVIChunkFilter& filter)
        : stream_(stream), position_(position), entryCount_(size / 16), base_(base), filter_(filter) {}

    bool Next(TAVIRawChunk& chunk) override {
        for (;;) {
            if (bufferPos_ >= bufferLen_) {
                if (nextEntry_ >= entryCount_) return false;
                const int64_t n = std::min<int64_t>(entryCount_ - nextEntry_, kBlockSize / 16);
                if (!ReadAt(stream_, position_ + nextEntry_ * 16, buffer_, static_cast<int32_t>(n * 16))) {
                    // A failed read ends this source for good, since the entry count is cut to the
                    // entries already buffered.
                    entryCount_ = nextEntry_;
                    return false;
                }
                nextEntry_ += n;
                bufferPos_ = 0;
                bufferLen_ = static_cast<int32_t>(n * 16);
            }
            const uint8_t* e = buffer_ + bufferPos_;
            bufferPos_ += 16;
            const uint32_t id = GetLE32(e);
            if (!filter_.Matches(id)) continue;
            const uint32_t flags = GetLE32(e + 4);
            // idx1 offsets point at the chunk header, so adding 8 skips the id and size to reach
            // the data.
            chunk.Offset = base_ + GetLE32(e + 8) + 8;
            chunk.Size = GetLE32(e + 12);
            chunk.Key = (flags & AVIIF_KEYFRAME) != 0;
            chunk.NoTime = (flags & AVIIF_NO_TIME) != 0;
            return true;
        }
    }

private:
    TLargeStream& stream_;
    int64_t position_;
    int64_t entryCount_;
    int64_t base_;
    TAVIChunkFilter filter_;
    int64_t nextEntry_ = 0;
    uint8_t buffer_[kBlockSize];
    int32_t bufferPos_ = 0;
    int32_t bufferLen_ = 0;
};

class TSuperIndexSource : public TAVIIndexSource {
public:
    TSuperIndexSource(TLargeStream& stream, const std::vector<TAVISuperIndexEntry>& entries,
                      int32_t entrySize)
        : stream_(stream), entries_(entries), entrySize_(entrySize) {}

    bool Next(TAVIRawChunk& chunk) override {
        while (index_ < entries_.size()) {
            const TAVISuperIndexEntry& s = entries_[index_];
            if (bufferPos_ >= bufferLen_) {
                // When one standard index is used up, or a read from it fails, the source moves on
                // to the next one.
                if (next_ >= s.EntryCount) {
                    ++index_;
                    next_ = 0;
                    continue;
                }
                const int64_t n = std::min<int64_t>(s.EntryCount - next_, kBlockSize / entrySize_);
                // Entries follow the chunk header (8 bytes) and the index header (24).
                if (!ReadAt(stream_, s.Offset + 32 + next_ * entrySize_, buffer_,
                            static_cast<int32_t>(n * entrySize_))) {
                    ++index_;
                    next_ = 0;
                    continue;
                }
                next_ += n;
                bufferPos_ = 0;
                bufferLen_ = static_cast<int32_t>(n * entrySize_);
            }
            const uint8_t* e = buffer_ + bufferPos_;
            bufferPos_ += entrySize_;
            const uint32_t size = GetLE32(e + 4);
            // Standard entries point straight at the data and count from BaseOffset. The top bit
            // of the size marks a frame that is not a key frame; bytes beyond the first 8 of
            // longer entries are ignored.
            chunk.Offset = s.BaseOffset + GetLE32(e);
            chunk.Size = size & 0x7FFFFFFF;
            chunk.Key = (size & 0x80000000) == 0;
            chunk.NoTime = false;
            return true;
        }
        return false;
    }

private:
    TLargeStream& stream_;
    std::vector<TAVISuperIndexEntry> entries_;
    int32_t entrySize_;
    size_t index_ = 0;
    int64_t next_ = 0;
    uint8_t buffer_[kBlockSize];
    int32_t bufferPos_ = 0;
    int32_t bufferLen_ = 0;
};

class TScanSource : public TAVIIndexSource {
public:
    TScanSource(TLargeStream& stream, int64_t fileSize, const TAVIChunkFilter& filter)
        : walker_(stream, 0, fileSize), filter_(filter) {}

    bool Next(TAVIRawChunk& chunk) override {
        TRIFFChunk c;
        while (walker_.Next(c)) {
            if (c.IsList()) {
                // Only RIFF "AVI "/"AVIX" parts and "movi"/"rec " lists are entered; all other
                // lists are skipped whole.
                const bool part =
                    c.Depth == 0 && c.Id == kRIFF && (c.ListType == kAVI || c.ListType == kAVIX);
                const bool data = c.Depth > 0 && c.Id == kLIST && (c.ListType == kMovi || c.ListType == kRec);
                if ((part || data) && !walker_.Descend(c)) return false;
                continue;
            }
            if (c.Depth == 0 || (c.ParentType != kMovi && c.ParentType != kRec)) continue;
            if (!filter_.Matches(c.Id)) continue;
            chunk.Offset = c.DataPosition;
            // Sizes larger than 32 bits are clamped so they fit the field.
            chunk.Size = static_cast<uint32_t>(std::min<int64_t>(c.DataSize, 0xFFFFFFFF));
            chunk.Key = chunk.Size > 0; // a scan cannot tell key frames apart
            chunk.NoTime = false;
            return true;
        }
        return false;
    }

private:
    TRIFFWalker walker_;
    TAVIChunkFilter filter_;
};

} // namespace

bool TAVIChunkFilter::Matches(uint32_t id) const {
    // A chunk id's first character sits in its low byte, so "01wb" yields '0' and '1'.
    const char c0 = static_cast<char>(id & 0xFF);
    const char c1 = static_cast<char>((id >> 8) & 0xFF);
    if (c0 != Digits[0] || c1 != Digits[1]) return false;
    // Video filters reject ids whose third and fourth characters are 'p' and 'c'.
    if (Video && ((id >> 16) & 0xFF) == 'p' && (id >> 24) == 'c') return false;
    return true;
}

std::unique_ptr<TAVIIndexSource> MakeIdx1Source(TLargeStream& stream, int64_t position, int64_t size,
                                                int64_t base, const TAVIChunkFilter& filter) {
    return std::make_unique<TIdx1Source>(stream, position, size, base, filter);
}

std::unique_ptr<TAVIIndexSource> MakeSuperIndexSource(TLargeStream& stream,
                                                      const std::vector<TAVISuperIndexEntry>& entries,
                                                      int32_t entrySize) {
    return std::make_unique<TSuperIndexSource>(stream, entries, entrySize);
}

std::unique_ptr<TAVIIndexSource> MakeScanSource(TLargeStream& stream, int64_t fileSize,
                                                const TAVIChunkFilter& filter) {
    return std::make_unique<TScanSource>(stream, fileSize, filter);
}

} // namespace larkeen
