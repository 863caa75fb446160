/*
 * Finds the address of the last macroblock in one MPEG-1 or MPEG-2 video slice without decoding
 * it. MPEGSliceLastMacroblock reads the slice header, then skips each macroblock in turn: type,
 * motion vectors, coded block pattern and DCT coefficients, matched against the VLC tables. It
 * stops when a start code or only zero bits follow. TSliceBits reads bits most significant first.
 * Any code that matches nothing, value out of range or read past the end raises TSliceBroken,
 * which the entry point turns into -1. The result is a picture-wide address: row times width plus
 * column.
 */
#include "tools/SliceCheck.h"

#include <span>

#include "MPEGEncoder/video/VLCTables.h"
#include "tools/VideoSyntax.h"

namespace larkeen {

namespace {

// Raised inside the walk when the data ends inside the slice or breaks it.
struct TSliceBroken {};

// The largest dct_dc_size that ReadDCSize will match.
constexpr int kMaxDCSize = 11;
constexpr int kCoefficientsPerBlock = 64;
// f_code values outside 1..9 are treated as a broken slice.
constexpr int kMaxFCode = 9;
// The longest variable-length code (a DCT coefficient without its sign).
constexpr int kVLCWindow = 16;

// Bits most significant first; bits past the end read as 0, and consuming
// them ends the walk.
class TSliceBits {
public:
    // bits_ is the total bit count, widened before multiplying so large buffers do not overflow.
    TSliceBits(const uint8_t* p, int32_t n) : p_(p), bytes_(n), bits_(int64_t{n} * 8) {}

