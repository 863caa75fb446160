/*
 * Builds media test files in memory: wave format records, patterned PCM samples, RIFF wave files
 * with optional damage, and 24-bit BMP and P6 PPM pictures. Each builder appends fields to a
 * TByteWriter and returns its bytes. The wave builder nests chunks by keeping the offset that
 * BeginList or BeginChunk returns and handing it to EndChunk. Size fields can be overwritten
 * afterwards with Patch32. The picture builders take their pixels from TestPixel or MakeRGBFrame,
 * so a reader test can rebuild the expected image from the same frame number.
 */
#include "support/MediaTestFiles.h"

#include "support/AVIWriter.h"
#include "support/ByteWriter.h"

namespace larkeen::test {

std::vector<uint8_t> MakePCMWaveFormat(uint16_t channels, uint32_t rate, uint16_t bits, bool withCbSize) {
    // Block align is the size of one sample frame: bits rounded up to whole bytes, times channels;
    // e.g. 2 channels of 20 bits give 2 × 3 = 6 bytes.
    const uint16_t align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    TByteWriter w;
    w.U16(1);
    w.U16(channels);
    w.U32(rate);
    // Average bytes per second is rate × block align; e.g. 44100 Hz at align 4 gives 176400.
    w.U32(rate * align);
    w.U16(align);
    w.U16(bits);
    // The extra zero is the cbSize field, which turns the 16-byte record into 18 bytes.
    if (withCbSize) w.U16(0);
    return w.Vector();
}

std::vector<uint8_t> MakeExtensiblePCMWaveFormat(uint16_t channels, uint32_t rate, uint16_t bits,
                                                 uint16_t validBits, uint32_t channelMask) {
    const uint16_t align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    TByteWriter w;
    w.U16(0xFFFE);
    w.U16(channels);
    w.U32(rate);
    w.U32(rate * align);
    w.U16(align);
    w.U16(bits);
    // 22 is the byte count of the extension written below: 2 valid bits + 4 channel mask + 16
    // sub-format bytes (4 + 2 + 2 + 8).
    w.U16(22);
    w.U16(validBits);
    w.U32(channelMask);
    // KSDATAFORMAT_SUBTYPE_PCM {00000001-0000-0010-8000-00AA00389B71}
    w.U32(1);
    w.U16(0);
    w.U16(0x10);
    const uint8_t tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    w.Bytes(tail, 8);
    return w.Vector();
}

std::vector<uint8_t> MakeTestSamples(int64_t frames, int blockAlign, int64_t firstFrame) {
    std::vector<uint8_t> data(static_cast<size_t>(frames * blockAlign));
    // Each byte depends on the absolute frame index i + firstFrame, so a buffer made from a later
    // firstFrame matches the same span of a longer buffer; e.g. frame 2, byte 1 gives (14 + 29) &
    // 0xFF = 43.
    for (int64_t i = 0; i < frames; ++i)
        for (int k = 0; k < blockAlign; ++k)
            data[static_cast<size_t>(i * blockAlign + k)] =
                static_cast<uint8_t>(((i + firstFrame) * 7 + k * 29) & 0xFF);
    return data;
}

std::string MakeWaveFile(const std::vector<uint8_t>& format, const std::vector<uint8_t>& data,
                         const TTestWaveOptions& options) {
    TByteWriter w;
    const size_t riff = w.BeginList("RIFF", "WAVE");
    const size_t fmt = w.BeginChunk("fmt ");
    w.Bytes(format.data(), format.size());
    w.EndChunk(fmt);
    // With this option a reader must step over a LIST chunk before it reaches the data chunk.
    if (options.InfoListBeforeData) {
        const size_t list = w.BeginList("LIST", "INFO");
        const size_t name = w.BeginChunk("INAM");
        w.Text("test");
        // A terminating zero byte follows the INAM text.
        w.U8(0);
        w.EndChunk(name);
        w.EndChunk(list);
    }
    const size_t chunk = w.BeginChunk("data");
    w.Bytes(data.data(), data.size());
    w.EndChunk(chunk);
    // The override is patched in after EndChunk(chunk), so it replaces the size written when the
    // chunk was closed, while the data bytes stay as they are.
    if (options.DataSizeOverride >= 0) w.Patch32(chunk, static_cast<uint32_t>(options.DataSizeOverride));
    w.EndChunk(riff);
    // The RIFF size is patched the same way, only after the outer list is closed.
    if (options.RiffSizeOverride >= 0) w.Patch32(riff, static_cast<uint32_t>(options.RiffSizeOverride));
    return w.Text();
}

std::string MakeBMPFile(int frame, int32_t width, int32_t height, bool topDown) {
    // BMP rows are padded to a multiple of 4 bytes; e.g. width 5 gives 15 bytes, rounded up to 16.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    TByteWriter w;
    w.Text("BM");
    // The file size is the 54-byte header (14-byte file header plus the 40-byte info header
    // written below) plus stride × height.
    w.U32(static_cast<uint32_t>(54 + stride * height));
    w.U32(0);
    w.U32(54);
    w.U32(40);
    w.U32(static_cast<uint32_t>(width));
    // A negative height marks a top-down bitmap, and the same signed height is passed to
    // MakeRGBFrame for the pixels.
    w.U32(static_cast<uint32_t>(topDown ? -height : height));
    w.U16(1);
    w.U16(24);
    // The remaining six info-header fields are zero: no compression, no image size, no resolution
    // and no palette counts.
    for (int i = 0; i < 6; ++i) w.U32(0);
    const auto pixels = MakeRGBFrame(frame, width, topDown ? -height : height, 3);
    w.Bytes(pixels.data(), pixels.size());
    return w.Text();
}

std::string MakePPMFile(int frame, int32_t width, int32_t height, const std::string& header) {
    TByteWriter w;
    // The default header for a 4 × 2 picture is "P6\n4 2\n255\n". A caller's header is written as
    // given, with no check against width and height.
    w.Text(header.empty() ? "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n"
                          : header);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t bgr[3];
            TestPixel(frame, x, y, bgr);
            // P6 stores red, green, blue, so the bytes of the bgr array are written in reverse.
            w.U8(bgr[2]);
            w.U8(bgr[1]);
            w.U8(bgr[0]);
        }
    return w.Text();
}

} // namespace larkeen::test
