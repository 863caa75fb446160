/*
 * Builds small AVI files in memory for the reader tests. AddStream and the chunk adders only queue
 * descriptions, and Finish lays out the whole file through TByteWriter: the header list, a JUNK
 * chunk, one or more movi parts, and the chosen indexes. Values that are unknown when their field
 * is written, such as the total frame count, super index entries and chunk offsets, are first
 * written as zero and patched once known. The free functions build stream formats and give the
 * deterministic pixel and luma values the tests compare decoded frames against.
 */
#include "support/AVIWriter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/ByteWriter.h"

namespace larkeen::test {

namespace {

constexpr uint32_t kVids = TestFourCC("vids");

// Two decimal digits of the stream number and a two-letter suffix: stream 3 with "db" gives
// "03db", for streams 0 to 99.
std::string ChunkId(int stream, const char* suffix) {
    std::string id(4, '0');
    id[0] = static_cast<char>('0' + stream / 10);
    id[1] = static_cast<char>('0' + stream % 10);
    id[2] = suffix[0];
    id[3] = suffix[1];
    return id;
}

std::string IndexChunkId(int stream) {
    // "ix" plus the stream's two digits: stream 1 gives "ix01".
    return "ix" + ChunkId(stream, "ix").substr(0, 2);
}

} // namespace

TTestAVIWriter::TTestAVIWriter(const TTestAVIOptions& options) : options_(options) {}

int TTestAVIWriter::AddStream(const TTestAVIStream& stream) {
    streams_.push_back(stream);
    // The returned index is the stream number that AddChunk and AddPaletteChange expect.
    return static_cast<int>(streams_.size()) - 1;
}

void TTestAVIWriter::AddChunk(int stream, const std::vector<uint8_t>& data, bool key) {
    // chunks_ order is the order chunks appear in the movi lists.
    chunks_.push_back({stream, data, key, false});
}

void TTestAVIWriter::AddPaletteChange(int stream, const std::vector<uint8_t>& data) {
    chunks_.push_back({stream, data, false, true});
}

std::string TTestAVIWriter::Finish() const {
    const bool odml = options_.Index == TTestAVIIndex::OpenDML;
    // Without OpenDML all chunks go into one part; ChunksPerPart is clamped to at least 1.
    const size_t perPart = odml ? static_cast<size_t>(std::max(options_.ChunksPerPart, 1)) : chunks_.size();
    // Ceiling division: 10 chunks at 4 per part give 3 parts; with no chunks there is still one
    // empty part.
    const size_t parts = chunks_.empty() ? 1 : (chunks_.size() + perPart - 1) / perPart;

    TByteWriter w;
    const size_t riff = w.BeginList("RIFF", "AVI ");
    const size_t hdrl = w.BeginList("LIST", "hdrl");
    const size_t avih = w.BeginChunk("avih");
    // avih fields in order: microseconds per frame (40000, i.e. 25 fps), max bytes per second,
    // padding, flags, total frames, initial frames, stream count, buffer size, width, height and
    // four reserved words.
    w.U32(40000);
    w.U32(0);
    w.U32(0);
    // 0x10 is the AVIF_HASINDEX flag.
    w.U32(options_.HasIndexFlag ? 0x10 : 0);
    w.U32(0); // total frames, patched below
    const size_t totalFramesAt = w.Size() - 4;
    w.U32(0);
    w.U32(options_.StreamCountOverride ? options_.StreamCountOverride
                                       : static_cast<uint32_t>(streams_.size()));
    w.U32(0);
    w.U32(0);
    w.U32(0);
    for (int i = 0; i < 4; ++i) w.U32(0);
    w.EndChunk(avih);

    // Super index entries are patched once the standard indexes are written.
    std::vector<size_t> superEntriesAt(streams_.size(), 0);
    for (size_t s = 0; s < streams_.size(); ++s) {
        const TTestAVIStream& st = streams_[s];
        const size_t strl = w.BeginList("LIST", "strl");
        const size_t strh = w.BeginChunk("strh");
        // strh fields: type, handler, flags, priority, language, initial frames, scale, rate,
        // start, length, buffer size, quality, sample size and the frame rectangle as four 16-bit
        // values.
        w.U32(st.Type);
        w.U32(st.Handler);
        w.U32(0);
        w.U16(0);
        w.U16(0);
        w.U32(0);
        w.U32(st.Scale);
        w.U32(st.Rate);
        w.U32(0);
        // Length counts chunks for video or when SampleSize is 0, otherwise samples. For example,
        // a 4000-byte chunk of 4-byte stereo 16-bit PCM adds 1000. Palette chunks are left out.
        uint32_t length = 0;
        for (const TChunk& c : chunks_)
            if (c.Stream == static_cast<int>(s) && !c.Palette)
                length += st.Type == kVids || st.SampleSize == 0
                              ? 1
                              : static_cast<uint32_t>(c.Data.size()) / st.SampleSize;
        w.U32(length);
        w.U32(0);
        // Quality -1, the default.
        w.U32(0xFFFFFFFF);
        w.U32(st.SampleSize);
        for (int i = 0; i < 4; ++i) w.U16(0);
        w.EndChunk(strh);
        const size_t strf = w.BeginChunk("strf");
        w.Bytes(st.Format.data(), st.Format.size());
        w.EndChunk(strf);
        if (odml) {
            // Super index header: 4 longs per entry, sub-type 0, type 0 (index of indexes), one
            // entry per part, the stream's data chunk id and three reserved words.
            const size_t indx = w.BeginChunk("indx");
            w.U16(4);
            w.U8(0);
            w.U8(0);
            w.U32(static_cast<uint32_t>(parts));
            w.FourCC(ChunkId(static_cast<int>(s), st.Type == kVids ? "db" : "wb"));
            for (int i = 0; i < 3; ++i) w.U32(0);
            // Each 16-byte entry (offset, size, duration) is zero for now and patched once that
            // part's standard index exists.
            superEntriesAt[s] = w.Size();
            for (size_t p = 0; p < parts; ++p) {
                w.U64(0);
                w.U32(0);
                w.U32(0);
            }
            w.EndChunk(indx);
        }
        if (!st.Name.empty()) {
            const size_t strn = w.BeginChunk("strn");
            w.Bytes(st.Name.data(), st.Name.size());
            // The stream name is written NUL-terminated.
            w.U8(0);
            w.EndChunk(strn);
        }
        w.EndChunk(strl);
    }
    w.EndChunk(hdrl);
    const size_t junk = w.BeginChunk("JUNK");
    for (int i = 0; i < 13; ++i) w.U8(0); // odd size: the pad byte must be honoured
    w.EndChunk(junk);

    // Header is the offset idx1 points at; Data is the offset the OpenDML standard index points
    // at.
    struct TPlaced {
        size_t Header; // chunk header position
        size_t Data;
    };
    std::vector<TPlaced> placed(chunks_.size());
    size_t firstMovi = 0;
    size_t riffEnd = 0;
    for (size_t p = 0; p < parts; ++p) {
        // Part 0 stays inside the RIFF opened at the start, while later parts each open a RIFF
        // "AVIX".
        size_t part = riff;
        if (p > 0) part = w.BeginList("RIFF", "AVIX");
        const size_t movi = w.BeginList("LIST", "movi");
        if (p == 0) firstMovi = movi;
        // Chunk range of this part: with 10 chunks at 4 per part, part 2 covers [8, 10).
        const size_t first = p * perPart;
        const size_t last = std::min(chunks_.size(), first + perPart);
        for (size_t i = first; i < last; ++i) {
            const TChunk& c = chunks_[i];
            size_t rec = 0;
            if (options_.RecLists) rec = w.BeginList("LIST", "rec ");
            const bool video = streams_[c.Stream].Type == kVids;
            placed[i].Header = w.Size();
            const size_t ck = w.BeginChunk(ChunkId(c.Stream, c.Palette ? "pc" : (video ? "db" : "wb")));
            placed[i].Data = w.Size();
            w.Bytes(c.Data.data(), c.Data.size());
            w.EndChunk(ck);
            if (options_.RecLists) w.EndChunk(rec);
        }
        // One standard index per stream per part, placed inside this part's movi list before it is
        // closed.
        if (odml) {
            for (size_t s = 0; s < streams_.size(); ++s) {
                const bool video = streams_[s].Type == kVids;
                std::vector<size_t> mine;
                for (size_t i = first; i < last; ++i)
                    if (chunks_[i].Stream == static_cast<int>(s) && !chunks_[i].Palette) mine.push_back(i);
                const size_t ixAt = w.Size();
                const size_t ix = w.BeginChunk(IndexChunkId(static_cast<int>(s)));
                // Standard index header: 2 longs per entry, sub-type 0, type 1 (index of chunks),
                // entry count, chunk id, 64-bit base offset and a reserved word.
                w.U16(2);
                w.U8(0);
                w.U8(1);
                w.U32(static_cast<uint32_t>(mine.size()));
                w.FourCC(ChunkId(static_cast<int>(s), video ? "db" : "wb"));
                const uint64_t base = movi - 4; // any base works; the list start is customary
                w.U64(base);
                w.U32(0);
                uint32_t duration = 0;
                for (size_t i : mine) {
                    w.U32(static_cast<uint32_t>(placed[i].Data - base));
                    const uint32_t size = static_cast<uint32_t>(chunks_[i].Data.size());
                    // Bit 31 of the size marks a chunk that is not a key frame.
                    w.U32(size | (chunks_[i].Key ? 0 : 0x80000000u));
                    duration += video || streams_[s].SampleSize == 0 ? 1 : size / streams_[s].SampleSize;
                }
                w.EndChunk(ix);
                // Entries are 16 bytes: the 64-bit offset of the ix chunk header, its whole length
                // including the 8-byte header, and the duration in frames or samples.
                const size_t entry = superEntriesAt[s] + p * 16;
                w.Patch64(entry, ixAt);
                w.Patch32(entry + 8, static_cast<uint32_t>(w.Size() - ixAt));
                w.Patch32(entry + 12, duration);
            }
        }
        w.EndChunk(movi);
        if (p == 0) {
            // idx1 is written only after the first movi list, inside the first RIFF, and lists
            // only that part's chunks; without OpenDML that is every chunk.
            const bool idx1 = options_.Index == TTestAVIIndex::Idx1Relative ||
                              options_.Index == TTestAVIIndex::Idx1Absolute || (odml && options_.OpenDMLIdx1);
            if (idx1) {
                const size_t index = w.BeginChunk("idx1");
                // Relative offsets count from the "movi" list type.
                const size_t base = options_.Index == TTestAVIIndex::Idx1Absolute ? 0 : firstMovi + 4;
                for (size_t i = first; i < last; ++i) {
                    const TChunk& c = chunks_[i];
                    const bool video = streams_[c.Stream].Type == kVids;
                    uint32_t flags = 0;
                    // 0x100 (AVIIF_NO_TIME) marks palette changes, and 0x10 marks key frames; an
                    // empty chunk (a dropped frame) is never flagged as a key frame.
                    if (c.Palette)
                        flags |= 0x100;
                    else if (c.Key && !c.Data.empty())
                        flags |= 0x10;
                    w.FourCC(ChunkId(c.Stream, c.Palette ? "pc" : (video ? "db" : "wb")));
                    w.U32(flags);
                    w.U32(static_cast<uint32_t>(placed[i].Header - base));
                    w.U32(static_cast<uint32_t>(c.Data.size()));
                }
                w.EndChunk(index);
            }
            w.EndChunk(riff);
            riffEnd = w.Size();
        } else {
            w.EndChunk(part);
        }
    }
    (void)riffEnd;
    uint32_t frames = 0;
    for (const TChunk& c : chunks_)
        if (!streams_.empty() && streams_[c.Stream].Type == kVids && c.Stream == 0 && !c.Palette) ++frames;
    w.Patch32(totalFramesAt, frames);
    return w.Text();
}

// strf is a 40-byte bitmap info header: size, width, height (a negative height is stored as is),
// planes 1, bit count, compression, then five zero fields. The handler repeats the compression
// code.
TTestAVIStream MakeVideoStream(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression,
                               uint32_t rate, uint32_t scale) {
    TTestAVIStream s;
    s.Type = kVids;
    s.Handler = compression;
    s.Rate = rate;
    s.Scale = scale;
    TByteWriter f;
    f.U32(40);
    f.U32(static_cast<uint32_t>(width));
    f.U32(static_cast<uint32_t>(height));
    f.U16(1);
    f.U16(bitCount);
    f.U32(compression);
    f.U32(0);
    f.U32(0);
    f.U32(0);
    f.U32(0);
    f.U32(0);
    s.Format = f.Vector();
    return s;
}

TTestAVIStream MakeBitfieldsVideoStream(int32_t width, int32_t height) {
    // Compression 3 is BI_BITFIELDS; the red, green and blue masks follow the header, making strf
    // 52 bytes.
    TTestAVIStream s = MakeVideoStream(width, height, 32, 3);
    TByteWriter masks;
    masks.U32(0xFF0000);
    masks.U32(0xFF00);
    masks.U32(0xFF);
    const auto m = masks.Vector();
    s.Format.insert(s.Format.end(), m.begin(), m.end());
    return s;
}

// strf is a PCM wave format (tag 1) with block align = channels × bits / 8; for example 2 × 16 / 8
// = 4. That align becomes SampleSize, so strh lengths count samples.
TTestAVIStream MakePCMAudioStream(uint16_t channels, uint32_t samplesPerSec, uint16_t bits) {
    TTestAVIStream s;
    s.Type = TestFourCC("auds");
    s.Rate = samplesPerSec;
    s.Scale = 1;
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    s.SampleSize = align;
    TByteWriter f;
    f.U16(1);
    f.U16(channels);
    f.U32(samplesPerSec);
    f.U32(samplesPerSec * align);
    f.U16(align);
    f.U16(bits);
    f.U16(0);
    s.Format = f.Vector();
    return s;
}

void TestPixel(int frame, int x, int y, uint8_t bgr[3]) {
    // Values wrap modulo 256 through the casts; frame 0 at (0, 0) gives blue 0, green 0, red 1.
    bgr[0] = static_cast<uint8_t>(x * 7 + frame * 31);
    bgr[1] = static_cast<uint8_t>(y * 13 + frame * 3);
    bgr[2] = static_cast<uint8_t>(x + y * 5 + frame * 17 + 1);
}

std::vector<uint8_t> MakeRGBFrame(int frame, int32_t width, int32_t height, int bytesPerPixel) {
    const bool bottomUp = height > 0;
    const int32_t h = bottomUp ? height : -height;
    // Rows are padded to 4 bytes: width 3 at 3 bytes per pixel gives 9, rounded up to 12. The
    // padding stays 0.
    const size_t stride = (static_cast<size_t>(width) * bytesPerPixel + 3) & ~size_t{3};
    std::vector<uint8_t> data(stride * h, 0);
    for (int32_t y = 0; y < h; ++y) {
        // With a positive height, logical row y is stored at h - 1 - y; a negative height keeps
        // top-down order.
        uint8_t* row = data.data() + stride * (bottomUp ? h - 1 - y : y);
        for (int32_t x = 0; x < width; ++x) {
            TestPixel(frame, x, y, row + x * bytesPerPixel);
            if (bytesPerPixel == 4) row[x * 4 + 3] = 0xEE;
        }
    }
    return data;
}

uint8_t GreyYUVLuma(int frame, int x, int y) {
    // Luma stays in 16..235.
    return static_cast<uint8_t>(16 + (frame * 7 + x + y) % 220);
}

std::vector<uint8_t> MakeGreyYUVFrame(int frame, int32_t width, int32_t height, bool uyvy) {
    std::vector<uint8_t> data(static_cast<size_t>(width) * 2 * height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = data.data() + (static_cast<size_t>(y) * width + x) * 2;
            // Two bytes per pixel: luma at the even byte and chroma 128 at the odd one, or swapped
            // when uyvy is true.
            p[uyvy ? 1 : 0] = GreyYUVLuma(frame, x, y);
            p[uyvy ? 0 : 1] = 128;
        }
    return data;
}

std::string FourCCText(uint32_t fourcc) {
    std::string s(4, ' ');
    // The inverse of TestFourCC: the low byte is the first character.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    return s;
}

} // namespace larkeen::test
