/*
 * Loads BMP and binary P6 PPM pictures and turns them into 24-bit blue-green-red rows, top row
 * first. A file is first read whole into memory, up to a fixed cap. A parser then fills a layout
 * (size, row stride, pixel offset, palette or channel masks) and checks every header size against
 * the bytes present. Only after that does a decoder walk the rows. Probing looks at two magic
 * bytes before reading the whole file, then tries BMP and falls back to PPM.
 */
#include "source/picture/BitmapFile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "MPEGEncoder/stream/LargeFileStream.h"
#include "platform/StrUtils.h"
#include "source/avi/RIFFChunk.h"

namespace larkeen {

namespace {

// Files above 2^30 bytes are refused before reading, which also keeps the size within the int32_t
// count passed to ReadAt.
constexpr int64_t kMaxPictureFileSize = int64_t{1} << 30;

// Each side must be 1..16384 and the product at most 2^26 pixels; for example, 16384x16384 passes
// the side test but has 2^28 pixels and is refused. The int64_t arguments keep the product of two
// 32-bit header values from overflowing.
void CheckPictureSize(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
        width * height > kMaxPicturePixels)
        throw EBitmapFileError(Format("Unsupported picture size %lldx%lld", static_cast<long long>(width),
                                      static_cast<long long>(height)));
}

// ---- BMP ----

struct TBMPLayout {
    int32_t Width = 0;
    int32_t Height = 0;
    bool TopDown = false;
    int Bits = 0;
    uint32_t Masks[3] = {0, 0, 0}; // red, green, blue for 16 and 32 bits
    // Each entry holds the first three bytes of a file palette entry; entries the file does not
    // supply stay zero.
    uint8_t Palette[256][3] = {};  // blue, green, red
    size_t DataOffset = 0;
    // Bytes per stored row, rounded up to a multiple of 4.
    size_t Stride = 0;
};

void ParseBMP(const uint8_t* data, size_t size, TBMPLayout& layout) {
    // The 14-byte file header plus 12 bytes ensures the size word and the fields of the smallest
    // (12-byte) info header can be read.
    if (!data || size < sizeof(TBitmapFileHeader) + 12 || data[0] != 'B' || data[1] != 'M')
        throw EBitmapFileError("Not a bitmap file");
    const auto fileHeader = LoadRecord<TBitmapFileHeader>(data, size);
    const uint8_t* info = data + sizeof(TBitmapFileHeader);
    const size_t infoAvailable = size - sizeof(TBitmapFileHeader);
    const uint32_t infoSize = GetLE32(info);

    int64_t width = 0;
    int64_t height = 0;
    uint32_t compression = BI_RGB;
    uint32_t colorsUsed = 0;
    size_t paletteEntrySize = 4;
    // By default the palette starts right after the info header; the masks case below can move it.
    size_t palettePosition = sizeof(TBitmapFileHeader) + infoSize;
    // A 12-byte header has 16-bit width and height and 3-byte palette entries. Any other size must
    // be at least the 40-byte Windows header and must fit in the bytes present.
    if (infoSize == 12) { // OS/2 core header
        width = GetLE16(info + 4);
        height = GetLE16(info + 6);
        layout.Bits = GetLE16(info + 10);
        paletteEntrySize = 3;
    } else if (infoSize >= sizeof(TBitmapInfoHeader) && infoSize <= infoAvailable) {
        const auto h = LoadRecord<TBitmapInfoHeader>(info, infoAvailable);
        width = h.biWidth;
        height = h.biHeight;
        layout.Bits = h.biBitCount;
        compression = h.biCompression;
        colorsUsed = h.biClrUsed;
        if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
            const uint8_t* masks = info + sizeof(TBitmapInfoHeader);
            // A 40-byte header is followed by the three 4-byte masks, so the palette moves past
            // them (16 bytes when an alpha mask follows too). A larger header holds the masks
            // itself and must be at least 52 bytes.
            if (infoSize == sizeof(TBitmapInfoHeader)) {
                if (infoAvailable < sizeof(TBitmapInfoHeader) + 12)
                    throw EBitmapFileError("Truncated bitmap file");
                palettePosition += compression == BI_ALPHABITFIELDS ? 16 : 12;
            } else if (infoSize < sizeof(TBitmapInfoHeader) + 12) {
                throw EBitmapFileError("Truncated bitmap file");
            }
            for (int i = 0; i < 3; ++i) layout.Masks[i] = GetLE32(masks + 4 * i);
        }
    } else {
        throw EBitmapFileError("Not a bitmap file");
    }

