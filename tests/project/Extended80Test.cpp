// The 80-bit floats of the document format, converted without long double.
#include "app/persist/Extended80.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

using namespace larkeen;

namespace {

TExtended80 Ext(uint64_t mantissa, uint16_t top) {
    TExtended80 e{};
    for (int i = 0; i < 8; ++i) e[static_cast<size_t>(i)] = static_cast<uint8_t>(mantissa >> (8 * i));
    e[8] = static_cast<uint8_t>(top);
    e[9] = static_cast<uint8_t>(top >> 8);
    return e;
}

} // namespace

TEST(Extended80, KnownEncodings) {
    struct Case {
        double value;
        uint64_t mantissa;
        uint16_t top;
    } cases[] = {
        {1.0, 0x8000000000000000, 0x3FFF},
        {50.0, 0xC800000000000000, 0x4004},
        {-2.5, 0xA000000000000000, 0xC000},
        {0.0, 0, 0},
        {-0.0, 0, 0x8000},
        {std::numeric_limits<double>::infinity(), 0x8000000000000000, 0x7FFF},
        {-std::numeric_limits<double>::infinity(), 0x8000000000000000, 0xFFFF},
        // The smallest subnormal double is a normal extended number.
        {std::numeric_limits<double>::denorm_min(), 0x8000000000000000, 16383 - 1074},
        {std::numeric_limits<double>::max(), 0xFFFFFFFFFFFFF800, 0x43FE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(DoubleToExtended(c.value), Ext(c.mantissa, c.top));
        EXPECT_EQ(std::bit_cast<uint64_t>(ExtendedToDouble(Ext(c.mantissa, c.top))),
                  std::bit_cast<uint64_t>(c.value));
    }
}

TEST(Extended80, EveryDoubleRoundTripsExactly) {
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 200000; ++i) {
        uint64_t bits = rng();
        double d = std::bit_cast<double>(bits);
        if (std::isnan(d)) continue;
        ASSERT_EQ(std::bit_cast<uint64_t>(ExtendedToDouble(DoubleToExtended(d))), bits) << d;
    }
    EXPECT_TRUE(std::isnan(ExtendedToDouble(DoubleToExtended(std::nan("")))));
}

TEST(Extended80, RoundsExtraPrecisionToNearestEven) {
    const uint64_t one = 0x8000000000000000;
    const uint64_t halfUlp = uint64_t{1} << 10;                   // 2^-53 relative to 1.0
    EXPECT_EQ(ExtendedToDouble(Ext(one | halfUlp, 0x3FFF)), 1.0); // tie, even stays
    EXPECT_EQ(ExtendedToDouble(Ext(one | halfUlp | 1, 0x3FFF)), 1.0 + std::ldexp(1.0, -52));
    EXPECT_EQ(ExtendedToDouble(Ext(one | (3 * halfUlp), 0x3FFF)),
              1.0 + 2 * std::ldexp(1.0, -52)); // tie, up to even
    // All ones carries into the next power of two.
    EXPECT_EQ(ExtendedToDouble(Ext(~uint64_t{0}, 0x3FFF)), 2.0);
}

TEST(Extended80, RangeLimitsAndOddEncodings) {
    EXPECT_EQ(ExtendedToDouble(Ext(0x8000000000000000, 0x7FFE)), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ExtendedToDouble(Ext(0x8000000000000000, 0xFFFE)), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(ExtendedToDouble(Ext(0x8000000000000000, 0x0001)), 0.0);
    // Below the smallest normal double: a subnormal, rounded.
    EXPECT_EQ(ExtendedToDouble(Ext(0x8000000000000000, 16383 - 1073)),
              2 * std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(ExtendedToDouble(Ext(0xC000000000000000, 16383 - 1075)),
              std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(ExtendedToDouble(Ext(0x8000000000000000, 16383 - 1075)), 0.0); // exactly half: to even
    // An unnormal (integer bit clear) reads as its value; pseudo-NaN and pseudo-infinity as NaN.
    EXPECT_EQ(ExtendedToDouble(Ext(0x4000000000000000, 0x3FFF)), 0.5);
    EXPECT_TRUE(std::isnan(ExtendedToDouble(Ext(0, 0x7FFF))));
    EXPECT_TRUE(std::isnan(ExtendedToDouble(Ext(0xC000000000000000, 0x7FFF))));
}
