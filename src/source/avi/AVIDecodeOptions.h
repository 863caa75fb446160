// Process-wide choices for decoding compressed AVI video: decompressor
// substitutions by four-character code and the DV conversion settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace larkeen {

struct TCodecSubstitution {
    std::string Code;        // the stream's code, e.g. "DIV3"
    std::string Replacement; // the code whose decoder is used instead, e.g. "MP43"
    bool Enabled = true;
};

struct TAVIDecodeOptions {
    std::vector<TCodecSubstitution> Substitutions;
    // DV: luma and chroma taken at full range ("YUV") instead of studio range
    // ("YCbCr") when converting to RGB.
    bool DVCodecYUV = false;
    // DV: chroma interpolated for every pixel instead of repeated.
    bool DVCodec411to444 = false;
};

TAVIDecodeOptions GetAVIDecodeOptions();
void SetAVIDecodeOptions(const TAVIDecodeOptions& options);

// The code a stream's compression code stands for: the first enabled
// substitution whose code matches (trimmed, case ignored), and the DV codes
// of other makers mapped to "dvsd" when no decoder knows them.
uint32_t SubstituteVideoCode(uint32_t code, const TAVIDecodeOptions& options);

} // namespace larkeen
