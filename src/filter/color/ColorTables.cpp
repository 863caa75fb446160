/*
 * Builds and caches look-up tables that map each signed 16-bit channel value through a gamma or
 * black-point curve; in preview, each 9-bit top part of the value is mapped instead. Get scans the
 * list for a table with the same method and preview flag and a parameter within kParamTolerance.
 * When none matches, it fills a new table entry by entry: ColorTableEntryValue turns each index
 * into a channel value, and ColorTableValue maps that value through the curve. Tables stay listed
 * until Retain drops them.
 */
#include "filter/color/ColorTables.h"

#include <algorithm>
#include <cmath>

#include "filter/color/ColorEntry.h"
#include "filter/engine/FilterTypes.h"

namespace larkeen {

namespace {

// Gamma parameters below this count as this (x^(1/q) must stay finite).
constexpr long double kMinGamma = 0.0001L;
// Inputs are divided by 32767 so that 32767 gives x = 1. Outputs are scaled by 32768 and then
// clamped: gamma 1 at 32767 gives 32768, which is clamped to 32767.
constexpr int32_t kFullScale = 32767;

long double TableFunction(uint8_t method, long double p, long double x) {
    if (method == VideoFilter_ColorCorrection_Method_Gamma) {
        const long double q = std::max(p, kMinGamma);
        // Gamma acts on |x| and keeps the sign, so negative inputs mirror positive ones.
        if (x > 0) return std::pow(x, 1 / q);
        if (x < 0) return -std::pow(-x, 1 / q);
        return 0;
    }
    // Black point.
    const long double e = std::max(std::fabs(p) - 1, 0.0L);
    // For example, p = 1.5 gives e = 0.5, so x = 0.75 becomes (0.75 − 0.5) × 1.5 = 0.375. With |p|
    // ≤ 1, e is 0 and only negatives are cut to 0.
    return std::max(x - e, 0.0L) * (1 + e);
}

} // namespace

int16_t ColorTableValue(uint8_t method, long double param, int32_t value) {
    const long double x = static_cast<long double>(value) / kFullScale;
    const int32_t v = TruncateParam(TableFunction(method, param, x) * 32768);
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

int32_t ColorTableEntryValue(bool preview, int32_t index) {
    if (!preview) {
        // The index is the 16-bit pattern read as signed, so 65535 gives −1. −32768 becomes −32767
        // to keep the range symmetric.
        const int32_t v = static_cast<int16_t>(static_cast<uint16_t>(index));
        return v == -32768 ? -32767 : v;
    }
    if (index == 256) return -32767;
    // Index 300 gives −212 × 128 = −27136. Index 256 is caught above and matches the full table's
    // −32767.
    const int32_t e = index >= 256 ? index - 512 : index; // sign-extended from 9 bits
    return e * 128;
}

std::shared_ptr<const TColorCorrectionMachine_Table>
TColorCorrectionMachine_TableList::Get(uint8_t method, long double param, bool preview) {
    // A linear scan; the first table within tolerance is returned.
    for (const auto& t : tables_)
        if (t->Method == method && t->Preview == preview && std::fabs(t->Param - param) < kParamTolerance)
            return t;
    auto t = std::make_shared<TColorCorrectionMachine_Table>();
    t->Method = method;
    t->Param = param;
    t->Preview = preview;
    t->Entries.resize(preview ? 512 : 65536);
    for (int32_t i = 0; i < static_cast<int32_t>(t->Entries.size()); ++i)
        t->Entries[i] = ColorTableValue(method, param, ColorTableEntryValue(preview, i));
    tables_.push_back(t);
    return t;
}

} // namespace larkeen
