// Small text helpers with the semantics the rest of the program expects
// (case-insensitive comparison, printf-style formatting, lenient integers).
#pragma once

#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>

namespace larkeen {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args);

bool SameText(std::string_view a, std::string_view b);
bool StartsWithText(std::string_view text, std::string_view prefix);
std::string Trim(std::string_view s);
std::string UpperCase(std::string_view s);

// Decimal integer with optional sign and surrounding blanks; nothing else.
std::optional<int> TryStrToInt(std::string_view s);
int StrToIntDef(std::string_view s, int fallback);

// Appends a full stop when the last character sorts after "." (an error box rule:
// messages ending in a letter, digit, ":" or "?" get one, "." "!" ")" do not).
std::string WithFullStop(std::string message);

}  // namespace larkeen