    // A negative height marks rows stored top first; the sign is dropped before the size check.
    layout.TopDown = height < 0;
    height = height < 0 ? -height : height;
    CheckPictureSize(width, height);
    layout.Width = static_cast<int32_t>(width);
    layout.Height = static_cast<int32_t>(height);

    // Uncompressed 16- and 32-bit pictures get default masks (5-5-5 and 8-8-8). 1-, 4-, 8- and
    // 24-bit pictures need no masks. Every other compression, run-length ones included, is
    // refused.
    switch (compression) {
    case BI_RGB:
        if (layout.Bits == 16) {
            layout.Masks[0] = 0x7C00, layout.Masks[1] = 0x03E0, layout.Masks[2] = 0x001F;
        } else if (layout.Bits == 32) {
            layout.Masks[0] = 0xFF0000, layout.Masks[1] = 0xFF00, layout.Masks[2] = 0xFF;
        } else if (layout.Bits != 1 && layout.Bits != 4 && layout.Bits != 8 && layout.Bits != 24) {
            throw EBitmapFileError("Unsupported bitmap format");
        }
        break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
        if (layout.Bits != 16 && layout.Bits != 32) throw EBitmapFileError("Unsupported bitmap format");
        break;
    default:
        throw EBitmapFileError("Unsupported bitmap compression");
    }

    if (layout.Bits <= 8) {
        const size_t maxColors = size_t{1} << layout.Bits;
        // The colour count is biClrUsed capped at 2^Bits, and 0 means the full count; an 8-bit
        // file with biClrUsed 300 reads 256 entries.
        const size_t colors = colorsUsed == 0 ? maxColors : std::min<size_t>(colorsUsed, maxColors);
        for (size_t i = 0; i < colors; ++i) {
            const size_t at = palettePosition + i * paletteEntrySize;
            if (at + 3 > size) break; // colours the file lacks stay black
            std::memcpy(layout.Palette[i], data + at, 3);
        }
    }

    // For a width of 3 at 24 bits, the stride is (72 + 31) / 32 * 4 = 12 and the last row needs
    // only (72 + 7) / 8 = 9 bytes, so a file may omit the final row's padding.
    layout.Stride = static_cast<size_t>((width * layout.Bits + 31) / 32 * 4);
    const size_t lastRow = static_cast<size_t>((width * layout.Bits + 7) / 8);
    layout.DataOffset = fileHeader.bfOffBits;
    const size_t needed = layout.Stride * static_cast<size_t>(height - 1) + lastRow;
    // The check subtracts from size instead of adding to the offset, so a huge bfOffBits cannot
    // overflow it. Height is at least 1 here, so height - 1 cannot go negative.
    if (layout.DataOffset < sizeof(TBitmapFileHeader) || layout.DataOffset > size ||
        size - layout.DataOffset < needed)
        throw EBitmapFileError("Truncated bitmap file");
}

// Scales a masked channel to 8 bits. A channel of 8 bits or more keeps its top 8 bits; a narrower
// one is stretched by 255 / max, so a 5-bit 31 gives 255 and 16 gives 131. An empty mask yields 0.
uint8_t MaskedChannel(uint32_t pixel, uint32_t mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const uint64_t value = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
    const uint64_t max = (uint64_t{1} << bits) - 1;
    return static_cast<uint8_t>(std::min<uint64_t>(value, max) * 255 / max);
}

