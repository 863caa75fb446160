// What the user types into the MPEG settings dialog's fields: the VBV buffer
// size, the bit rates and the quantiser matrix cells. Every text reads as
// something within range; none of these fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace larkeen {

// ---- VBV buffer entry (KB of 1024 bytes) -------------------------------------------------

constexpr int kVBVEntryMaxKB = 100000;
constexpr std::string_view kVBVAutomaticText = "0 (automatic)";

// "0 (automatic)" for 0, else the number.
std::string VBVEntryText(int kb);
// The text up to a "(" (trimmed) as a number in 0..kVBVEntryMaxKB; 0 when
// it cannot be read.
int ParseVBVEntry(std::string_view text);
// Leaving the field keeps the value even: an odd value loses 1.
int EvenVBVEntry(int kb);

// ---- Bit-rate entries ----------------------------------------------------------------------

// The environment's bit-rate unit: 1 (bit/s) or 1000 (kbit/s; any other value).
int NormalizedBitRateUnit(int unit);
// "bit/sec" or "kbit/sec".
std::string_view BitRateUnitText(int unit);
// The number shown for bitsPerSecond.
std::string BitRateEntryText(int bitsPerSecond, int unit);
// Typed text times the unit, truncated and kept within 0..maxBitRate; none
// when the text is not a number.
std::optional<int> ParseBitRateEntry(std::string_view text, int unit, int maxBitRate);

// ---- Quantiser matrix cells ------------------------------------------------------------

constexpr int kMatrixCellDefault = 16;
// A grid cell: an integer clamped to 0..255; unreadable text gives 16.
uint8_t MatrixCellValue(std::string_view text);

} // namespace larkeen
