/*
 * Converts join times between clock units and text. Formatting truncates to hundredths; parsing
 * accepts a frame number after "#", or up to three colon-separated fields with an optional decimal
 * fraction of a second.
 */
#include "tools/JoinTime.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "platform/StrUtils.h"

namespace larkeen {

std::string FormatJoinTime(int64_t clock) {
    if (clock < 0) clock = 0;
    const int64_t hundredths = clock / (kMPEGClockUnitsPerSecond / 100);
    const int64_t seconds = hundredths / 100;
    // Example: 3725.5 seconds formats as "01:02:05.50"; hours past 99 print with more digits.
    return Format("%.2lld:%.2lld:%.2lld.%.2lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                  static_cast<long long>(hundredths % 100));
}

namespace {

bool AllDigits(const std::string& s) {
    // The 12-digit limit keeps strtoll well away from overflow.
    if (s.empty() || s.size() > 12) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

std::optional<TJoinTimePoint> ParseJoinTime(const std::string& text) {
    TJoinTimePoint point;
    // A lone "#" falls through to time parsing and fails there.
    if (text.size() > 1 && text[0] == '#') {
        const std::string digits = text.substr(1);
        if (!AllDigits(digits)) return std::nullopt;
        point.Frame = std::strtoll(digits.c_str(), nullptr, 10);
        return point;
    }
    std::string whole = text, fraction;
    if (const size_t dot = text.find('.'); dot != std::string::npos) {
        whole = text.substr(0, dot);
        fraction = text.substr(dot + 1);
        if (!AllDigits(fraction) || fraction.size() > 9) return std::nullopt;
    }
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t colon = whole.find(':', from);
        // An empty field, as in "1::2" or a trailing colon, fails AllDigits below.
        parts.push_back(whole.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (parts.size() > 3) return std::nullopt;
    int64_t seconds = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (!AllDigits(parts[k])) return std::nullopt;
        const int64_t value = std::strtoll(parts[k].c_str(), nullptr, 10);
        // Minutes and seconds after a larger unit stay below 60.
        if (k > 0 && value >= 60) return std::nullopt;
        seconds = seconds * 60 + value;
    }
    // Rejects anything beyond 100 hours.
    if (seconds > int64_t{100} * 3600) return std::nullopt;
    int64_t clock = seconds * kMPEGClockUnitsPerSecond;
    int64_t scale = kMPEGClockUnitsPerSecond;
    for (char c : fraction) {
        scale /= 10;
        // Each digit is weighted a tenth of the previous place. Example: "1.5" adds 5 × (units per
        // second / 10) to one second. Digits finer than a clock unit add nothing once scale
        // reaches 0.
        clock += (c - '0') * scale;
    }
    point.Clock = clock;
    return point;
}

} // namespace larkeen
