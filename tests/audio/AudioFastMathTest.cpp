// The single-precision log10 and 10^x of the psychoacoustic kernels against
// the library functions, over the ranges the analysis uses and beyond.
#include <gtest/gtest.h>

#include <cmath>

#include "MPEGEncoder/audio/FastMath.h"

namespace larkeen {
namespace {

using mpegaudio::Exp10Fast;
using mpegaudio::Log10Fast;

TEST(AudioFastMath, Log10WithinAFewUnitsOfSinglePrecision) {
    double worst = 0.0;
    // 1e-30 .. 1e30, about 24 values per octave, plus the powers of ten.
    for (double x = 1e-30; x < 1e30; x *= 1.0293) {
        const float xf = static_cast<float>(x);
        const double want = std::log10(static_cast<double>(xf));
        const double err = std::fabs(Log10Fast(xf) - want) / std::max(1.0, std::fabs(want));
        worst = std::max(worst, err);
    }
    for (int p = -30; p <= 30; ++p) {
        const float xf = static_cast<float>(std::pow(10.0, p));
        worst = std::max(worst, std::fabs(Log10Fast(xf) - std::log10(static_cast<double>(xf))) /
                                    std::max(1.0, std::fabs(static_cast<double>(p))));
    }
    EXPECT_LT(worst, 5e-7);
    EXPECT_EQ(Log10Fast(1.0f), 0.0f);
    EXPECT_NEAR(Log10Fast(0.05f), -1.30103, 1e-6);
    EXPECT_NEAR(Log10Fast(0.5f), -0.30103, 1e-6);
}

TEST(AudioFastMath, Exp10WithinAFewUnitsOfSinglePrecision) {
    double worst = 0.0;
    for (double y = -30.0; y <= 30.0; y += 0.0137) {
        const float yf = static_cast<float>(y);
        const double want = std::pow(10.0, static_cast<double>(yf));
        worst = std::max(worst, std::fabs(Exp10Fast(yf) - want) / want);
    }
    // Relative error grows with |y| through the rounding of y log2(10).
    EXPECT_LT(worst, 8e-6);
    double nearZero = 0.0;
    for (double y = -4.0; y <= 1.0; y += 0.001) {
        const float yf = static_cast<float>(y);
        const double want = std::pow(10.0, static_cast<double>(yf));
        nearZero = std::max(nearZero, std::fabs(Exp10Fast(yf) - want) / want);
    }
    EXPECT_LT(nearZero, 1e-6);
    EXPECT_EQ(Exp10Fast(0.0f), 1.0f);
}

} // namespace
} // namespace larkeen
