// The parameter catalogue the colour-correction and filter dialogs show:
// names of the colour spaces and methods, and for a (space, method) pair the
// number of parameters, their labels and the ranges editors enforce.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace larkeen {

struct TVideoFilter_ColorCorrection_ParamInfo {
    std::string_view Label;
    int32_t Min = 0;
    int32_t Max = 0;
};

struct TVideoFilter_ColorCorrection_ParamsInfo {
    int32_t Count = 0;
    std::array<TVideoFilter_ColorCorrection_ParamInfo, 5> Params{};
};

// "RGB", "YUV", "CMYK", "Basic settings", "Image processing"; empty when unknown.
std::string_view ColorSpaceName(uint8_t colorSpace);
// "Brightness" .. "Temporal noise reduction"; empty when unknown.
std::string_view ColorMethodName(uint8_t method);
// Whether the dialogs offer method in colour space (the image-processing
// methods belong to their own space).
bool IsValidColorMethod(uint8_t colorSpace, uint8_t method);

// The method's own parameters when it has them, else the colour space's;
// each with the method's range. Unknown spaces or methods give no parameters.
TVideoFilter_ColorCorrection_ParamsInfo GetParamsInfo(uint8_t colorSpace, uint8_t method);

} // namespace larkeen