void DecodeBMPRow(const TBMPLayout& layout, const uint8_t* src, uint8_t* dst) {
    const int32_t w = layout.Width;
    switch (layout.Bits) {
    case 24:
        // 24-bit BMP pixels are already stored blue, green, red, so the row is copied as is.
        std::memcpy(dst, src, static_cast<size_t>(w) * 3);
        break;
    case 1:
    case 4:
    case 8: {
        const int bits = layout.Bits;
        const int perByte = 8 / bits;
        const int mask = (1 << bits) - 1;
        for (int32_t x = 0; x < w; ++x) {
            // Packed indexes are read from the high bits first. At 4 bits, x = 0 takes shift 4 and
            // x = 1 takes shift 0 of the same byte.
            const int shift = 8 - bits * (x % perByte + 1);
            const int index = (src[x / perByte] >> shift) & mask;
            std::memcpy(dst + 3 * x, layout.Palette[index], 3);
        }
        break;
    }
    default: {
        const int bytes = layout.Bits / 8;
        for (int32_t x = 0; x < w; ++x) {
            // Output order is blue, green, red, so mask 2 (blue) fills byte 0 and mask 0 (red)
            // fills byte 2.
            const uint32_t pixel = bytes == 2 ? GetLE16(src + 2 * x) : GetLE32(src + 4 * x);
            dst[3 * x + 0] = MaskedChannel(pixel, layout.Masks[2]);
            dst[3 * x + 1] = MaskedChannel(pixel, layout.Masks[1]);
            dst[3 * x + 2] = MaskedChannel(pixel, layout.Masks[0]);
        }
        break;
    }
    }
}

// ---- PPM ----

struct TPPMLayout {
    int32_t Width = 0;
    int32_t Height = 0;
    size_t DataOffset = 0;
};

bool IsBlank(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A comment runs from '#' to the line end; the line-end byte is then skipped as a blank on the
// next pass.
void SkipBlanksAndComments(const uint8_t* data, size_t size, size_t& pos) {
    while (pos < size) {
        if (IsBlank(data[pos])) {
            ++pos;
        } else if (data[pos] == '#') {
            while (pos < size && data[pos] != '\n' && data[pos] != '\r') ++pos;
        } else {
            break;
        }
    }
}

// At most 9 digits keep the value below 10^9. The number must be followed by a blank or '#' inside
// the data, which also guarantees that data[pos] exists when the caller looks at it next.
int64_t ReadPPMNumber(const uint8_t* data, size_t size, size_t& pos) {
    SkipBlanksAndComments(data, size, pos);
    int64_t value = 0;
    int digits = 0;
    while (pos < size && data[pos] >= '0' && data[pos] <= '9') {
        if (++digits > 9) throw EBitmapFileError("Invalid PPM header");
        value = value * 10 + (data[pos++] - '0');
    }
    if (digits == 0 || pos >= size || !(IsBlank(data[pos]) || data[pos] == '#'))
        throw EBitmapFileError("Invalid PPM header");
    return value;
}

void ParsePPM(const uint8_t* data, size_t size, TPPMLayout& layout) {
    if (!data || size < 3 || data[0] != 'P' || data[1] != '6' || !(IsBlank(data[2]) || data[2] == '#'))
        throw EBitmapFileError("Not a binary PPM file");
    // Starting at 2 lets the blank or '#' after "P6" be consumed by the first number's skip.
    size_t pos = 2;
    const int64_t width = ReadPPMNumber(data, size, pos);
    const int64_t height = ReadPPMNumber(data, size, pos);
    const int64_t maxValue = ReadPPMNumber(data, size, pos);
    // Only 255 is accepted, so every channel is exactly one byte.
    if (maxValue != 255) throw EBitmapFileError("Unsupported PPM maximum value");
    // Exactly one blank must follow the maximum value; a '#' here is refused.
    if (!IsBlank(data[pos])) throw EBitmapFileError("Invalid PPM header");
    ++pos; // the single blank before the pixels
    CheckPictureSize(width, height);
    if (size - pos < static_cast<size_t>(width * height * 3)) throw EBitmapFileError("Truncated PPM file");
    layout.Width = static_cast<int32_t>(width);
    layout.Height = static_cast<int32_t>(height);
    layout.DataOffset = pos;
}

// Open errors become EBitmapFileError. An empty file yields an empty vector, which both parsers
// refuse by size.
std::vector<uint8_t> ReadPictureFile(const std::string& fileName) {
    std::unique_ptr<TLargeFileStream> file;
    try {
        file = std::make_unique<TLargeFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
    } catch (const EStreamError&) {
        throw EBitmapFileError(Format("Cannot open file %s", fileName.c_str()));
    }
    const int64_t size = file->GetSize();
    if (size < 0 || size > kMaxPictureFileSize)
        throw EBitmapFileError(Format("Cannot read file %s", fileName.c_str()));
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && !ReadAt(*file, 0, bytes.data(), static_cast<int32_t>(size)))
        throw EBitmapFileError(Format("Cannot read file %s", fileName.c_str()));
    return bytes;
}

