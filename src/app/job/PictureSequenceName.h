// File names of a numbered picture sequence derived from one output name:
// "frame0100.bmp" numbers on from 0100 with four digits, "pic.bmp" becomes
// pic0000000.bmp, pic0000001.bmp, ..., and a name containing "%" is itself
// the number format (starting at 0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace larkeen {

struct TPictureSequenceNaming {
    std::string Format; // one integer conversion, as FormatSequenceNumber takes it
    int64_t Start = 0;

    static TPictureSequenceNaming FromOutputName(const std::string& outputName);
    // File k (0-based): the format applied to Start + k.
    std::string FileName(int64_t index) const;
};

// The printf rules for one integer: %d %i %u %x %X %o with the flags
// "-+ 0#", a width, a precision and length modifiers (ignored: the number is
// 64-bit); "%%" is a percent sign. A user's format is never handed to printf:
// other conversions, conversions after the first one and an incomplete "%" at
// the end are copied as they stand. Widths and precisions above 64 count as 64.
std::string FormatSequenceNumber(std::string_view format, int64_t number);

} // namespace larkeen
