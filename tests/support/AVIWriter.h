// Small AVI files for the reader tests: AVI 1.0 with an idx1 index (offsets
// relative to "movi" or absolute) or no index at all, and OpenDML files with a
// super index per stream, standard indexes and several "AVIX" parts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace larkeen::test {

enum class TTestAVIIndex {
    Idx1Relative,
    Idx1Absolute,
    None,    // readers must scan
    OpenDML, // indx + ix## per part, optionally idx1 for the first part too
};

struct TTestAVIOptions {
    TTestAVIIndex Index = TTestAVIIndex::Idx1Relative;
    // OpenDML: data chunks per RIFF part (the first part included).
    int ChunksPerPart = 4;
    bool OpenDMLIdx1 = false;         // also write idx1 for the first part
    bool HasIndexFlag = true;         // AVIF_HASINDEX in the main header
    bool RecLists = false;            // wrap each chunk in a LIST "rec "
    uint32_t StreamCountOverride = 0; // written into avih when not 0
};

struct TTestAVIStream {
    uint32_t Type = 0; // "vids" / "auds" fourcc
    uint32_t Handler = 0;
    uint32_t Rate = 25;
    uint32_t Scale = 1;
    uint32_t SampleSize = 0;
    std::vector<uint8_t> Format; // strf bytes
    std::string Name;            // strn, when not empty
};

class TTestAVIWriter {
public:
    explicit TTestAVIWriter(const TTestAVIOptions& options = {});

    int AddStream(const TTestAVIStream& stream);
    // A data chunk of the stream, in file order. Video chunks are key frames
    // unless said otherwise; an empty chunk is a dropped frame.
    void AddChunk(int stream, const std::vector<uint8_t>& data, bool key = true);
    // A palette-change chunk ("##pc"), listed in idx1 with AVIIF_NO_TIME.
    void AddPaletteChange(int stream, const std::vector<uint8_t>& data);

    std::string Finish() const;

private:
    struct TChunk {
        int Stream;
        std::vector<uint8_t> Data;
        bool Key;
        bool Palette;
    };
    TTestAVIOptions options_;
    std::vector<TTestAVIStream> streams_;
    std::vector<TChunk> chunks_;
};

// Stream descriptions.
TTestAVIStream MakeVideoStream(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression,
                               uint32_t rate = 25, uint32_t scale = 1);
// strf for 32-bit BI_BITFIELDS with the usual masks.
TTestAVIStream MakeBitfieldsVideoStream(int32_t width, int32_t height);
TTestAVIStream MakePCMAudioStream(uint16_t channels, uint32_t samplesPerSec, uint16_t bits);

// The pixel (blue, green, red) the tests put at (x, y) of frame n.
void TestPixel(int frame, int x, int y, uint8_t bgr[3]);
// Frame n in the stream's layout: 24-bit or 32-bit rows (bottom-up when
// height > 0, rows padded to 4 bytes).
std::vector<uint8_t> MakeRGBFrame(int frame, int32_t width, int32_t height, int bytesPerPixel);
// Packed 4:2:2 frame of grey levels: luma 16 + (frame × 7 + x + y) % 220 with
// neutral chroma.
std::vector<uint8_t> MakeGreyYUVFrame(int frame, int32_t width, int32_t height, bool uyvy);
uint8_t GreyYUVLuma(int frame, int x, int y);

std::string FourCCText(uint32_t fourcc);
constexpr uint32_t TestFourCC(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

} // namespace larkeen::test
