/*
 * Pins the frame-rate value scheme. A value holds an MPEG frame-rate code from 1 to 8 in its low
 * 16 bits and may hold a divisor in its high 16 bits. The material rate is the coded rate divided
 * by that divisor. The tests check decoding and encoding of both forms, the exact fractions, the
 * text with up to three decimals, and the order and labels of the offered rates.
 */
#include "MPEGEncoder/video/FrameRateCodes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace larkeen;

TEST(FrameRateCodes, EveryCodeHasItsExactRate) {
    // Indexed by code - 1, so code 1 is 24000/1001 and code 8 is 60/1.
    const TFraction expected[] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                  {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
    for (int code = 1; code <= 8; ++code) {
        EXPECT_EQ(FrameRateCodeRate(code), expected[code - 1]) << code;
        EXPECT_EQ(MaterialFrameRateFraction(code), expected[code - 1]) << code;
    }
    // Codes outside 1..8 have no table entry and give a result that tests false.
    EXPECT_FALSE(FrameRateCodeRate(0));
    EXPECT_FALSE(FrameRateCodeRate(9));
}

// As a worked example, 131076 is 2 << 16 | 4, which is code 4 with divisor 2. Divisors run from 1
// to 32767, and a negative int is refused even when its low half holds a valid code.
TEST(FrameRateCodes, DecodingAcceptsCodesAndDividedCodesOnly) {
    struct Case {
        int value;
        std::optional<TFrameRateSetting> setting;
    } cases[] = {
        {1, TFrameRateSetting{1, 1}},
        {8, TFrameRateSetting{8, 1}},
        {131076, TFrameRateSetting{4, 2}},
        {65536 + 3, TFrameRateSetting{3, 1}}, // divisor 1 in the long form means the plain code
        {(32767 << 16) | 8, TFrameRateSetting{8, 32767}},
        {0, std::nullopt},
        {9, std::nullopt},
        {65535, std::nullopt},
        {65536, std::nullopt},     // code 0
        {65536 + 9, std::nullopt}, // code 9
        {-1, std::nullopt},
        {static_cast<int>(0x80000004u), std::nullopt}, // negative: the high half is no divisor
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeFrameRate(c.value), c.setting) << c.value;
        if (!c.setting) {
            // Refused values give 0.0 for both the coded and the material rate instead of
            // throwing.
            EXPECT_EQ(MaterialFrameRate(c.value), 0.0) << c.value;
            EXPECT_EQ(CodedFrameRate(c.value), 0.0) << c.value;
        }
    }
    // The plain code is written when the divisor is 1. Zero is returned for code 0 or a divisor
    // outside 1..32767.
    EXPECT_EQ(EncodeFrameRate(4, 2), 131076);
    EXPECT_EQ(EncodeFrameRate(4, 1), 4);
    EXPECT_EQ(EncodeFrameRate(0, 1), 0);
    EXPECT_EQ(EncodeFrameRate(4, 0), 0);
    EXPECT_EQ(EncodeFrameRate(4, 32768), 0);
}

TEST(FrameRateCodes, MaterialRateDividesTheCodedRate) {
    // 131076 halves code 4's 30000/1001 to 15000/1001. Code 2 divided by 24 gives exactly 1/1, and
    // code 1 divided by 7 gives 24000/7007.
    EXPECT_EQ(MaterialFrameRateFraction(131076), (TFraction{15000, 1001}));
    EXPECT_EQ(MaterialFrameRateFraction(EncodeFrameRate(2, 24)), (TFraction{1, 1}));
    EXPECT_EQ(MaterialFrameRateFraction(EncodeFrameRate(1, 7)), (TFraction{24000, 7007}));
    EXPECT_DOUBLE_EQ(CodedFrameRate(131076), 30000.0 / 1001);
    EXPECT_DOUBLE_EQ(MaterialFrameRate(131076), 15000.0 / 1001);
}

// 24000/7007 is 3.42514…, shown as 3.425, and 0.0004 prints as a bare 0 with no point.
TEST(FrameRateCodes, TextHasAtMostThreeDecimalsWithoutTrailingZeros) {
    struct Case {
        double fps;
        const char* text;
    } cases[] = {
        {30000.0 / 1001, "29.97"},
        {30, "30"},
        {24000.0 / 1001, "23.976"},
        {15000.0 / 1001, "14.985"},
        {7.5, "7.5"},
        {0, "0"},
        {60000.0 / 1001, "59.94"},
        {24000.0 / 7007, "3.425"},
        {0.0004, "0"},
        {100.0, "100"},
    };
    for (const auto& c : cases) EXPECT_EQ(FrameRateText(c.fps), c.text) << c.fps;
}

TEST(FrameRateCodes, OfferedRatesInDialogOrder) {
    std::vector<std::string> texts;
    for (int value : OfferedFrameRates()) texts.push_back(FrameRateDisplayText(value));
    // Divided rates come first in ascending order, each naming the coded rate that carries it. The
    // eight plain codes follow.
    const std::vector<std::string> expected = {
        "1 fps (24 fps internally)",
        "4 fps (24 fps internally)",
        "5 fps (30 fps internally)",
        "6 fps (24 fps internally)",
        "7.5 fps (30 fps internally)",
        "8 fps (24 fps internally)",
        "10 fps (30 fps internally)",
        "12 fps (24 fps internally)",
        "14.985 fps (29.97 fps internally)",
        "15 fps (30 fps internally)",
        "19.98 fps (59.94 fps internally)",
        "23.976 fps",
        "24 fps",
        "25 fps",
        "29.97 fps",
        "30 fps",
        "50 fps",
        "59.94 fps",
        "60 fps",
    };
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(FrameRateDisplayText(EncodeFrameRate(1, 7)), "3.425 fps (23.976 fps internally)");
    // A long-form value with divisor 1 is shown like the plain code, with no internal rate.
    EXPECT_EQ(FrameRateDisplayText(65536 + 4), "29.97 fps");
    EXPECT_EQ(FrameRateDisplayText(0), "0 fps");
}
