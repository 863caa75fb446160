// Trellis quantisation: the levels of one block chosen to minimise
// distortion + lambda * bits, with the bits of the real variable-length codes
// (run/level tables, escapes, end of block) and the distortion of the real
// inverse quantiser (MPEG-1 oddification included). Each coefficient may take
// its nearest level, one less, or zero; a search over "position of the last
// nonzero level" finds the best choice of the whole block.
#pragma once

#include <cstdint>

#include "MPEGEncoder/video/VLCTables.h"

namespace larkeen {

// The coding rules one block is quantised under.
struct TTrellisBlockCoding {
    bool MPEG2 = false;
    bool Intra = false;
    const uint8_t* Scan = nullptr;         // scan position -> coefficient index (kernel order)
    const uint8_t* ScanPosition = nullptr; // the inverse of Scan
    int32_t LevelLimit = 255;              // largest |level| the escape carries
};

// Bits of one run/level pair (sign included) in the block's table, escaped
// where the table has no code. firstNonIntra: the first coefficient of a
// non-intra block, where +-1 at run 0 has the short code.
int32_t RunLevelBits(const TTrellisBlockCoding& coding, int32_t run, int32_t magnitude, bool firstNonIntra);
// Bits of the block's AC part as written: run/level pairs from scan position
// 1 (intra) or 0 (non-intra), and the end of block. A non-intra block
// without levels costs 0 (it is not coded).
int32_t BlockCoefficientBits(const TTrellisBlockCoding& coding, const int16_t* levels);

// Reconstruction of |level| as decoders compute it (before mismatch control),
// with mul the multiplier row's entry.
int32_t ReconstructMagnitude(const TTrellisBlockCoding& coding, int32_t magnitude, int32_t mul);

// Requantises one block. levels holds what the quantiser made of coef (64 DCT
// coefficients, kernel order) with rounding to the nearest level; each nonzero
// level may stay, drop by one or become zero, whichever path through the
// block costs least. Intra blocks keep levels[0] (the DC) and start at scan
// position 1. mul is the inverse quantiser's multiplier row for the block's
// quantiser; lambda is in squared coefficient units per bit. Returns the sum
// of |level| over the block, levels[0] included. Every level ends within
// +-LevelLimit.
int32_t TrellisQuantize(const TTrellisBlockCoding& coding, const int16_t* coef, int16_t* levels,
                        const int16_t* mul, double lambda);

} // namespace larkeen
