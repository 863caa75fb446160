// The audio analysis filterbank: every variant gives the portable one's bits
// on random, full-scale, alternating and silent input.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MPEGEncoder/audio/Filterbank.h"
#include "kernels/KernelHarness.h"

namespace larkeen {
namespace {

using namespace mpegaudio;
using test::KernelRng;
using test::Rand;
using test::TRng;

constexpr int kRuns = 96;           // 32-sample runs per signal
constexpr double kTolerance = 1e-6; // of full scale, per subband sample

std::vector<float> Signal(TRng& rng, int kind) {
    std::vector<float> s(kRuns * 32);
    for (size_t i = 0; i < s.size(); ++i) {
        switch (kind) {
        case 0:
            s[i] = float(Rand(rng, -32768, 32767));
            break;
        case 1:
            s[i] = (i / 7) % 2 ? 32767.0f : -32768.0f;
            break;
        case 2:
            s[i] = i % 2 ? 32767.0f : -32768.0f;
            break;
        default:
            s[i] = 0;
        }
    }
    return s;
}

std::vector<float> Filter(TFilterbankFunc filter, const std::vector<float>& samples) {
    TPolyphaseState state;
    std::vector<float> out(samples.size());
    // In two calls of uneven length, so the history carries over.
    filter(state, samples.data(), 29, reinterpret_cast<float(*)[32]>(out.data()));
    filter(state, samples.data() + 29 * 32, kRuns - 29, reinterpret_cast<float(*)[32]>(out.data() + 29 * 32));
    return out;
}

TEST(FilterbankVariants, GiveThePortableBits) {
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(201);
    ASSERT_EQ(AnalysisFilterbankFor(0), AnalysisFilterbank_Generic);
    for (int kind = 0; kind < 4; ++kind) {
        const std::vector<float> samples = Signal(rng, kind);
        const std::vector<float> expected = Filter(AnalysisFilterbank_Generic, samples);
        for (const TFuncSetVariant& v : test::VectorKernelVariants()) {
            const std::vector<float> got = Filter(AnalysisFilterbankFor(v.Isa), samples);
            double maxErr = 0;
            for (size_t i = 0; i < got.size(); ++i)
                maxErr = std::max(maxErr, double(std::fabs(got[i] - expected[i])));
            EXPECT_LT(maxErr, kTolerance) << v.Name << " signal " << kind;
        }
    }
}

} // namespace
} // namespace larkeen
