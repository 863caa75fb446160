/*
 * Parses a wave format record from raw bytes into a TWaveFormat, rejecting records that would
 * leave a zero divisor or an inconsistent PCM block size, and builds plain PCM formats directly.
 * FromBytes copies the fixed header, trims cbSize to the bytes actually given, then derives the
 * effective tag that IsPCM and the later checks read. Bytes writes the header and the kept extra
 * bytes back out.
 */
#include "source/wave/WaveFormat.h"

#include <algorithm>
#include <cstring>

namespace larkeen {

namespace {

// KSDATAFORMAT_SUBTYPE_* share everything but the first 16 bits of Data1.
constexpr uint8_t kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

} // namespace

std::optional<TWaveFormat> TWaveFormat::FromBytes(const void* data, size_t size) {
    if (!data || size < 16) return std::nullopt;
    const auto* bytes = static_cast<const uint8_t*>(data);
    TWaveFormat f;
    // header_ starts zeroed, so a 16-byte record leaves cbSize zero; the next line also zeroes it
    // when 17 bytes were copied.
    std::memcpy(&f.header_, bytes, std::min(size, sizeof(TWaveFormatEx)));
    if (size < sizeof(TWaveFormatEx)) f.header_.cbSize = 0;
    // Example: size 30 with cbSize 22 keeps 12 extra bytes. The stored cbSize is rewritten to
    // match, so Bytes() yields 18 + extra_.size().
    const size_t extra = std::min<size_t>(f.header_.cbSize, size - std::min(size, sizeof(TWaveFormatEx)));
    f.header_.cbSize = static_cast<uint16_t>(extra);
    if (extra > 0) f.extra_.assign(bytes + sizeof(TWaveFormatEx), bytes + sizeof(TWaveFormatEx) + extra);

    const TWaveFormatEx& h = f.header_;
    if (h.nChannels == 0 || h.nSamplesPerSec == 0 || h.nBlockAlign == 0) return std::nullopt;

    f.effectiveTag_ = h.wFormatTag;
    if (f.IsExtensible()) {
        // Needs all 22 extension bytes. Since extra never exceeds size - 18, this also keeps the
        // 40-byte copy below inside data.
        if (extra < sizeof(TWaveFormatExtensible) - sizeof(TWaveFormatEx)) return std::nullopt;
        TWaveFormatExtensible ext;
        std::memcpy(&ext, bytes, sizeof(ext));
        f.validBits_ = ext.wValidBitsPerSample;
        f.channelMask_ = ext.dwChannelMask;
        uint8_t tail[12];
        std::memcpy(tail, reinterpret_cast<const uint8_t*>(&ext.SubFormat) + 4, sizeof(tail));
        // Standard only when the top 16 bits of Data1 are zero and GUID bytes 4 to 15 equal
        // kSubFormatTail. Any other sub-format gets effective tag 0, so it is never treated as
        // PCM.
        const bool standard = (ext.SubFormat.Data1 >> 16) == 0 && std::memcmp(tail, kSubFormatTail, 12) == 0;
        f.effectiveTag_ = standard ? static_cast<uint16_t>(ext.SubFormat.Data1) : 0;
        if (f.validBits_ > h.wBitsPerSample) return std::nullopt;
    }
    // IsPCM reads the effective tag, so extensible records with a PCM sub-format get the same
    // checks. Example: 2 channels at 24 bits need nBlockAlign 6.
    if (f.IsPCM()) {
        if (h.wBitsPerSample == 0 || h.wBitsPerSample > 32) return std::nullopt;
        if (h.nBlockAlign != h.nChannels * ((h.wBitsPerSample + 7) / 8)) return std::nullopt;
    }
    return f;
}

TWaveFormat TWaveFormat::MakePCM(uint16_t channels, uint32_t samplesPerSec, uint16_t bitsPerSample) {
    TWaveFormat f;
    f.header_.wFormatTag = WAVE_FORMAT_PCM;
    f.header_.nChannels = channels;
    f.header_.nSamplesPerSec = samplesPerSec;
    f.header_.wBitsPerSample = bitsPerSample;
    // Nothing is checked here. Example: 2 channels, 44100 Hz and 16 bits give nBlockAlign 4 and
    // nAvgBytesPerSec 176400.
    f.header_.nBlockAlign = static_cast<uint16_t>(channels * ((bitsPerSample + 7) / 8));
    f.header_.nAvgBytesPerSec = samplesPerSec * f.header_.nBlockAlign;
    f.header_.cbSize = 0;
    f.effectiveTag_ = WAVE_FORMAT_PCM;
    return f;
}

// cbSize in header_ equals extra_.size() after FromBytes and is 0 after MakePCM, so the output's
// length agrees with its cbSize.
std::vector<uint8_t> TWaveFormat::Bytes() const {
    std::vector<uint8_t> out(sizeof(TWaveFormatEx) + extra_.size());
    std::memcpy(out.data(), &header_, sizeof(TWaveFormatEx));
    if (!extra_.empty()) std::memcpy(out.data() + sizeof(TWaveFormatEx), extra_.data(), extra_.size());
    return out;
}

} // namespace larkeen
