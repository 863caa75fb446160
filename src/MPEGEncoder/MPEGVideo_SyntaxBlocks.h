// Variable-length coding of one block: intra DC differentials, run/level
// pairs with both escape forms, end of block. Inline, as they run for every
// coefficient written.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>

#include "MPEGEncoder/BitStreamWriter.h"
#include "MPEGEncoder/MPEGVideo_VLCTables.h"

namespace larkeen::videosyntax {

// dct_dc_size followed by the differential in size bits; a negative
// differential is sent as diff + 2^size - 1.
inline void PutDCDifferential(TLargeBitStreamWriter& w, int32_t diff, bool luma) {
    const uint32_t magnitude = static_cast<uint32_t>(std::abs(diff));
    const int size = std::bit_width(magnitude);
    const TVLC v = luma ? DCSizeLumaVLC[size] : DCSizeChromaVLC[size];
    const uint32_t bits = static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1);
    w.PutBits((v.Code << size) | bits, v.Length + size);
}

// One run/level pair from the table or, where it has no code, escaped:
// MPEG-2 with a 12-bit level, MPEG-1 with an 8-bit level or, from |128| on,
// a 0x00 / 0x80 prefix and a second byte.
template <bool MPEG2>
inline void PutRunLevel(TLargeBitStreamWriter& w, const TDCTCoefficientLookup& table, int run, int level) {
    const int magnitude = level < 0 ? -level : level;
    if (run < DCTLookupRuns && magnitude < DCTLookupLevels) {
        const TVLC v = table.Entry[run][magnitude];
        if (v.Length) {
            w.PutBits(v.Code | (level < 0 ? 1u : 0u), v.Length);
            return;
        }
    }
    const uint32_t head = (DCTEscapeVLC.Code << 6) | static_cast<uint32_t>(run);
    if constexpr (MPEG2) {
        w.PutBits((head << 12) | (static_cast<uint32_t>(level) & 0xFFF), 24);
    } else if (magnitude < 128) {
        w.PutBits((head << 8) | (static_cast<uint32_t>(level) & 0xFF), 20);
    } else {
        const uint32_t prefix = level < 0 ? 0x80 : 0x00;
        w.PutBits((head << 16) | (prefix << 8) | (static_cast<uint32_t>(level) & 0xFF), 28);
    }
}

// The AC levels of an intra block (scan positions 1..63) and its end of block.
template <bool MPEG2>
inline void PutIntraAC(TLargeBitStreamWriter& w, const int16_t* block, const uint8_t* scan,
                       const TDCTCoefficientLookup& table, TVLC endOfBlock) {
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int level = block[scan[k]];
        if (level == 0) {
            ++run;
            continue;
        }
        PutRunLevel<MPEG2>(w, table, run, level);
        run = 0;
    }
    w.PutBits(endOfBlock.Code, endOfBlock.Length);
}

// A coded non-intra block (at least one level): table zero, with the short
// first-coefficient code for +-1 at run 0.
template <bool MPEG2>
inline void PutNonIntraBlock(TLargeBitStreamWriter& w, const int16_t* block, const uint8_t* scan) {
    int k = 0;
    while (block[scan[k]] == 0) ++k;
    const int first = block[scan[k]];
    if (k == 0 && (first == 1 || first == -1))
        w.PutBits((DCTFirstCoefficientVLC.Code << 1) | (first < 0 ? 1u : 0u),
                  DCTFirstCoefficientVLC.Length + 1);
    else
        PutRunLevel<MPEG2>(w, DCTCoefficientLookupZero, k, first);
    int run = 0;
    for (++k; k < 64; ++k) {
        const int level = block[scan[k]];
        if (level == 0) {
            ++run;
            continue;
        }
        PutRunLevel<MPEG2>(w, DCTCoefficientLookupZero, run, level);
        run = 0;
    }
    w.PutBits(DCTEndOfBlockZeroVLC.Code, DCTEndOfBlockZeroVLC.Length);
}

} // namespace larkeen::videosyntax
