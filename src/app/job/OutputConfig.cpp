/*
 * Describes the three non-MPEG output settings to the persistence layer. Plain fields go through
 * static property lists. The variable-length byte records (compressor state and wave formats) are
 * written as binary properties, framed by SaveSizedBlock and unframed by LoadSizedBlock.
 */
#include "app/job/OutputConfig.h"

namespace larkeen {

// Prefixes the bytes with their count as four little-endian bytes: three bytes AB CD EF become 03
// 00 00 00 AB CD EF, and an empty vector becomes four zero bytes.
std::vector<uint8_t> SaveSizedBlock(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    out.reserve(4 + bytes.size());
    const auto n = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// Reads the little-endian count back and returns that many of the following bytes; bytes after the
// block are ignored.
std::vector<uint8_t> LoadSizedBlock(std::span<const uint8_t> data) {
    if (data.size() < 4) throw EReadError("Invalid block size");
    const uint32_t n =
        static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16) | static_cast<uint32_t>(data[3]) << 24;
    // The count is compared with size - 4 instead of adding 4 to it, so a count near 4 GiB cannot
    // wrap the sum; the check above keeps the subtraction from wrapping.
    if (n > data.size() - 4) throw EReadError("Invalid block size");
    return {data.begin() + 4, data.begin() + 4 + n};
}

const TPropList& TMPEGEncodeJob_OutputConfig_AVI::Properties() const {
    using C = TMPEGEncodeJob_OutputConfig_AVI;
    // Built on the first call and shared by every instance, which works because the entries name
    // members by pointer, not by object.
    static const TPropList props{
        Prop::String("OutputFileName", &C::OutputFileName),
        Prop::Bool("EnableVideo", &C::EnableVideo),
        Prop::Cardinal("VideoCodecHandler", &C::VideoCodecHandler),
        Prop::Int("VideoKeyFrameRate", &C::VideoKeyFrameRate),
        Prop::Int("VideoDataRate", &C::VideoDataRate),
        Prop::Int("VideoQuality", &C::VideoQuality),
        Prop::Bool("VideoEnableForceKeyFrame", &C::VideoEnableForceKeyFrame),
        Prop::Bool("VideoEnableForceCopyFrame", &C::VideoEnableForceCopyFrame),
        Prop::Bool("EnableAudio", &C::EnableAudio),
        Prop::Int("InterleaveFrames", &C::InterleaveFrames),
    };
    return props;
}

void TMPEGEncodeJob_OutputConfig_AVI::DefineProperties(TFiler& filer) {
    // Both records are framed, so an empty vector is saved as a zero count and loads back as an
    // empty vector.
    filer.DefineBinaryProperty(
        "VideoCodecConfig", [this](std::span<const uint8_t> d) { VideoCodecConfig = LoadSizedBlock(d); },
        [this] { return SaveSizedBlock(VideoCodecConfig); }, true);
    filer.DefineBinaryProperty(
        "AudioFormat", [this](std::span<const uint8_t> d) { AudioFormat = LoadSizedBlock(d); },
        [this] { return SaveSizedBlock(AudioFormat); }, true);
}

const TPropList& TMPEGEncodeJob_OutputConfig_Wave::Properties() const {
    using C = TMPEGEncodeJob_OutputConfig_Wave;
    static const TPropList props{
        Prop::String("OutputFileName", &C::OutputFileName),
    };
    return props;
}

void TMPEGEncodeJob_OutputConfig_Wave::DefineProperties(TFiler& filer) {
    filer.DefineBinaryProperty(
        "Format", [this](std::span<const uint8_t> d) { Format = LoadSizedBlock(d); },
        [this] { return SaveSizedBlock(Format); }, true);
}

const TPropList& TMPEGEncodeJob_OutputConfig_Graphic::Properties() const {
    using C = TMPEGEncodeJob_OutputConfig_Graphic;
    static const TPropList props{
        Prop::Enum("OutputType", &C::OutputType),
        Prop::String("OutputFileName", &C::OutputFileName),
    };
    return props;
}

} // namespace larkeen
