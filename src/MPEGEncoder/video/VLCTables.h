// The variable-length codes of MPEG-1 and MPEG-2 video (ISO/IEC 11172-2 and
// 13818-2, Annex B) as plain data, plus lookups shaped for the writer.
// Codes are right-aligned in Code and sent most significant bit first.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace larkeen {

struct TVLC {
    uint32_t Code = 0;
    uint8_t Length = 0; // 0: no code for this value
};

// ---- B.1 macroblock_address_increment ---------------------------------------

// Index 1..33; index 0 has no code.
extern const TVLC MacroblockAddressIncrementVLC[34];
// Stands for 33 more macroblocks before the increment proper.
inline constexpr TVLC MacroblockEscapeVLC{0x008, 11};
// MPEG-1 only: padding that carries no meaning.
inline constexpr TVLC MacroblockStuffingVLC{0x00F, 11};

// ---- B.2 to B.4 (and MPEG-1 D pictures) macroblock_type ---------------------

// The flags of macroblock_type.
constexpr uint8_t MacroblockFlag_Intra = 1;
constexpr uint8_t MacroblockFlag_Pattern = 2;
constexpr uint8_t MacroblockFlag_Backward = 4;
constexpr uint8_t MacroblockFlag_Forward = 8;
constexpr uint8_t MacroblockFlag_Quant = 16;

struct TMacroblockTypeVLC {
    uint8_t Flags;
    TVLC Code;
};

// picture_coding_type 1 I, 2 P, 3 B, 4 D.
std::span<const TMacroblockTypeVLC> MacroblockTypeTable(int pictureCodingType);
// By picture_coding_type (1..4) and flags (0..31); Length 0 where the
// combination cannot be coded in that picture type.
extern const std::array<std::array<TVLC, 32>, 5> MacroblockTypeVLC;

// ---- B.9 coded_block_pattern ---------------------------------------------------

// Index: the pattern of the first six blocks, block 0 in bit 5. Pattern 0 is
// MPEG-2 only (4:2:2 and 4:4:4 macroblocks whose only coded blocks lie beyond
// the sixth).
extern const std::array<TVLC, 64> CodedBlockPatternVLC;

// ---- B.10 motion_code and B.11 dmvector -----------------------------------

// Index motion_code + 16 (-16..16).
extern const TVLC MotionCodeVLC[33];
// Index dmvector + 1 (-1..1).
extern const TVLC DMVectorVLC[3];

// ---- B.12 and B.13 dct_dc_size ----------------------------------------------

// Index size 0..11 (MPEG-1 uses sizes up to 8).
extern const TVLC DCSizeLumaVLC[12];
extern const TVLC DCSizeChromaVLC[12];

// ---- B.14 and B.15 DCT coefficients ------------------------------------------

// One (run, level) entry; Code has no sign bit, which follows it (1 negative).
struct TDCTCoefficientVLC {
    uint8_t Run;
    uint8_t Level;
    TVLC Code;
};

// Table zero (B.14): every block of MPEG-1 and non-intra blocks of MPEG-2.
extern const std::span<const TDCTCoefficientVLC> DCTCoefficientTableZero;
// Table one (B.15): intra blocks of MPEG-2 with intra_vlc_format 1.
extern const std::span<const TDCTCoefficientVLC> DCTCoefficientTableOne;

inline constexpr TVLC DCTEndOfBlockZeroVLC{0x2, 2}; // '10'
inline constexpr TVLC DCTEndOfBlockOneVLC{0x6, 4};  // '0110'
inline constexpr TVLC DCTEscapeVLC{0x1, 6};         // '0000 01', both tables
// Table zero, first coefficient of a non-intra block with run 0 and level
// +-1: '1' followed by the sign (the later form '11s' would read as EOB '10'
// or as '1s' plus a bit).
inline constexpr TVLC DCTFirstCoefficientVLC{0x1, 1};

// Runs and levels the tables cover: run 0..31, |level| 1..40.
constexpr int DCTLookupRuns = 32;
constexpr int DCTLookupLevels = 41;

// [run][|level|] -> the code with a zero sign bit appended (so Length counts
// the sign); Length 0 where the table has no code and an escape is needed.
struct TDCTCoefficientLookup {
    TVLC Entry[DCTLookupRuns][DCTLookupLevels];
};
extern const TDCTCoefficientLookup DCTCoefficientLookupZero;
extern const TDCTCoefficientLookup DCTCoefficientLookupOne;

} // namespace larkeen
