// Wave format records as files and the audio decoder hold them: the 18-byte
// WAVEFORMATEX header followed by cbSize extra bytes, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace larkeen {

constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
struct TWaveFormatEx {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};

struct TWaveGUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

struct TWaveFormatExtensible {
    TWaveFormatEx Format;
    uint16_t wValidBitsPerSample;
    uint32_t dwChannelMask;
    TWaveGUID SubFormat;
};
#pragma pack(pop)

static_assert(sizeof(TWaveFormatEx) == 18);
static_assert(sizeof(TWaveFormatExtensible) == 40);

// A checked wave format: at least one channel, a sample rate and a block
// alignment, so nothing downstream divides by zero. A plain PCM format (or an
// extensible one whose sub-format is PCM) also has whole bytes per sample frame:
// nBlockAlign = nChannels × ceil(wBitsPerSample / 8).
class TWaveFormat {
public:
    // Accepts 16-byte PCMWAVEFORMAT records (cbSize taken as 0) and longer ones;
    // a cbSize beyond the given bytes is cut. An extensible record needs its 22
    // extension bytes. nullopt when the record is too short or inconsistent.
    static std::optional<TWaveFormat> FromBytes(const void* data, size_t size);
    // Plain PCM with nBlockAlign and nAvgBytesPerSec computed.
    static TWaveFormat MakePCM(uint16_t channels, uint32_t samplesPerSec, uint16_t bitsPerSample);

    const TWaveFormatEx& Header() const { return header_; }
    uint16_t FormatTag() const { return header_.wFormatTag; }
    uint16_t Channels() const { return header_.nChannels; }
    uint32_t SamplesPerSec() const { return header_.nSamplesPerSec; }
    uint32_t AvgBytesPerSec() const { return header_.nAvgBytesPerSec; }
    uint16_t BlockAlign() const { return header_.nBlockAlign; }
    uint16_t BitsPerSample() const { return header_.wBitsPerSample; }
    const std::vector<uint8_t>& Extra() const { return extra_; }

    bool IsExtensible() const { return header_.wFormatTag == WAVE_FORMAT_EXTENSIBLE; }
    // For extensible formats with a sub-format of the standard
    // {xxxxxxxx-0000-0010-8000-00AA00389B71} family the tag it stands for,
    // else the format tag itself.
    uint16_t EffectiveFormatTag() const { return effectiveTag_; }
    bool IsPCM() const { return effectiveTag_ == WAVE_FORMAT_PCM; }
    // Extensible fields; 0 for other formats.
    uint16_t ValidBitsPerSample() const { return validBits_; }
    uint32_t ChannelMask() const { return channelMask_; }

    // The record as written to files: 18 + cbSize bytes.
    std::vector<uint8_t> Bytes() const;

private:
    TWaveFormatEx header_{};
    std::vector<uint8_t> extra_;
    uint16_t effectiveTag_ = 0;
    uint16_t validBits_ = 0;
    uint32_t channelMask_ = 0;
};

} // namespace larkeen
