/*
 * Keeps one process-wide TAVIDecodeOptions that callers read and replace as whole copies, and maps
 * a stream's compression code to the code whose decoder should be used. GetAVIDecodeOptions and
 * SetAVIDecodeOptions both hold the same mutex, so a reader never sees an options object that is
 * only half assigned.
 */
#include "source/avi/AVIDecodeOptions.h"

#include <mutex>

#include "platform/StrUtils.h"
#include "platform/ffmpeg/FFVideoDecoder.h"
#include "source/avi/RIFFChunk.h"

namespace larkeen {

namespace {

std::mutex& OptionsLock() {
    static std::mutex lock;
    return lock;
}

TAVIDecodeOptions& Options() {
    static TAVIDecodeOptions options;
    return options;
}

// Packs up to four characters with the first one in the low byte and pads the rest with spaces, so
// "MP4" becomes 'M' | 'P' << 8 | '4' << 16 | ' ' << 24; characters after the fourth are dropped.
uint32_t CodeFromText(const std::string& text) {
    uint32_t code = 0;
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t c = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
        code |= static_cast<uint32_t>(c) << (8 * i);
    }
    return code;
}

} // namespace

TAVIDecodeOptions GetAVIDecodeOptions() {
    std::lock_guard guard(OptionsLock());
    return Options();
}

void SetAVIDecodeOptions(const TAVIDecodeOptions& options) {
    std::lock_guard guard(OptionsLock());
    Options() = options;
}

uint32_t SubstituteVideoCode(uint32_t code, const TAVIDecodeOptions& options) {
    const std::string text = Trim(FourCCToString(code));
    for (const TCodecSubstitution& s : options.Substitutions) {
        const std::string replacement = Trim(s.Replacement);
        if (s.Enabled && !replacement.empty() && SameText(Trim(s.Code), text))
            return CodeFromText(replacement);
    }
    // Substitutions are tried first; the other makers' DV codes fall back to "dvsd" only when the
    // FFmpeg decoder cannot take the original code.
    for (const char* dv : {"CDVC", "IPDV", "PDVC"})
        if (SameText(text, dv) && !TFFVideoDecoder::CanDecode(code)) return MakeFourCC("dvsd");
    return code;
}

} // namespace larkeen
