// A compiled run of colour entries: the entries decoded once into a list of
// fixed-point operations, then applied row by row. Pixels travel as signed
// 32-bit channels with 7 fractional bits (byte × 128) through colour-space
// conversions, offsets, gains, look-up tables and hue rotation; the result is
// exactly that of applying the entries one after the other to each pixel.
//
// The operations run over blocks of pixels held channel by channel, so each
// operation is one tight loop; operations at the start of the run that only
// map each RGB channel on its own are folded into the load (a byte has only
// 256 values).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filter/color/ColorEntry.h"
#include "filter/color/ColorRunKernels.h"
#include "filter/color/ColorTables.h"

namespace larkeen {

struct TColorOp {
    TColorOp(TColorOpKind kind, uint8_t channel = 0, int32_t a = 0, int32_t b = 0,
             std::shared_ptr<const TColorCorrectionMachine_Table> table = nullptr)
        : Kind(kind), Channel(channel), A(a), B(b), Table(std::move(table)) {}
    TColorOpKind Kind = TColorOpKind::Offset;
    uint8_t Channel = 0;
    int32_t A = 0;
    int32_t B = 0;
    std::shared_ptr<const TColorCorrectionMachine_Table> Table;
};

class TColorRun {
public:
    // Decodes entries (none of the image-processing space); tables come from
    // the cache in the preview or full form.
    TColorRun(const TVideoFilter_ColorCorrectionEntry* entries, size_t count,
              TColorCorrectionMachine_TableList& tables, bool preview);

    // Applies the run to width pixels of 24-bit row in place, with the row
    // kernel the processor options allow or with the one given.
    void RunRow(uint8_t* row, int32_t width) const { RunRow(row, width, kernel_); }
    void RunRow(uint8_t* row, int32_t width, TColorRowKernel kernel) const;

    // The operations after the folded load, for tests and measurements.
    const std::vector<TColorOp>& Ops() const { return ops_; }
    // Operations folded into the load.
    int32_t FoldedOps() const { return folded_; }

private:
    void AddEntry(const TVideoFilter_ColorCorrectionEntry& e, TColorCorrectionMachine_TableList& tables,
                  bool preview);
    void Fold();

    std::vector<TColorOp> ops_;
    std::vector<TColorOpCode> codes_; // ops_ as the row kernels take them
    TColorRowKernel kernel_ = nullptr;
    int32_t folded_ = 0;
    // Channel values for each byte (R, G, B order) after the folded operations.
    std::vector<int32_t> load_[3];
    uint8_t space_ = 0; // space the last entry left the pixels in
};

} // namespace larkeen
