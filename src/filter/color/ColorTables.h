// Look-up tables of the colour runs: gamma and black point over the signed
// 16-bit channel range, cached across compiles and shared by every channel
// and entry with the same method and parameter.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace larkeen {

struct TColorCorrectionMachine_Table {
    bool Preview = false; // 512 entries indexed by the value's 16-bit pattern >> 7, else 65536
    uint8_t Method = 0;   // VideoFilter_ColorCorrection_Method_Gamma or _DarkDown
    long double Param = 1;
    std::vector<int16_t> Entries;

    // Bits the 16-bit pattern is shifted right by before the look-up.
    int32_t Shift() const { return Preview ? 7 : 0; }
};

// The table's function at x = value / 32767, as a value of the table:
// truncate(f(x) × 32768) clamped to the signed 16-bit range.
int16_t ColorTableValue(uint8_t method, long double param, int32_t value);

// The value a table entry is computed from.
int32_t ColorTableEntryValue(bool preview, int32_t index);

class TColorCorrectionMachine_TableList {
public:
    // Parameters closer than this share a table.
    static constexpr long double kParamTolerance = 0.001L;

    // The cached table for (method, parameter, preview), built when absent.
    std::shared_ptr<const TColorCorrectionMachine_Table> Get(uint8_t method, long double param, bool preview);
    // Drops every table that keep does not want.
    template <typename TKeep>
    void Retain(TKeep keep) {
        std::erase_if(tables_, [&](const auto& t) { return !keep(*t); });
    }
    size_t Count() const { return tables_.size(); }

private:
    std::vector<std::shared_ptr<TColorCorrectionMachine_Table>> tables_;
};

} // namespace larkeen
