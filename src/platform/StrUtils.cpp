/*
 * Text helpers: printf-style formatting into a std::string, ASCII case-folding comparison,
 * trimming, and strict decimal parsing built on Trim.
 */
#include "platform/StrUtils.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace larkeen {

std::string FormatV(const char* fmt, va_list args) {
    // vsnprintf consumes a va_list, so the first, measuring call works on a copy and the original
    // stays usable for the second call.
    va_list copy;
    va_copy(copy, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    // Output that fits the 256-byte stack buffer is returned directly; longer output is written
    // again into a buffer of exactly n+1 bytes.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, args);
    return std::string(big.data(), n);
}

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = FormatV(fmt, args);
    va_end(args);
    return s;
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
static unsigned char Fold(char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); }

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

bool StartsWithText(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

std::string Trim(std::string_view s) {
    // Blanks and control characters, as the platform's Trim does.
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::optional<int> TryStrToInt(std::string_view s) {
    std::string t = Trim(s);
    std::string_view v = t;
    // from_chars accepts a leading minus but not a plus, so the plus is dropped here. " +42 "
    // becomes 42, while "12abc" or a value beyond int's range gives nullopt.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    int value = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), value, 10);
    if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
    return value;
}

int StrToIntDef(std::string_view s, int fallback) { return TryStrToInt(s).value_or(fallback); }

std::string WithFullStop(std::string message) {
    // "." is byte 46, so ")" (41) and "!" (33) add nothing while "d" or "?" does; an empty message
    // stays empty.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    return message;
}

}  // namespace larkeen
