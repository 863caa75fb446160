// The fuzz build links no FFmpeg: compressed audio goes through the stand-in
// conversion of FuzzACMStream.h, and the FFmpeg fallback finds nothing.
#include "source/wave/ACMDecoder.h"

namespace larkeen {

std::unique_ptr<TACMStream> OpenFFmpegACMStream(const TWaveFormat&, const TWaveFormat&) {
    return nullptr;
}

} // namespace larkeen
