// Settings of the outputs other than MPEG: AVI through a system compressor,
// a wave file and a numbered picture sequence.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/job/JobTypes.h"
#include "app/persist/PersistentValue.h"

namespace larkeen {

class TMPEGEncodeJob_OutputConfig_AVI : public TPersistentValue<TMPEGEncodeJob_OutputConfig_AVI> {
public:
    std::string_view ClassName() const override { return "TMPEGEncodeJob_OutputConfig_AVI"; }
    const TPropList& Properties() const override;
    // "VideoCodecConfig" and "AudioFormat": each a 32-bit length and the bytes.
    void DefineProperties(TFiler& filer) override;

    std::string OutputFileName;
    bool EnableVideo = false;
    uint32_t VideoCodecHandler = 0; // four-character code of the compressor
    int VideoKeyFrameRate = 0;
    int VideoDataRate = 0;
    int VideoQuality = 0;
    bool VideoEnableForceKeyFrame = false;
    bool VideoEnableForceCopyFrame = false;
    bool EnableAudio = false;
    int InterleaveFrames = 0;
    std::vector<uint8_t> VideoCodecConfig; // the compressor's state
    std::vector<uint8_t> AudioFormat;      // wave-format record; empty = the job's PCM format
};

class TMPEGEncodeJob_OutputConfig_Wave : public TPersistentValue<TMPEGEncodeJob_OutputConfig_Wave> {
public:
    std::string_view ClassName() const override { return "TMPEGEncodeJob_OutputConfig_Wave"; }
    const TPropList& Properties() const override;
    // "Format": a 32-bit length and the wave-format record.
    void DefineProperties(TFiler& filer) override;

    std::string OutputFileName;
    std::vector<uint8_t> Format; // empty = the job's PCM format
};

class TMPEGEncodeJob_OutputConfig_Graphic : public TPersistentValue<TMPEGEncodeJob_OutputConfig_Graphic> {
public:
    std::string_view ClassName() const override { return "TMPEGEncodeJob_OutputConfig_Graphic"; }
    const TPropList& Properties() const override;

    TMPEGEncodeJob_OutputGraphicConfig_OutputType OutputType =
        MPEGEncodeJob_OutputGraphicConfig_OutputType_BMP;
    std::string OutputFileName;
};

// The form of the sized binary properties above, and reading it back
// (EReadError when the length does not fit the data).
std::vector<uint8_t> SaveSizedBlock(std::span<const uint8_t> bytes);
std::vector<uint8_t> LoadSizedBlock(std::span<const uint8_t> data);

} // namespace larkeen
