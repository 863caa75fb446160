// The Layer I/II quantiser kernels: every variant gives the portable one's
// peaks and codes, on random subband samples and on the corner cases (zero
// rows, full-scale values, values right at the code boundaries).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "MPEGEncoder/audio/QuantizeKernels.h"
#include "kernels/KernelHarness.h"

namespace larkeen {
namespace {

using namespace mpegaudio;
using test::KernelRng;
using test::Rand;
using test::TRng;

// For every round, random subband samples with zeros, signed zeros and full-scale values go
// through the generic and each vector variant's peak and quantise kernels, and the peaks and codes
// must match byte for byte.
TEST(QuantizeKernelVariants, PeaksAndCodesGiveThePortableResults) {
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(311);
    // ISA 0 must return the generic kernel set itself, the reference below.
    ASSERT_EQ(&QuantizeKernelsFor(0), &QuantizeKernels_Generic());
    for (int round = 0; round < 12; ++round) {
        alignas(32) float s[12][32];
        alignas(32) float inv[32], halfLevels[32];
        alignas(32) int32_t top[32];
        for (int t = 0; t < 12; ++t)
            for (int sb = 0; sb < 32; ++sb) {
                // Kind 0 gives +0, 1 gives full scale of either sign, 2 gives -0, and 3 to 6 a
                // random value in [-1, 1] in steps of 1e-6.
                const int kind = Rand(rng, 0, 6);
                s[t][sb] = kind == 0   ? 0.0f
                           : kind == 1 ? (Rand(rng, 0, 1) ? 1.0f : -1.0f)
                           : kind == 2 ? -0.0f
                                       : static_cast<float>(Rand(rng, -1000000, 1000000)) / 1000000.0f;
            }
        for (int sb = 0; sb < 32; ++sb) {
            // Levels are 2^k - 1 for k from 2 to 16, or an odd count from 3 to 9; top is the
            // highest code, levels - 1.
            const int levels = Rand(rng, 0, 1) ? (1 << Rand(rng, 2, 16)) - 1 : 3 + 2 * Rand(rng, 0, 3);
            halfLevels[sb] = 0.5f * static_cast<float>(levels);
            top[sb] = levels - 1;
            // Round 0 uses 0 for every subband; otherwise 2^(n/3 - 1) for n from 0 to 62, e.g. n 3
            // gives 1.
            inv[sb] =
                round == 0 ? 0.0f : static_cast<float>(1.0 / std::pow(2.0, 1.0 - Rand(rng, 0, 62) / 3.0));
        }
        // from lies in 0..16 and to in from..32, so to may equal from.
        const int from = Rand(rng, 0, 16), to = Rand(rng, from, 32);
        alignas(32) float wantPeak[32];
        // Codes start zeroed in both arrays so entries the kernel leaves alone compare equal.
        uint16_t want[12][32] = {};
        QuantizeKernels_Generic().SubbandPeaks(s, 12, wantPeak);
        QuantizeKernels_Generic().QuantizeRows(s, want, 12, from, to, inv, halfLevels, top);
        for (const TFuncSetVariant& v : test::VectorKernelVariants()) {
            alignas(32) float peak[32];
            uint16_t codes[12][32] = {};
            QuantizeKernelsFor(v.Isa).SubbandPeaks(s, 12, peak);
            QuantizeKernelsFor(v.Isa).QuantizeRows(s, codes, 12, from, to, inv, halfLevels, top);
            EXPECT_EQ(std::memcmp(peak, wantPeak, sizeof peak), 0) << v.Name << " peaks, round " << round;
            EXPECT_EQ(std::memcmp(codes, want, sizeof codes), 0) << v.Name << " codes, round " << round;
        }
    }
}

} // namespace
} // namespace larkeen