    // count <= 32.
    uint32_t Peek(int count) const {
        const int64_t byte = pos_ >> 3;
        uint64_t window = 0;
        // Five bytes give a 40-bit window, enough for 32 bits at any bit offset 0..7. Bytes past
        // the end read as 0.
        for (int k = 0; k < 5; ++k) window = (window << 8) | (byte + k < bytes_ ? p_[byte + k] : 0u);
        // Example: at position 13 (byte 1, offset 5) with count 3, the shift is 40 − 5 − 3 = 32,
        // leaving the low three bits of byte 1.
        const int shift = 40 - static_cast<int>(pos_ & 7) - count;
        return static_cast<uint32_t>((window >> shift) & ((uint64_t{1} << count) - 1));
    }
    void Skip(int count) {
        // Raises only once the position passes the end, so consuming exactly the last bit is
        // allowed.
        pos_ += count;
        if (pos_ > bits_) throw TSliceBroken{};
    }
    uint32_t Get(int count) {
        const uint32_t value = Peek(count);
        Skip(count);
        return value;
    }
    // An entry of length 0 never matches.
    bool Next(const TVLC& code) const { return code.Length > 0 && Peek(code.Length) == code.Code; }
    // The next kVLCWindow bits, for matching many codes against one read.
    uint32_t Window() const { return Peek(kVLCWindow); }
    // Compares the code with the top Length bits of a 16-bit window. Longer codes never match.
    static bool Matches(uint32_t window, const TVLC& code) {
        return code.Length > 0 && code.Length <= kVLCWindow &&
               (window >> (kVLCWindow - code.Length)) == code.Code;
    }
    // A start code follows, or only zero bits are left: the slice is over.
    bool AtSliceEnd() const { return Peek(23) == 0; }

private:
    const uint8_t* p_;
    int64_t bytes_;
    int64_t bits_;
    int64_t pos_ = 0;
};

int32_t ReadAddressIncrement(TSliceBits& b) {
    const uint32_t w = b.Window();
    // Table entry i codes an increment of i, for i from 1 to 33.
    for (int32_t i = 1; i <= 33; ++i)
        if (TSliceBits::Matches(w, MacroblockAddressIncrementVLC[i])) {
            b.Skip(MacroblockAddressIncrementVLC[i].Length);
            return i;
        }
    throw TSliceBroken{};
}

uint8_t ReadMacroblockType(TSliceBits& b, int32_t codingType) {
    const uint32_t w = b.Window();
    // Returns the flags of the first entry matching for this picture coding type.
    for (const TMacroblockTypeVLC& e : MacroblockTypeTable(codingType))
        if (TSliceBits::Matches(w, e.Code)) {
            b.Skip(e.Code.Length);
            return e.Flags;
        }
    throw TSliceBroken{};
}

int32_t ReadMotionCode(TSliceBits& b) {
    const uint32_t w = b.Window();
    // Entries 0..32 stand for motion_code −16..16.
    for (int32_t i = 0; i < 33; ++i)
        if (TSliceBits::Matches(w, MotionCodeVLC[i])) {
            b.Skip(MotionCodeVLC[i].Length);
            return i - 16;
        }
    throw TSliceBroken{};
}

void SkipDMVector(TSliceBits& b) {
    const uint32_t w = b.Window();
    for (const TVLC& code : DMVectorVLC)
        if (TSliceBits::Matches(w, code)) {
            b.Skip(code.Length);
            return;
        }
    throw TSliceBroken{};
}

uint32_t ReadCodedBlockPattern(TSliceBits& b) {
    const uint32_t w = b.Window();
    // The entry's index is the coded block pattern value itself.
    for (uint32_t i = 0; i < CodedBlockPatternVLC.size(); ++i)
        if (TSliceBits::Matches(w, CodedBlockPatternVLC[i])) {
            b.Skip(CodedBlockPatternVLC[i].Length);
            return i;
        }
    throw TSliceBroken{};
}

int ReadDCSize(TSliceBits& b, bool luma) {
    // Luma and chroma DC sizes use separate tables.
    const TVLC* table = luma ? DCSizeLumaVLC : DCSizeChromaVLC;
    const uint32_t w = b.Window();
    for (int size = 0; size <= kMaxDCSize; ++size)
        if (TSliceBits::Matches(w, table[size])) {
            b.Skip(table[size].Length);
            return size;
        }
    throw TSliceBroken{};
}

// One motion vector: a horizontal and a vertical code, each with its residual
// and, for dual prime, its differential.
void SkipMotionVector(TSliceBits& b, const int32_t fCode[2], bool dualPrime) {
    // t = 0 is the horizontal component and t = 1 the vertical one, each with its own f_code.
    for (int t = 0; t < 2; ++t) {
        const int32_t f = fCode[t];
        if (f < 1 || f > kMaxFCode) throw TSliceBroken{};
        const int32_t code = ReadMotionCode(b);
        // The residual has f − 1 bits and is sent only when f > 1 and the code is nonzero.
        if (f != 1 && code != 0) b.Skip(f - 1);
        if (dualPrime) SkipDMVector(b);
    }
}

// The vectors of one direction of an MPEG-2 macroblock. motionType is
// frame_motion_type (frame pictures) or field_motion_type.
void SkipMPEG2Vectors(TSliceBits& b, const TMPEGSliceContext& c, int s, uint32_t motionType) {
    // A picture_structure of 3 is a frame picture; 1 and 2 are fields.
    const bool frame = c.PictureStructure == 3;
    if (motionType == 0) throw TSliceBroken{}; // reserved
    const bool dualPrime = motionType == 3;
    // Two vectors for field-based motion in a frame picture, or 16x8 motion in a field picture.
    // Otherwise one.
    const int count = frame ? (motionType == 1 ? 2 : 1) : (motionType == 2 ? 2 : 1);
    // Only frame-based motion in a frame picture is not in field format.
    const bool fieldFormat = frame ? motionType != 2 : true;
    for (int r = 0; r < count; ++r) {
        if (count == 2 || (fieldFormat && !dualPrime)) b.Skip(1); // motion_vertical_field_select
        SkipMotionVector(b, c.FCode[s], dualPrime);
    }
}

// The coefficients of a block after its DC term (intra) or from its start.
void SkipCoefficients(TSliceBits& b, bool tableOne, bool intra, bool mpeg2) {
    const std::span<const TDCTCoefficientVLC> table =
        tableOne ? DCTCoefficientTableOne : DCTCoefficientTableZero;
    const TVLC& endOfBlock = tableOne ? DCTEndOfBlockOneVLC : DCTEndOfBlockZeroVLC;
    // For intra blocks, the DC term already took position 0.
    int next = intra ? 1 : 0; // the next coefficient's position in scan order
    // In a non-intra block, the first coefficient may use the short code '1' plus sign, and end of
    // block cannot come first.
    bool first = !intra;
    for (;;) {
        int run = 0;
        if (first && b.Peek(1) == 1) {
            b.Skip(2); // '1' and the sign: run 0, level 1
        } else if (!first && b.Next(endOfBlock)) {
            b.Skip(endOfBlock.Length);
            return;
        } else if (b.Next(DCTEscapeVLC)) {
            b.Skip(DCTEscapeVLC.Length);
            // An escape sends a 6-bit run, then a 12-bit level in MPEG-2. In MPEG-1 it sends an
            // 8-bit level, extended by 8 more bits when that is 0x00 or 0x80.
            run = static_cast<int>(b.Get(6));
            if (mpeg2) {
                b.Skip(12);
            } else {
                const uint32_t level = b.Get(8);
                if (level == 0x00 || level == 0x80) b.Skip(8);
            }
        } else {
            bool found = false;
            const uint32_t w = b.Window();
            for (const TDCTCoefficientVLC& e : table)
                if (TSliceBits::Matches(w, e.Code)) {
                    b.Skip(e.Code.Length + 1); // and the sign
                    run = e.Run;
                    found = true;
                    break;
                }
            if (!found) throw TSliceBroken{};
        }
        first = false;
        next += run + 1;
        // Example: at position 60 with run 5, next becomes 66, past 64, so the block is broken.
        if (next > kCoefficientsPerBlock) throw TSliceBroken{};
    }
}

void SkipMacroblock(TSliceBits& b, const TMPEGSliceContext& c, int blocks) {
    const uint8_t flags = ReadMacroblockType(b, c.CodingType);
    const bool intra = (flags & MacroblockFlag_Intra) != 0;
    const bool forward = (flags & MacroblockFlag_Forward) != 0;
    const bool backward = (flags & MacroblockFlag_Backward) != 0;
    const bool pattern = (flags & MacroblockFlag_Pattern) != 0;
    const bool frame = c.PictureStructure == 3;
    // The motion type used when none is transmitted: frame-based in frame pictures, field-based in
    // field pictures.
    uint32_t motionType = frame ? 2 : 1; // frame-based, field-based: what is not sent
    if (c.MPEG2) {
        // With frame_pred_frame_dct set in a frame picture, no motion type is sent.
        if ((forward || backward) && (!frame || !c.FramePredFrameDCT)) motionType = b.Get(2);
        if (frame && !c.FramePredFrameDCT && (intra || pattern)) b.Skip(1); // dct_type
    }
    if (flags & MacroblockFlag_Quant) b.Skip(5);
    if (c.MPEG2) {
        const bool concealment = intra && c.ConcealmentMotionVectors;
        // Concealment vectors in intra macroblocks use the forward direction with frame-based or
        // field-based format.
        if (forward || concealment) SkipMPEG2Vectors(b, c, 0, concealment ? (frame ? 2 : 1) : motionType);
        if (backward) SkipMPEG2Vectors(b, c, 1, motionType);
        if (concealment) b.Skip(1); // marker bit
    } else {
        if (forward) SkipMotionVector(b, c.FCode[0], false);
        if (backward) SkipMotionVector(b, c.FCode[1], false);
    }
    // By default every block is coded, e.g. 0x3F for the six blocks of 4:2:0. Without a pattern,
    // only intra macroblocks keep this.
    uint32_t coded = (1u << blocks) - 1;
    if (pattern) {
        coded = ReadCodedBlockPattern(b);
        // 4:2:2 appends two more pattern bits and 4:4:4 appends six.
        if (c.MPEG2 && c.ChromaFormat == 2) coded = (coded << 2) | b.Get(2);
        if (c.MPEG2 && c.ChromaFormat == 3) coded = (coded << 6) | b.Get(6);
    } else if (!intra) {
        coded = 0;
    }
    // D pictures carry only DC terms, and each macroblock ends with a 1 bit.
    const bool dcOnly = c.CodingType == MPEGPicture_D;
    for (int i = 0; i < blocks; ++i) {
        // The pattern's highest bit belongs to block 0.
        if (!((coded >> (blocks - 1 - i)) & 1)) continue;
        if (intra) {
            // The first four blocks are luma.
            const int size = ReadDCSize(b, i < 4);
            if (size > 0) b.Skip(size);
            if (!dcOnly) SkipCoefficients(b, c.MPEG2 && c.IntraVLCFormat, true, c.MPEG2);
        } else {
            SkipCoefficients(b, false, false, c.MPEG2);
        }
    }
    if (dcOnly && b.Get(1) != 1) throw TSliceBroken{}; // end_of_macroblock
}

} // namespace

int32_t MPEGSliceLastMacroblock(const uint8_t* p, int32_t n, const TMPEGSliceContext& c) {
    // The data must begin with a slice start code.
    if (n < 4 || p[0] != 0 || p[1] != 0 || p[2] != 1) return -1;
    if (p[3] < MPEGVideoCode_FirstSlice || p[3] > MPEGVideoCode_LastSlice) return -1;
    // A context out of range yields -1 rather than a guess.
    if (c.MacroblockWidth <= 0 || c.MacroblockRows <= 0 || c.CodingType < MPEGPicture_I ||
        c.CodingType > MPEGPicture_D || c.ChromaFormat < 1 || c.ChromaFormat > 3)
        return -1;
    // Blocks per macroblock: six for 4:2:0, eight for 4:2:2, twelve for 4:4:4.
    const int blocks = c.ChromaFormat == 3 ? 12 : c.ChromaFormat == 2 ? 8 : 6;
    try {
        TSliceBits b(p + 4, n - 4);
        // Slice start code values count rows from 1.
        int32_t row = p[3] - 1;
        // A tall picture sends three more row bits, counted in steps of 128 rows.
        if (c.MPEG2 && c.TallPicture) row += static_cast<int32_t>(b.Get(3)) << 7;
        if (row >= c.MacroblockRows) return -1;
        b.Skip(5);                                // quantiser_scale_code
        if (c.MPEG2 && b.Peek(1) == 1) b.Skip(9); // intra_slice_flag, intra_slice, reserved_bits
        while (b.Peek(1) == 1) b.Skip(9);         // extra_bit_slice, extra_information_slice
        // The 0 bit that ends the extra slice information.
        b.Skip(1);
        const int32_t last = c.MacroblockWidth * c.MacroblockRows - 1;
        // Starts one before the row's first macroblock. Example: width 45, row 2 gives 89, and an
        // increment of 1 reaches address 90.
        int32_t address = row * c.MacroblockWidth - 1;
        do {
            int32_t increment = 0;
            for (;;) {
                // Macroblock stuffing exists only in MPEG-1.
                if (!c.MPEG2 && b.Next(MacroblockStuffingVLC)) {
                    b.Skip(MacroblockStuffingVLC.Length);
                } else if (b.Next(MacroblockEscapeVLC)) {
                    b.Skip(MacroblockEscapeVLC.Length);
                    increment += 33;
                    // Stops runs of escapes before the address runs far past the picture.
                    if (increment > last + 1) return -1;
                } else {
                    break;
                }
            }
            address += increment + ReadAddressIncrement(b);
            if (address > last) return -1;
            SkipMacroblock(b, c, blocks);
        } while (!b.AtSliceEnd());
        // The address of the last macroblock parsed before the slice ended.
        return address;
    } catch (const TSliceBroken&) {
        return -1;
    }
}

} // namespace larkeen
