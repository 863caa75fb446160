// The `FrameRate` setting: an MPEG frame_rate_code 1..8, or a code with a
// divisor for material slower than any coded rate (each frame is repeated).
//
// Encoding: 1..8 is a code with divisor 1. A value of 65536 or more carries the
// code in its low 16 bits (1..8) and the divisor in its high 16 bits (1..32767),
// so 65536 + code is valid too and means the same as the plain code. Every
// other value (0, 9..65535, negative, a bad low half) is invalid.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace larkeen {

struct TFraction {
    int64_t Num = 0;
    int64_t Den = 1;
    double Value() const { return static_cast<double>(Num) / static_cast<double>(Den); }
    friend bool operator==(const TFraction&, const TFraction&) = default;
};

struct TFrameRateSetting {
    int Code = 0;    // frame_rate_code 1..8
    int Divisor = 1; // 1..32767
    friend bool operator==(const TFrameRateSetting&, const TFrameRateSetting&) = default;
};

constexpr int kMinFrameRateCode = 1;
constexpr int kMaxFrameRateCode = 8;
constexpr int kMaxFrameRateDivisor = 32767;

// The rate of a frame_rate_code (1 = 24000/1001, 2 = 24, 3 = 25, 4 = 30000/1001,
// 5 = 30, 6 = 50, 7 = 60000/1001, 8 = 60); none for another code.
std::optional<TFraction> FrameRateCodeRate(int code);

std::optional<TFrameRateSetting> DecodeFrameRate(int frameRate);
// Divisor 1 gives the plain code. Returns 0 (invalid) for a code or divisor out of range.
int EncodeFrameRate(int code, int divisor);

// The material's rate: the code's rate divided by the divisor, in lowest terms.
std::optional<TFraction> MaterialFrameRateFraction(int frameRate);
// As a number; 0 for an invalid value.
double MaterialFrameRate(int frameRate);
// The rate the stream is coded at (the code's rate); 0 for an invalid value.
double CodedFrameRate(int frameRate);

// Three decimals with trailing zeros and a trailing point removed, always with
// "." whatever the locale: 29.97, 30, 23.976, 14.985.
std::string FrameRateText(double fps);

// A frame-rate list entry: "%s fps", or "%s fps (%s fps internally)" with the
// material and the coded rate when the divisor is above 1. Invalid: "0 fps".
std::string FrameRateDisplayText(int frameRate);

// The 19 values the settings offer, in order: 24/24, 24/6, 30/6, 24/4, 30/4,
// 24/3, 30/3, 24/2, 29.97/2, 30/2, 59.94/3, then the codes 1 to 8.
std::span<const int> OfferedFrameRates();

} // namespace larkeen
