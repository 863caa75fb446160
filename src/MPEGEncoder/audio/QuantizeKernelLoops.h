// The quantiser loops, compiled once per instruction set (plain and AVX2).
// Internal linkage keeps the builds apart; the loops run along the subbands,
// which lie side by side, so they vectorise.
#pragma once

#include <algorithm>
#include <cmath>

#include "MPEGEncoder/audio/QuantizeKernels.h"

namespace larkeen::mpegaudio {
namespace {

void SubbandPeaksLoop(const float (*s)[32], int rows, float* __restrict peak) {
    alignas(32) float p[32] = {};
    for (int t = 0; t < rows; ++t)
        for (int sb = 0; sb < 32; ++sb) {
            const float a = std::fabs(s[t][sb]);
            p[sb] = a > p[sb] ? a : p[sb];
        }
    for (int sb = 0; sb < 32; ++sb) peak[sb] = p[sb];
}

void QuantizeRowsLoop(const float (*x)[32], uint16_t (*codes)[32], int rows, int from, int to,
                      const float* __restrict inv, const float* __restrict halfLevels,
                      const int32_t* __restrict top) {
    for (int t = 0; t < rows; ++t)
        for (int sb = from; sb < to; ++sb) {
            const int32_t code = static_cast<int32_t>((x[t][sb] * inv[sb] + 1.0f) * halfLevels[sb]);
            codes[t][sb] = static_cast<uint16_t>(std::clamp(code, 0, top[sb]));
        }
}

constexpr TQuantizeKernels kLoopQuantizeKernels{SubbandPeaksLoop, QuantizeRowsLoop};

} // namespace
} // namespace larkeen::mpegaudio
