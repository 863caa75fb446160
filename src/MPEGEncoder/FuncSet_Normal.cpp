// The portable kernel table: the reference every other variant reproduces.
#include "MPEGEncoder/MPEGEncoder_FuncSet.h"

namespace larkeen {

TMPEGEncoderFuncSet GetFuncSet_Normal() {
    return TMPEGEncoderFuncSet{};
}

void AddScalarFloatQuantOps(TMPEGEncoderFuncSet& set) {}

void RemoveFloatQuantOps(TMPEGEncoderFuncSet& set) {
    set.MinQuantizerFloat = nullptr;
    set.QuantizeFloat = nullptr;
    set.DequantIntra1Float = nullptr;
    set.DequantIntra2Float = nullptr;
    set.DequantNonIntra1Float = nullptr;
    set.DequantNonIntra2Float = nullptr;
}

} // namespace larkeen
