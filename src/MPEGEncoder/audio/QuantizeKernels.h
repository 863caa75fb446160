// The per-sample loops of the Layer I/II frame encoders (subband peaks for
// the scale factors, quantisation), one table per instruction-set variant
// chosen from the kernel mask like the filterbank's. Every variant gives the
// portable one's results: the same loops compiled for each instruction set.
#pragma once

#include <cstdint>

namespace larkeen::mpegaudio {

// peak[sb] = the largest |s[t][sb]| over `rows` rows, for all 32 subbands.
using TSubbandPeaksFunc = void (*)(const float (*s)[32], int rows, float* peak);
// codes[t][sb] for subbands [from, to) and `rows` rows: truncate((x inv + 1)
// halfLevels) limited to 0 .. top (inv: 1 / scale factor; halfLevels: half
// the levels; top: the levels less 1).
using TQuantizeRowsFunc = void (*)(const float (*x)[32], uint16_t (*codes)[32], int rows, int from, int to,
                                   const float* inv, const float* halfLevels, const int32_t* top);

struct TQuantizeKernels {
    TSubbandPeaksFunc SubbandPeaks;
    TQuantizeRowsFunc QuantizeRows;
};

const TQuantizeKernels& QuantizeKernelsFor(uint32_t isa);
const TQuantizeKernels& QuantizeKernels_Generic();
const TQuantizeKernels& QuantizeKernels_AVX2();

} // namespace larkeen::mpegaudio
