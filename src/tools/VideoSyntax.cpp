/*
 * Parses and writes the MPEG video headers the join rebuilds. TMPEGHeaderBits reads fixed-width
 * fields, most significant bit first, from the bytes after a four-byte start code, and the bit
 * stream writer emits them again. Each parser first checks its start code byte (and, for
 * extensions, the four-bit id), then fills the caller's struct as it reads. It reports success
 * only when no field ran past the given bytes and the fixed checks hold, so a struct can be partly
 * filled when a parse fails. The sequence extension must be parsed after the sequence header,
 * because it merges high bits into the header's sizes, bit rate and buffer size.
 */
#include "tools/VideoSyntax.h"

#include <cstring>

#include "MPEGEncoder/system/Headers.h"

namespace larkeen {

// Reads count bits one at a time, shifting value left so the first bit read ends up most
// significant; for example at bit_ = 10 the bit comes from byte 1 shifted right by 5. Bits past
// size_ read as 0 and set overrun_, and bit_ still advances, so later reads keep overrunning.
uint32_t TMPEGHeaderBits::Get(int count) {
    uint32_t value = 0;
    for (int k = 0; k < count; ++k, ++bit_) {
        const int64_t byte = bit_ >> 3;
        uint32_t b = 0;
        if (byte < size_)
            b = (data_[byte] >> (7 - (bit_ & 7))) & 1;
        else
            overrun_ = true;
        value = (value << 1) | b;
    }
    return value;
}

namespace {

// Matches only a whole four-byte start code 00 00 01 code; input shorter than four bytes never
// matches.
bool HasCode(const uint8_t* p, int32_t n, uint8_t code) {
    return n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code;
}

// Fields arrive in zigzag order: the i-th value read is stored at the raster position
// kMPEGZigZagToRaster gives for i.
void ReadMatrix(TMPEGHeaderBits& r, uint8_t* raster) {
    for (int i = 0; i < 64; ++i) raster[kMPEGZigZagToRaster[i]] = static_cast<uint8_t>(r.Get(8));
}

bool IsDefaultIntra(const uint8_t* raster) {
    return std::memcmp(raster, kMPEGDefaultIntraMatrix, 64) == 0;
}

// The default non-intra matrix is all 16s, the same table the parser fills in when no matrix is
// loaded.
bool IsDefaultNonIntra(const uint8_t* raster) {
    for (int i = 0; i < 64; ++i)
        if (raster[i] != 16) return false;
    return true;
}

// The inverse of ReadMatrix: it walks zigzag positions and emits the raster entry for each, so a
// parsed matrix is written back in its stream order.
void WriteMatrix(TLargeBitStreamWriter& w, const uint8_t* raster) {
    for (int i = 0; i < 64; ++i) w.PutBits(raster[kMPEGZigZagToRaster[i]], 8);
}

} // namespace

// Reads the fields in stream order and fills an absent matrix with its default, so callers always
// see a full table. Success also needs the marker bit set, nonzero sizes and a frame rate code for
// which MPEGVideoFramePeriod is positive. MPEG2 and HasDisplayExtension are cleared here, so a
// later extension parse decides them.
bool ParseMPEGSequenceHeader(const uint8_t* p, int32_t n, TMPEGVideoSequenceInfo& v) {
    if (!HasCode(p, n, MPEGVideoCode_SequenceHeader)) return false;
    TMPEGHeaderBits r(p + 4, n - 4);
    v.HorizontalSize = static_cast<int32_t>(r.Get(12));
    v.VerticalSize = static_cast<int32_t>(r.Get(12));
    v.AspectRatioCode = static_cast<int32_t>(r.Get(4));
    v.FrameRateCode = static_cast<int32_t>(r.Get(4));
    v.BitRateValue = static_cast<int32_t>(r.Get(18));
    const bool marker = r.Get(1) != 0;
    v.VBVBufferSizeValue = static_cast<int32_t>(r.Get(10));
    v.ConstrainedParameters = r.Get(1) != 0;
    v.LoadIntraMatrix = r.Get(1) != 0;
    if (v.LoadIntraMatrix)
        ReadMatrix(r, v.IntraMatrix);
    else
        std::memcpy(v.IntraMatrix, kMPEGDefaultIntraMatrix, 64);
    v.LoadNonIntraMatrix = r.Get(1) != 0;
    if (v.LoadNonIntraMatrix)
        ReadMatrix(r, v.NonIntraMatrix);
    else
        std::memset(v.NonIntraMatrix, 16, 64);
    v.MPEG2 = false;
    v.HasDisplayExtension = false;
    return !r.Overrun() && marker && v.HorizontalSize > 0 && v.VerticalSize > 0 &&
           MPEGVideoFramePeriod(v.FrameRateCode) > 0;
}

// Puts the extension's high bits above the header's fields. For example, a bit_rate_value of 5
// with an extension of 1 gives (1 << 18) | 5 = 262149. Masking first keeps only the header's low
// bits, so parsing a second extension replaces the high bits rather than adding to them. Nothing
// is merged when the bits overrun, though the plain fields above are already written.
bool ParseMPEGSequenceExtension(const uint8_t* p, int32_t n, TMPEGVideoSequenceInfo& v) {
    if (!HasCode(p, n, MPEGVideoCode_Extension)) return false;
    TMPEGHeaderBits r(p + 4, n - 4);
    if (r.Get(4) != MPEGVideoExtension_Sequence) return false;
    v.ProfileAndLevel = static_cast<int32_t>(r.Get(8));
    v.ProgressiveSequence = r.Get(1) != 0;
    v.ChromaFormat = static_cast<int32_t>(r.Get(2));
    const int32_t h = static_cast<int32_t>(r.Get(2));
    const int32_t vv = static_cast<int32_t>(r.Get(2));
    const int32_t rate = static_cast<int32_t>(r.Get(12));
    r.Skip(1);
    const int32_t vbv = static_cast<int32_t>(r.Get(8));
    v.LowDelay = r.Get(1) != 0;
    v.FrameRateExtensionN = static_cast<int32_t>(r.Get(2));
    v.FrameRateExtensionD = static_cast<int32_t>(r.Get(5));
    if (r.Overrun()) return false;
    v.HorizontalSize = (v.HorizontalSize & 0xFFF) | (h << 12);
    v.VerticalSize = (v.VerticalSize & 0xFFF) | (vv << 12);
    v.BitRateValue = (v.BitRateValue & 0x3FFFF) | (rate << 18);
    v.VBVBufferSizeValue = (v.VBVBufferSizeValue & 0x3FF) | (vbv << 10);
    v.MPEG2 = true;
    return true;
}

// The colour fields are zeroed first, so an extension without colour_description leaves no values
// from an earlier parse.
bool ParseMPEGSequenceDisplayExtension(const uint8_t* p, int32_t n, TMPEGVideoSequenceInfo& v) {
    if (!HasCode(p, n, MPEGVideoCode_Extension)) return false;
    TMPEGHeaderBits r(p + 4, n - 4);
    if (r.Get(4) != MPEGVideoExtension_SequenceDisplay) return false;
    v.VideoFormat = static_cast<int32_t>(r.Get(3));
    v.ColourDescription = r.Get(1) != 0;
    v.ColourPrimaries = v.TransferCharacteristics = v.MatrixCoefficients = 0;
    if (v.ColourDescription) {
        v.ColourPrimaries = static_cast<int32_t>(r.Get(8));
        v.TransferCharacteristics = static_cast<int32_t>(r.Get(8));
        v.MatrixCoefficients = static_cast<int32_t>(r.Get(8));
    }
    v.DisplayHorizontalSize = static_cast<int32_t>(r.Get(14));
    // Marker bit between the two display sizes.
    r.Skip(1);
    v.DisplayVerticalSize = static_cast<int32_t>(r.Get(14));
    if (r.Overrun()) return false;
    v.HasDisplayExtension = true;
    return true;
}

bool ParseMPEGGroupHeader(const uint8_t* p, int32_t n, TMPEGGroupHeader& g) {
    if (!HasCode(p, n, MPEGVideoCode_Group)) return false;
    TMPEGHeaderBits r(p + 4, n - 4);
    g.DropFrame = r.Get(1) != 0;
    g.Hours = static_cast<int32_t>(r.Get(5));
    g.Minutes = static_cast<int32_t>(r.Get(6));
    r.Skip(1);
    g.Seconds = static_cast<int32_t>(r.Get(6));
    g.Pictures = static_cast<int32_t>(r.Get(6));
    g.ClosedGOP = r.Get(1) != 0;
    g.BrokenLink = r.Get(1) != 0;
    return !r.Overrun();
}

bool ParseMPEGPictureHeader(const uint8_t* p, int32_t n, TMPEGPictureHeader& h) {
    if (!HasCode(p, n, MPEGVideoCode_Picture)) return false;
    TMPEGHeaderBits r(p + 4, n - 4);
    h.TemporalReference = static_cast<int32_t>(r.Get(10));
    h.CodingType = static_cast<int32_t>(r.Get(3));
    h.VBVDelay = static_cast<int32_t>(r.Get(16));
    // Only the fixed 29 bits after the start code decide success; the f_code fields that follow
    // may be cut off.
    const bool whole = !r.Overrun();
    // The motion vector codes follow (full_pel flag, then 3 bits each); a
    // header that ends before them keeps the defaults.
    if (h.CodingType == MPEGPicture_P || h.CodingType == MPEGPicture_B) {
        r.Skip(1);
        h.ForwardFCode = static_cast<int32_t>(r.Get(3));
    }
    if (h.CodingType == MPEGPicture_B) {
        r.Skip(1);
        h.BackwardFCode = static_cast<int32_t>(r.Get(3));
    }
    // Any overrun in the f_codes resets both codes to 1, including a forward code that was already
    // read whole.
    if (r.Overrun()) h.ForwardFCode = h.BackwardFCode = 1;
    // Coding types 0 and 5 to 7 fail here even when every bit was present.
    return whole && h.CodingType >= MPEGPicture_I && h.CodingType <= MPEGPicture_D;
}

bool ParseMPEGPictureCodingExtension(const uint8_t* p, int32_t n, TMPEGPictureCodingExtension& e) {
    if (!HasCode(p, n, MPEGVideoCode_Extension)) return false;
    TMPEGHeaderBits r(p + 4, n - 4);
    if (r.Get(4) != MPEGVideoExtension_PictureCoding) return false;
    // Four 4-bit f_codes, read as forward horizontal, forward vertical, backward horizontal,
    // backward vertical, which matches the [direction][axis] layout.
    for (auto& direction : e.FCode)
        for (int32_t& code : direction) code = static_cast<int32_t>(r.Get(4));
    r.Skip(2); // intra_dc_precision
    e.PictureStructure = static_cast<int32_t>(r.Get(2));
    e.TopFieldFirst = r.Get(1) != 0;
    e.FramePredFrameDCT = r.Get(1) != 0;
    e.ConcealmentMotionVectors = r.Get(1) != 0;
    r.Skip(1); // q_scale_type
    e.IntraVLCFormat = r.Get(1) != 0;
    r.Skip(1); // alternate_scan
    e.RepeatFirstField = r.Get(1) != 0;
    r.Skip(1); // chroma_420_type
    e.ProgressiveFrame = r.Get(1) != 0;
    // A picture structure of 0 fails the parse; only 1, 2 and 3 are accepted.
    return !r.Overrun() && e.PictureStructure != 0;
}

// Writes each field with the same width the parsers read it. Sizes, bit rate and buffer size are
// split into the header's low bits and the extension's high bits. The load-matrix flags come from
// the tables' content, not from LoadIntraMatrix or LoadNonIntraMatrix, so a loaded matrix equal to
// the default is not written.
void WriteMPEGSequenceHeader(TLargeBitStreamWriter& w, const TMPEGVideoSequenceInfo& v) {
    w.PutStartCode(0x00000100u | MPEGVideoCode_SequenceHeader);
    w.PutBits(static_cast<uint32_t>(v.HorizontalSize) & 0xFFF, 12);
    w.PutBits(static_cast<uint32_t>(v.VerticalSize) & 0xFFF, 12);
    w.PutBits(static_cast<uint32_t>(v.AspectRatioCode), 4);
    w.PutBits(static_cast<uint32_t>(v.FrameRateCode), 4);
    w.PutBits(static_cast<uint32_t>(v.BitRateValue) & 0x3FFFF, 18);
    w.PutBits(1, 1);
    w.PutBits(static_cast<uint32_t>(v.VBVBufferSizeValue) & 0x3FF, 10);
    w.PutBits(v.ConstrainedParameters ? 1 : 0, 1);
    const bool intra = !IsDefaultIntra(v.IntraMatrix);
    w.PutBits(intra ? 1 : 0, 1);
    if (intra) WriteMatrix(w, v.IntraMatrix);
    const bool nonIntra = !IsDefaultNonIntra(v.NonIntraMatrix);
    w.PutBits(nonIntra ? 1 : 0, 1);
    if (nonIntra) WriteMatrix(w, v.NonIntraMatrix);
    // An MPEG-1 stream ends here; the extensions below are written only when MPEG2 is set.
    if (!v.MPEG2) return;

    w.PutStartCode(0x00000100u | MPEGVideoCode_Extension);
    w.PutBits(MPEGVideoExtension_Sequence, 4);
    w.PutBits(static_cast<uint32_t>(v.ProfileAndLevel), 8);
    w.PutBits(v.ProgressiveSequence ? 1 : 0, 1);
    w.PutBits(static_cast<uint32_t>(v.ChromaFormat), 2);
    w.PutBits(static_cast<uint32_t>(v.HorizontalSize >> 12) & 3, 2);
    w.PutBits(static_cast<uint32_t>(v.VerticalSize >> 12) & 3, 2);
    w.PutBits(static_cast<uint32_t>(v.BitRateValue >> 18) & 0xFFF, 12);
    w.PutBits(1, 1);
    w.PutBits(static_cast<uint32_t>(v.VBVBufferSizeValue >> 10) & 0xFF, 8);
    w.PutBits(v.LowDelay ? 1 : 0, 1);
    w.PutBits(static_cast<uint32_t>(v.FrameRateExtensionN), 2);
    w.PutBits(static_cast<uint32_t>(v.FrameRateExtensionD), 5);
    if (!v.HasDisplayExtension) return;

    w.PutStartCode(0x00000100u | MPEGVideoCode_Extension);
    w.PutBits(MPEGVideoExtension_SequenceDisplay, 4);
    w.PutBits(static_cast<uint32_t>(v.VideoFormat), 3);
    w.PutBits(v.ColourDescription ? 1 : 0, 1);
    if (v.ColourDescription) {
        w.PutBits(static_cast<uint32_t>(v.ColourPrimaries), 8);
        w.PutBits(static_cast<uint32_t>(v.TransferCharacteristics), 8);
        w.PutBits(static_cast<uint32_t>(v.MatrixCoefficients), 8);
    }
    w.PutBits(static_cast<uint32_t>(v.DisplayHorizontalSize), 14);
    w.PutBits(1, 1);
    w.PutBits(static_cast<uint32_t>(v.DisplayVerticalSize), 14);
}

void WriteMPEGGroupHeader(TLargeBitStreamWriter& w, const TMPEGGroupHeader& g) {
    w.PutStartCode(0x00000100u | MPEGVideoCode_Group);
    w.PutBits(g.DropFrame ? 1 : 0, 1);
    w.PutBits(static_cast<uint32_t>(g.Hours), 5);
    w.PutBits(static_cast<uint32_t>(g.Minutes), 6);
    w.PutBits(1, 1);
    w.PutBits(static_cast<uint32_t>(g.Seconds), 6);
    w.PutBits(static_cast<uint32_t>(g.Pictures), 6);
    w.PutBits(g.ClosedGOP ? 1 : 0, 1);
    w.PutBits(g.BrokenLink ? 1 : 0, 1);
    // Pads the 27 header bits to a byte boundary.
    w.AlignToByte();
}

// Splits a frame count into time code fields at a whole frame rate, with hours wrapping at 24. For
// example, 1501 frames at 25 is 60 seconds and 1 picture, giving Minutes 1, Seconds 0, Pictures 1.
// A rate of 0 or below is taken as 1, which avoids dividing by zero. DropFrame, ClosedGOP and
// BrokenLink stay false.
TMPEGGroupHeader MPEGGroupTimeCode(int64_t frames, int32_t roundedFrameRate) {
    TMPEGGroupHeader g;
    const int64_t rate = roundedFrameRate > 0 ? roundedFrameRate : 1;
    const int64_t seconds = frames / rate;
    g.Pictures = static_cast<int32_t>(frames % rate);
    g.Seconds = static_cast<int32_t>(seconds % 60);
    g.Minutes = static_cast<int32_t>(seconds / 60 % 60);
    g.Hours = static_cast<int32_t>(seconds / 3600 % 24);
    return g;
}

} // namespace larkeen
