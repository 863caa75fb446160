/*
 * Turns an output file name into a number format and a start value, and renders numbered names
 * with its own small printf subset. FromOutputName either takes a name containing '%' as the
 * format or replaces the digit run before the extension with a precision conversion. FileName adds
 * the index to Start. FormatSequenceNumber copies text and hands the first integer conversion to
 * Convert, which parses flags, width, precision and length modifiers, gets digits from Digits and
 * applies sign, prefix and padding.
 */
#include "app/job/PictureSequenceName.h"

#include <algorithm>

#include "platform/Files.h"

namespace larkeen {

namespace {

constexpr int kMaxFieldWidth = 64;
constexpr size_t kMaxNumberDigits = 18; // always fits a signed 64-bit number

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Produces digits least significant first and then reverses them; the do-while makes 0 give "0"
// instead of an empty string.
std::string Digits(uint64_t v, unsigned base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    do {
        s += set[v % base];
        v /= base;
    } while (v);
    std::reverse(s.begin(), s.end());
    return s;
}

// One conversion starting at format[i] == '%'; appends its text and returns
// the index after it, or npos when it is not one we format.
size_t Convert(std::string_view f, size_t i, int64_t number, std::string& out) {
    size_t p = i + 1;
    bool left = false, plus = false, space = false, zero = false, alt = false;
    // Flags may repeat and come in any order, as in printf.
    for (; p < f.size(); ++p) {
        char c = f[p];
        if (c == '-')
            left = true;
        else if (c == '+')
            plus = true;
        else if (c == ' ')
            space = true;
        else if (c == '0')
            zero = true;
        else if (c == '#')
            alt = true;
        else
            break;
    }
    // The value is capped at kMaxFieldWidth on every digit, so "%99999d" stays at 64 and the int
    // never overflows.
    auto number_ = [&](int& value) {
        value = 0;
        while (p < f.size() && IsDigit(f[p])) {
            value = std::min(value * 10 + (f[p] - '0'), kMaxFieldWidth);
            ++p;
        }
    };
    int width = 0;
    number_(width);
    // -1 means no precision was given; "%.d" parses to precision 0, as printf treats it.
    int precision = -1;
    if (p < f.size() && f[p] == '.') {
        ++p;
        number_(precision);
    }
    // Length modifiers are skipped with no effect, because the number is always 64-bit.
    while (p < f.size() && (f[p] == 'l' || f[p] == 'h' || f[p] == 'L' || f[p] == 'q' || f[p] == 'j' ||
                            f[p] == 'z' || f[p] == 't'))
        ++p;
    // A spec that runs off the end of the format is no conversion; the caller then copies the '%'
    // literally.
    if (p >= f.size()) return std::string_view::npos;
    const char conv = f[p];
    std::string sign, prefix, digits;
    switch (conv) {
    case 'd':
    case 'i': {
        const bool negative = number < 0;
        // The negation is done in unsigned arithmetic so the smallest int64 still has a magnitude:
        // 9223372036854775808.
        const uint64_t magnitude =
            negative ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
        digits = Digits(magnitude, 10, false);
        sign = negative ? "-" : plus ? "+" : space ? " " : "";
        break;
    }
    case 'u':
        digits = Digits(static_cast<uint64_t>(number), 10, false);
        break;
    case 'x':
    case 'X':
        digits = Digits(static_cast<uint64_t>(number), 16, conv == 'X');
        // As in printf, zero gets no 0x prefix.
        if (alt && number != 0) prefix = conv == 'X' ? "0X" : "0x";
        break;
    case 'o':
        digits = Digits(static_cast<uint64_t>(number), 8, false);
        if (alt && digits[0] != '0') prefix = "0";
        break;
    default:
        return std::string_view::npos;
    }
    // With a precision, the zeros come from the precision: "%.4d" of 7 is "0007", and "%.0d" of 0
    // is empty.
    if (precision >= 0) {
        if (precision == 0 && number == 0) digits.clear();
        if (static_cast<int>(digits.size()) < precision)
            digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    }
    const size_t body = sign.size() + prefix.size() + digits.size();
    const size_t pad = static_cast<size_t>(width) > body ? static_cast<size_t>(width) - body : 0;
    // '-' beats '0', and '0' is ignored once a precision is given: "%05d" of -42 gives "-0042",
    // while "%5d" gives "  -42".
    if (left)
        out += sign + prefix + digits + std::string(pad, ' ');
    else if (zero && precision < 0)
        out += sign + prefix + std::string(pad, '0') + digits;
    else
        out += std::string(pad, ' ') + sign + prefix + digits;
    return p + 1;
}

} // namespace

std::string FormatSequenceNumber(std::string_view format, int64_t number) {
    std::string out;
    bool used = false;
    size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        // This is tested before the used flag, so "%%" still becomes one '%' after the conversion.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // Only the first conversion is formatted; a later '%' fails here and is copied one
        // character at a time.
        size_t next = used ? std::string_view::npos : Convert(format, i, number, out);
        if (next == std::string_view::npos) {
            out += format[i++]; // copied as it stands
            continue;
        }
        used = true;
        i = next;
    }
    return out;
}

TPictureSequenceNaming TPictureSequenceNaming::FromOutputName(const std::string& outputName) {
    TPictureSequenceNaming n;
    // The '%' name is the format itself, and Start stays 0.
    if (outputName.find('%') != std::string::npos) {
        n.Format = outputName;
        return n;
    }
    const std::string ext = ExtractFileExt(outputName);
    std::string stem = outputName.substr(0, outputName.size() - ext.size());
    size_t digitsStart = stem.size();
    // At most 18 trailing digits are read as the number, so Start fits int64; any digits before
    // them stay literal text in the format.
    while (digitsStart > 0 && IsDigit(stem[digitsStart - 1]) && stem.size() - digitsStart < kMaxNumberDigits)
        --digitsStart;
    const size_t count = stem.size() - digitsStart;
    if (count == 0) {
        n.Format = stem + "%.7d" + ext;
        return n;
    }
    // "frame0100.bmp" gives stem "frame0100", four digits, Start 100 and format "frame%.4d.bmp".
    // Because a precision is a minimum, number 10000 still renders as "frame10000.bmp".
    for (size_t k = digitsStart; k < stem.size(); ++k) n.Start = n.Start * 10 + (stem[k] - '0');
    n.Format = stem.substr(0, digitsStart) + "%." + std::to_string(count) + "d" + ext;
    return n;
}

std::string TPictureSequenceNaming::FileName(int64_t index) const {
    // Wraps instead of overflowing for absurd indexes.
    const auto number = static_cast<int64_t>(static_cast<uint64_t>(Start) + static_cast<uint64_t>(index));
    return FormatSequenceNumber(Format, number);
}

} // namespace larkeen
