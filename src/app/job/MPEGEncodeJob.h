// One encode (a project): the encode configuration, the sources with their
// filter settings, the output file and kind, and the settings of the non-MPEG
// outputs. Saved as project files (.lkj).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "app/config/MPEGConfig.h"
#include "app/job/OutputConfig.h"
#include "app/job/Source.h"
#include "app/persist/ComponentFiler.h"
#include "app/persist/PersistentValue.h"

namespace larkeen {

class TLargeStream;

constexpr const char* kProjectFileExt = ".lkj";

class TMPEGEncodeJob : public TPersistentValue<TMPEGEncodeJob> {
public:
    // A new job has one default source.
    TMPEGEncodeJob() { SourceList.Add(); }

    std::string_view ClassName() const override { return "TMPEGEncodeJob"; }
    const TPropList& Properties() const override;

    // The source the encoders use: the first one. A job always has one after
    // construction, Reset and loading; should the list have been emptied by
    // hand, one is added.
    TMPEGEncodeJob_Source& Source();
    const TMPEGEncodeJob_Source& Source() const;

    // The project file forms (resource header "JOB" and root class
    // TMPEGEncodeJobFile, or its text). Loading first resets the job; the
    // properties read before an error keep their values. A project without
    // sources gets one default source.
    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(TLargeStream& stream);
    void LoadFromBytes(std::span<const uint8_t> bytes);
    void SaveToFile(const std::string& fileName, bool asText = false) const;
    void SaveToStream(TLargeStream& stream, bool asText = false) const;
    std::vector<uint8_t> SaveToBytes(bool asText = false) const;

    // MPEG: OutputFileName; AVI and WAVE: their configuration's name; picture
    // sequence: the name of the first picture file.
    std::string GetOutputFileName(TMPEGEncodeJob_OutputFileType type) const;
    // As GetOutputFileName, but "<first picture> ~" for a picture sequence.
    std::string GetOutputDisplayName(TMPEGEncodeJob_OutputFileType type) const;
    // MPEG: the configuration summary; AVI: "AVI file·  <compressor>, <audio>";
    // WAVE: "WAVE file·  <audio>"; pictures: "Sequential BMP file·  WxH 24bit".
    std::string GetOutputDescription(TMPEGEncodeJob_OutputFileType type) const;

    // The PCM format the job's audio is converted to: SamplingFrequency, 16 bits,
    // one channel for mono, else two (a wave-format record of 18 bytes).
    std::vector<uint8_t> PCMWaveFormat() const;

    TMPEGConfig MPEG;
    TMPEGEncodeJob_SourceList SourceList;
    std::string OutputFileName;
    TMPEGEncodeJob_OutputFileType OutputFileType = MPEGEncodeJob_OutputFileType_MPEG;
    TMPEGEncodeJob_OutputConfig_AVI OutputConfig_AVI;
    TMPEGEncodeJob_OutputConfig_Wave OutputConfig_Wave;
    TMPEGEncodeJob_OutputConfig_Graphic OutputConfig_Graphic;
};

// The root object of project files.
class TMPEGEncodeJobFile : public TFilerRootComponent {
public:
    std::string_view ClassName() const override { return "TMPEGEncodeJobFile"; }
    std::string_view ResourceName() const override { return "JOB"; }
    const TPropList& Properties() const override;

    TMPEGEncodeJob Job;
};

// The name the project save dialog suggests: the output file's name with
// ".lkj" ("Untitled.lkj" without one), in the folder of the previous project
// file when there was one, else beside the output file.
std::string SuggestProjectFileName(const std::string& outputFileName, const std::string& previousProjectFile);

// How output descriptions name AVI compressors and wave formats. The codec
// layer may install its own texts; the defaults name the four-character code
// ("Uncompressed" for 0) and the PCM parameters ("PCM 44100Hz 16bit Stereo").
struct TOutputFormatTexts {
    // Empty when the AVI output has no video.
    std::function<std::string(const TMPEGEncodeJob_OutputConfig_AVI&)> VideoCompressor;
    // A wave-format record.
    std::function<std::string(std::span<const uint8_t>)> AudioFormat;
};
void SetOutputFormatTexts(TOutputFormatTexts texts);
std::string DefaultVideoCompressorText(const TMPEGEncodeJob_OutputConfig_AVI& config);
std::string DefaultAudioFormatText(std::span<const uint8_t> waveFormat);

} // namespace larkeen
