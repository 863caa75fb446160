// The MPEG settings dialog's typed fields (VBV buffer, bit rates, matrix
// cells) on arbitrary text: every text reads as a value within range, and a
// value shown reads back as itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/config/SettingsEntries.h"

using namespace larkeen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const int kb = ParseVBVEntry(text);
    if (kb < 0 || kb > kVBVEntryMaxKB) __builtin_trap();
    if (EvenVBVEntry(kb) % 2 != 0 || ParseVBVEntry(VBVEntryText(kb)) != kb) __builtin_trap();

    constexpr int kMax = 100000000;
    for (int unit : {1, 1000}) {
        if (const auto rate = ParseBitRateEntry(text, unit, kMax)) {
            if (*rate < 0 || *rate > kMax) __builtin_trap();
            const int shown = *rate / unit * unit;
            if (ParseBitRateEntry(BitRateEntryText(*rate, unit), unit, kMax) != shown) __builtin_trap();
        }
    }
    (void)MatrixCellValue(text);
    return 0;
}
