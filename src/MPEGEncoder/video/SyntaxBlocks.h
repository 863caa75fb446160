// Variable-length coding of one block: intra DC differentials, run/level
// pairs with both escape forms, end of block. Inline, as they run for every
// coefficient written.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "MPEGEncoder/stream/BitStreamWriter.h"
#include "MPEGEncoder/video/VLCTables.h"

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

// Bit k set where the level at scan position k is nonzero. The walks below
// visit the set bits only: most levels are zero, and testing them one by one
// costs a mispredicted branch at nearly every nonzero level.
inline uint64_t NonzeroScanMask(const int16_t* block, const uint8_t* position) {
    uint64_t natural = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 16) {
        const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i)), zero);
        const __m128i b =
            _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8)), zero);
        natural |= uint64_t(uint16_t(~_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << i;
    }
#else
    for (int i = 0; i < 64; ++i) natural |= uint64_t(block[i] != 0) << i;
#endif
    uint64_t mask = 0;
    for (; natural; natural &= natural - 1) mask |= uint64_t{1} << position[std::countr_zero(natural)];
    return mask;
}

// The AC levels of an intra block (scan positions 1..63) and its end of block.
template <bool MPEG2>
inline void PutIntraAC(TLargeBitStreamWriter& w, const int16_t* block, const uint8_t* scan,
                       const uint8_t* position, const TDCTCoefficientLookup& table, TVLC endOfBlock) {
    int last = 0;
    for (uint64_t mask = NonzeroScanMask(block, position) & ~uint64_t{1}; mask; mask &= mask - 1) {
        const int k = std::countr_zero(mask);
        PutRunLevel<MPEG2>(w, table, k - last - 1, block[scan[k]]);
        last = k;
    }
    w.PutBits(endOfBlock.Code, endOfBlock.Length);
}

// A coded non-intra block (at least one level): table zero, with the short
// first-coefficient code for +-1 at run 0.
template <bool MPEG2>
inline void PutNonIntraBlock(TLargeBitStreamWriter& w, const int16_t* block, const uint8_t* scan,
                             const uint8_t* position) {
    uint64_t mask = NonzeroScanMask(block, position);
    if (mask == 0) throw std::logic_error("non-intra block without levels");
    int last = std::countr_zero(mask);
    const int first = block[scan[last]];
    if (last == 0 && (first == 1 || first == -1))
        w.PutBits((DCTFirstCoefficientVLC.Code << 1) | (first < 0 ? 1u : 0u),
                  DCTFirstCoefficientVLC.Length + 1);
    else
        PutRunLevel<MPEG2>(w, DCTCoefficientLookupZero, last, first);
    for (mask &= mask - 1; mask; mask &= mask - 1) {
        const int k = std::countr_zero(mask);
        PutRunLevel<MPEG2>(w, DCTCoefficientLookupZero, k - last - 1, block[scan[k]]);
        last = k;
    }
    w.PutBits(DCTEndOfBlockZeroVLC.Code, DCTEndOfBlockZeroVLC.Length);
}

} // namespace larkeen::videosyntax
