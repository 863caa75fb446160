/*
 * Converts the FrameRate setting to and from its code and divisor, and derives the material rate,
 * the coded rate and their display text. Every function decodes through DecodeFrameRate, then
 * reads the rate table at code - 1. Invalid values come back as nullopt, as 0, or as "0 fps".
 */
#include "MPEGEncoder/video/FrameRateCodes.h"

#include <array>
#include <charconv>
#include <numeric>

namespace larkeen {

namespace {

constexpr std::array<TFraction, 8> kCodeRates = {{
    {24000, 1001},
    {24, 1},
    {25, 1},
    {30000, 1001},
    {30, 1},
    {50, 1},
    {60000, 1001},
    {60, 1},
}};

// Packs the divisor above a 16-bit code, e.g. Divided(4, 2) = 2 * 65536 + 4 = 131076.
constexpr int Divided(int code, int divisor) {
    return (divisor << 16) | code;
}

constexpr std::array<int, 19> kOffered = {
    Divided(2, 24),
    Divided(2, 6),
    Divided(5, 6),
    Divided(2, 4),
    Divided(5, 4),
    Divided(2, 3),
    Divided(5, 3),
    Divided(2, 2),
    Divided(4, 2),
    Divided(5, 2),
    Divided(7, 3),
    1,
    2,
    3,
    4,
    5,
    6,
    7,
    8,
};

} // namespace

std::optional<TFraction> FrameRateCodeRate(int code) {
    if (code < kMinFrameRateCode || code > kMaxFrameRateCode) return std::nullopt;
    return kCodeRates[static_cast<size_t>(code - 1)];
}

std::optional<TFrameRateSetting> DecodeFrameRate(int frameRate) {
    if (frameRate >= kMinFrameRateCode && frameRate <= kMaxFrameRateCode)
        return TFrameRateSetting{frameRate, 1};
    // Negative values and 9..65535 are rejected here; only larger values carry a divisor.
    if (frameRate < 65536) return std::nullopt;
    int code = frameRate & 0xFFFF;
    if (code < kMinFrameRateCode || code > kMaxFrameRateCode) return std::nullopt;
    // The divisor needs no range check: frameRate >= 65536 makes the high half at least 1, and a
    // 32-bit int caps it at 32767.
    return TFrameRateSetting{code, frameRate >> 16};
}

int EncodeFrameRate(int code, int divisor) {
    if (code < kMinFrameRateCode || code > kMaxFrameRateCode) return 0;
    if (divisor < 1 || divisor > kMaxFrameRateDivisor) return 0;
    // Divisor 1 gives the short form, not 65536 + code.
    return divisor == 1 ? code : Divided(code, divisor);
}

std::optional<TFraction> MaterialFrameRateFraction(int frameRate) {
    auto setting = DecodeFrameRate(frameRate);
    if (!setting) return std::nullopt;
    TFraction rate = kCodeRates[static_cast<size_t>(setting->Code - 1)];
    // Code 4 with divisor 2 gives 30000/2002; the gcd of 2 reduces it to 15000/1001, about 14.985.
    rate.Den *= setting->Divisor;
    int64_t g = std::gcd(rate.Num, rate.Den);
    return TFraction{rate.Num / g, rate.Den / g};
}

double MaterialFrameRate(int frameRate) {
    auto rate = MaterialFrameRateFraction(frameRate);
    return rate ? rate->Value() : 0.0;
}

double CodedFrameRate(int frameRate) {
    auto setting = DecodeFrameRate(frameRate);
    return setting ? kCodeRates[static_cast<size_t>(setting->Code - 1)].Value() : 0.0;
}

std::string FrameRateText(double fps) {
    // to_chars ignores the locale, unlike printf.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, fps, std::chars_format::fixed, 3);
    if (ec != std::errc()) return "0";
    std::string text(buf, end);
    // The trimming stays inside the decimals, so "30.000" becomes "30" and the zeros of "300" are
    // kept.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    // A tiny negative rate prints as "-0.000" and trims to "-0".
    if (text == "-0") text = "0";
    return text;
}

std::string FrameRateDisplayText(int frameRate) {
    auto setting = DecodeFrameRate(frameRate);
    std::string text = FrameRateText(MaterialFrameRate(frameRate)) + " fps";
    if (setting && setting->Divisor > 1)
        text += " (" + FrameRateText(CodedFrameRate(frameRate)) + " fps internally)";
    return text;
}

std::span<const int> OfferedFrameRates() {
    return kOffered;
}

} // namespace larkeen
