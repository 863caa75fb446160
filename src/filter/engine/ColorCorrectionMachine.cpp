#include "filter/engine/ColorCorrectionMachine.h"

#include <cmath>

namespace larkeen {

namespace {

bool SameValue(long double a, long double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

bool operator==(const TVideoFilter_ColorCorrectionEntry& a, const TVideoFilter_ColorCorrectionEntry& b) {
    if (a.Enabled != b.Enabled || a.ColorSpace != b.ColorSpace || a.Method != b.Method) return false;
    for (size_t i = 0; i < a.Params.size(); ++i)
        if (!SameValue(a.Params[i], b.Params[i])) return false;
    return true;
}

void TColorCorrectionMachine::Clear() {
    steps_.clear();
}

void TColorCorrectionMachine::AddStep(const TVideoFilter_ColorCorrectionEntry& entry) {
    steps_.push_back(entry);
}

void TColorCorrectionMachine::Compile() {
    ++compileCount_;
}

bool TColorCorrectionMachine::HasProgram() const {
    return false; // no step changes pixels yet
}

void TColorCorrectionMachine::Run(TDIB&, const TColorCorrectionMachine_ProgressEvent&, const TDIB*, bool,
                                  uint32_t, const TDIB*) {}

} // namespace larkeen