// True when the file starts like a BMP ("BM") or binary PPM ("P6") file:
// probing other media then costs two bytes instead of the whole file.
bool HasPictureMagic(const std::string& fileName) {
    try {
        TLargeFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
        uint8_t magic[2] = {};
        if (file.GetSize() < 2 || !ReadAt(file, 0, magic, 2)) return false;
        return (magic[0] == 'B' && magic[1] == 'M') || (magic[0] == 'P' && magic[1] == '6');
    } catch (const EStreamError&) {
        return false;
    }
}

} // namespace

void ReadBMPSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height) {
    // ParseBMP performs the same data-size checks as DecodeBMP, so a size is reported only for a
    // file the decoder would accept.
    auto layout = std::make_unique<TBMPLayout>();
    ParseBMP(data, size, *layout);
    width = layout->Width;
    height = layout->Height;
}

void DecodeBMP(const uint8_t* data, size_t size, TBitmapImage& image) {
    auto layout = std::make_unique<TBMPLayout>();
    ParseBMP(data, size, *layout);
    image.Width = layout->Width;
    image.Height = layout->Height;
    image.Pixels.assign(static_cast<size_t>(image.Width) * 3 * image.Height, 0);
    for (int32_t y = 0; y < image.Height; ++y) {
        // A bottom-up file stores the last picture row first; with a height of 4, output row 0
        // comes from stored row 3.
        const int32_t stored = layout->TopDown ? y : image.Height - 1 - y;
        DecodeBMPRow(*layout, data + layout->DataOffset + layout->Stride * stored, image.Row(y));
    }
}

void ReadPPMSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height) {
    TPPMLayout layout;
    ParsePPM(data, size, layout);
    width = layout.Width;
    height = layout.Height;
}

void DecodePPM(const uint8_t* data, size_t size, TBitmapImage& image) {
    TPPMLayout layout;
    ParsePPM(data, size, layout);
    image.Width = layout.Width;
    image.Height = layout.Height;
    // ParsePPM has checked that Width x Height x 3 bytes follow DataOffset; the loop swaps each
    // red-green-blue triple into blue-green-red.
    image.Pixels.resize(static_cast<size_t>(image.Width) * 3 * image.Height);
    const uint8_t* src = data + layout.DataOffset;
    uint8_t* dst = image.Pixels.data();
    for (size_t i = 0, n = image.Pixels.size(); i < n; i += 3) {
        dst[i + 0] = src[i + 2];
        dst[i + 1] = src[i + 1];
        dst[i + 2] = src[i + 0];
    }
}

void LoadPictureFile(const std::string& fileName, TPictureKind kind, TBitmapImage& image) {
    const std::vector<uint8_t> bytes = ReadPictureFile(fileName);
    // The caller's kind decides the decoder; anything other than BMP is decoded as PPM.
    if (kind == TPictureKind::BMP)
        DecodeBMP(bytes.data(), bytes.size(), image);
    else
        DecodePPM(bytes.data(), bytes.size(), image);
}

bool ProbePictureFile(const std::string& fileName, TPictureKind& kind, int32_t& width, int32_t& height) {
    // If the two magic bytes do not match, the whole file is never read. Otherwise a BMP parse
    // failure falls through to PPM, and any remaining error answers false. width and height are
    // written only after a parse succeeds.
    if (!HasPictureMagic(fileName)) return false;
    try {
        const std::vector<uint8_t> bytes = ReadPictureFile(fileName);
        try {
            ReadBMPSize(bytes.data(), bytes.size(), width, height);
            kind = TPictureKind::BMP;
            return true;
        } catch (const EBitmapFileError&) {
        }
        ReadPPMSize(bytes.data(), bytes.size(), width, height);
        kind = TPictureKind::PPM;
        return true;
    } catch (const EBitmapFileError&) {
        return false;
    }
}

} // namespace larkeen
