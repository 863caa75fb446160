/*
 * Writes one frame as a picture through a TByteSink, whose write failures become EExportFileError
 * through RaisePictureWrite. The bitmap gets a 14-byte file header and a 40-byte info header, then
 * the rows from the bottom one up with their stride padding. The PPM gets a text header, then
 * unpadded rows from the top with blue and red swapped.
 */
#include "output/PictureFileWriter.h"

#include <vector>

#include "output/ByteSink.h"
#include "output/OutputErrors.h"
#include "platform/StrUtils.h"
#include "source/avi/RIFFChunk.h"

namespace larkeen {

namespace {

// A non-empty stream reason is added in parentheses.
[[noreturn]] void RaisePictureWrite(const std::string& reason) {
    const std::string text = "Error writing to the picture file";
    throw EExportFileError(reason.empty() ? text : text + " (" + reason + ")");
}

constexpr uint32_t kFileHeaderSize = 14, kInfoHeaderSize = 40;

} // namespace

void WriteBMPFile(TLargeStream& stream, const TDIB& frame) {
    TByteSink sink(stream, RaisePictureWrite);
    const int32_t stride = frame.Stride();
    const auto imageSize = static_cast<uint32_t>(frame.SizeInBytes());
    sink.U8('B');
    sink.U8('M');
    // File size is the 54 header bytes plus the image bytes.
    sink.U32(kFileHeaderSize + kInfoHeaderSize + imageSize);
    sink.U32(0);
    // The pixel data starts right after the two headers, at byte 54.
    sink.U32(kFileHeaderSize + kInfoHeaderSize);
    sink.U32(kInfoHeaderSize);
    sink.U32(static_cast<uint32_t>(frame.Width()));
    sink.U32(static_cast<uint32_t>(frame.Height())); // positive: bottom-up rows
    sink.U16(1);
    sink.U16(24);
    sink.U32(0); // BI_RGB
    sink.U32(imageSize);
    sink.U32(0);
    sink.U32(0);
    sink.U32(0);
    sink.U32(0);
    // Rows go out from the last scan line to the first, matching the positive height. Each row is
    // stride bytes long, padding included.
    for (int32_t y = frame.Height() - 1; y >= 0; --y) sink.Write(frame.ScanLine(y), stride);
}

void WritePPMFile(TLargeStream& stream, const TDIB& frame) {
    TByteSink sink(stream, RaisePictureWrite);
    const std::string header = Format("P6\n%d %d\n255\n", frame.Width(), frame.Height());
    sink.Write(header.data(), static_cast<int64_t>(header.size()));
    // Width * 3 bytes with no padding, reused for every row.
    std::vector<uint8_t> row(static_cast<size_t>(frame.Width()) * 3);
    for (int32_t y = 0; y < frame.Height(); ++y) {
        const uint8_t* p = frame.ScanLine(y);
        for (size_t x = 0; x < row.size(); x += 3) {
            // The scan line holds blue, green, red, while PPM wants red first, so bytes 0 and 2 of
            // each pixel swap.
            row[x] = p[x + 2];
            row[x + 1] = p[x + 1];
            row[x + 2] = p[x];
        }
        sink.Write(row.data(), static_cast<int64_t>(row.size()));
    }
}

} // namespace larkeen
