// The compressors an export can use, for the command line and the save
// dialog: video compressors by four-character code (0 = uncompressed "DIB ")
// and audio formats by wave format tag (1 = PCM). Which of them this build's
// libavcodec provides is asked at run time (Available).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace larkeen {

struct TVideoCompressorInfo {
    uint32_t Handler;      // four-character code; 0 uncompressed
    const char* ShortName; // in the format description: "MJPG"
    const char* Name;      // for a list: "Motion JPEG"
    const char* Encoder;   // libavcodec's encoder name; empty for uncompressed
    bool Lossless;         // the frames come back exactly
    bool SupportsQuality;  // Quality sets a quantiser (or a constant-quality factor)
    bool Temporal;         // frames depend on earlier ones: key frames matter
};

// Every compressor known here, uncompressed first.
std::span<const TVideoCompressorInfo> VideoCompressors();
// Null for a code not in the list.
const TVideoCompressorInfo* FindVideoCompressor(uint32_t handler);
// True when the compressor can be used with this build (uncompressed always).
bool VideoCompressorAvailable(const TVideoCompressorInfo& info);

// "MJPG" → its code; "DIB", "DIB " and "0" → 0; nullopt for anything not
// four characters long.
std::optional<uint32_t> ParseFourCC(const std::string& text);
std::string FourCCText(uint32_t fourcc);

struct TAudioFormatInfo {
    uint16_t Tag;           // wave format tag
    const char* CliName;    // "pcm", "ima-adpcm", ...
    const char* Name;       // for a list and descriptions: "IMA ADPCM"
    const char* Encoder;    // libavcodec's encoder name; empty: our own code
    int32_t DefaultBitRate; // bit/s for formats with a choice of rates; 0 otherwise
};

constexpr uint16_t WAVE_FORMAT_ADPCM = 0x0002;
constexpr uint16_t WAVE_FORMAT_ALAW = 0x0006;
constexpr uint16_t WAVE_FORMAT_MULAW = 0x0007;
constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;
constexpr uint16_t WAVE_FORMAT_MPEG = 0x0050;
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr uint16_t WAVE_FORMAT_DOLBY_AC3 = 0x2000;

std::span<const TAudioFormatInfo> AudioFormats();
const TAudioFormatInfo* FindAudioFormat(uint16_t tag);
const TAudioFormatInfo* FindAudioFormatByName(const std::string& cliName);
bool AudioFormatAvailable(const TAudioFormatInfo& info);

} // namespace larkeen
