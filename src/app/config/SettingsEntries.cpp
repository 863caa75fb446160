/*
 * Converts between the settings dialog's text fields and the stored numbers: the VBV buffer size
 * in KB, bit rates in the environment's unit, and quantiser matrix cells. Each reader trims the
 * text and clamps the number into its range. The VBV and matrix readers fall back to 0 or 16 when
 * the text cannot be read. The bit-rate reader returns none in that case.
 */
#include "app/config/SettingsEntries.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// The whole trimmed text must be one finite number: "12abc", "", "inf" and "nan" all give none.
std::optional<double> ReadNumber(std::string_view text) {
    const std::string trimmed = Trim(text);
    if (trimmed.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (ec != std::errc() || end != trimmed.data() + trimmed.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

// ---- VBV buffer entry ----------------------------------------------------------------------

std::string VBVEntryText(int kb) {
    return kb == 0 ? std::string(kVBVAutomaticText) : std::to_string(kb);
}

int ParseVBVEntry(std::string_view text) {
    // Everything from "(" on is ignored, so the shown "0 (automatic)" reads back as 0.
    const size_t bracket = text.find('(');
    if (bracket != std::string_view::npos) text = text.substr(0, bracket);
    const std::optional<int> value = TryStrToInt(Trim(text));
    if (!value) return 0;
    // Values above kVBVEntryMaxKB become 100000, and negative ones become 0.
    return std::clamp(*value, 0, kVBVEntryMaxKB);
}

int EvenVBVEntry(int kb) {
    // The C++ remainder keeps the sign of kb, so -3 becomes -4.
    return kb % 2 != 0 ? kb - 1 : kb;
}

// ---- Bit-rate entries ----------------------------------------------------------------------

int NormalizedBitRateUnit(int unit) {
    // Every unit other than 1, including 0, becomes 1000, so callers never divide by zero.
    return unit == 1 ? 1 : 1000;
}

std::string_view BitRateUnitText(int unit) {
    return NormalizedBitRateUnit(unit) == 1 ? "bit/sec" : "kbit/sec";
}

std::string BitRateEntryText(int bitsPerSecond, int unit) {
    // Integer division truncates: at kbit/s both 1150000 and 1150999 show "1150".
    return std::to_string(bitsPerSecond / NormalizedBitRateUnit(unit));
}

std::optional<int> ParseBitRateEntry(std::string_view text, int unit, int maxBitRate) {
    const std::optional<double> number = ReadNumber(text);
    if (!number) return std::nullopt;
    // For example, "1.5" at kbit/s gives 1500. The clamp happens in double before the cast, so a
    // huge entry becomes maxBitRate instead of overflowing. A negative maxBitRate is treated as 0.
    const double bits = std::trunc(*number * NormalizedBitRateUnit(unit));
    return static_cast<int>(std::clamp(bits, 0.0, static_cast<double>(std::max(maxBitRate, 0))));
}

// ---- Quantiser matrix cells ------------------------------------------------------------

uint8_t MatrixCellValue(std::string_view text) {
    constexpr int kMaxCell = 255;
    const std::optional<int> value = TryStrToInt(Trim(text));
    // "300" becomes 255 and "-5" becomes 0.
    return static_cast<uint8_t>(std::clamp(value.value_or(kMatrixCellDefault), 0, kMaxCell));
}

} // namespace larkeen
