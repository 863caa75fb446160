/*
 * Checks the full-stop rule and the strict integer parsing in StrUtils.
 */
#include "platform/StrUtils.h"

#include <gtest/gtest.h>

using namespace larkeen;

// Only '.', '!' and ')' count as an ending. '?' and ':' still get a stop, so "Why?" becomes
// "Why?.". Empty input stays empty.
TEST(StrUtils, FullStopRuleFollowsCharacterOrder) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},         {"Bad file", "Bad file."}, {"Done.", "Done."},  {"Wow!", "Wow!"},
        {"(x)", "(x)"},   {"Size 5", "Size 5."},    {"Why?", "Why?."}, {"Name:", "Name:."},
    };
    for (const auto& c : cases) EXPECT_EQ(WithFullStop(c.in), c.out) << c.in;
}

// Spaces around the number are accepted. Empty text, trailing letters, or a value out of int range
// give no result, and StrToIntDef then returns the default.
TEST(StrUtils, IntegersAreStrictDecimal) {
    EXPECT_EQ(TryStrToInt("5000"), 5000);
    EXPECT_EQ(TryStrToInt(" -12 "), -12);
    EXPECT_FALSE(TryStrToInt(""));
    EXPECT_FALSE(TryStrToInt("abc"));
    EXPECT_FALSE(TryStrToInt("12x"));
    EXPECT_FALSE(TryStrToInt("99999999999"));
    EXPECT_EQ(StrToIntDef("x", 2731), 2731);
}
