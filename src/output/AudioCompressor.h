// TACMEncoder: converts PCM sample frames into a chosen wave format and hands
// the converted blocks out through OnEncoded, numbered from 0. PCM passes
// through; MPEG Layer II goes through our own encoder; the other formats of
// AudioFormats() through libavcodec. Finish converts what is buffered and
// flushes the codec, so every sample put in is coded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "source/wave/WaveFormat.h"

namespace larkeen {

class TFFAudioEncoder;
class TMPEGAudioEncoder;
class TAudioCollectStream;

class TACMEncoder {
public:
    // blocks, their bytes, the block size in bytes, the output position
    // (in blocks) of the first.
    using TEncodedEvent = std::function<void(TACMEncoder& sender, int64_t blocks, const void* data,
                                             int32_t blockSize, int64_t position)>;

    // source: 16-bit (or 8-bit for PCM targets) PCM. target: a wave format
    // record whose tag, channels, rate and average byte rate choose the
    // conversion; the rest is completed here (TargetFormat). Raises
    // EACMEncoderError "Could not open ACM using the selected format. ..."
    // (with the reason) when the pair cannot be converted.
    TACMEncoder(const TWaveFormat& source, std::span<const uint8_t> target);
    ~TACMEncoder();
    TACMEncoder(const TACMEncoder&) = delete;
    TACMEncoder& operator=(const TACMEncoder&) = delete;

    // Sample frames of the source format; converts each time the source
    // buffer (just under one second) fills.
    void Write(const void* frames, int32_t count);
    void Finish();

    const TWaveFormat& SourceFormat() const { return source_; }
    const TWaveFormat& TargetFormat() const { return target_; }
    int64_t OutputPosition() const { return position_; }

    TEncodedEvent OnEncoded;

private:
    void Convert(bool final);
    void Hand(const uint8_t* data, size_t size);

    TCriticalSection lock_;
    TWaveFormat source_;
    TWaveFormat target_;
    std::unique_ptr<TFFAudioEncoder> ff_;
    std::unique_ptr<TAudioCollectStream> collect_;
    std::unique_ptr<TMPEGAudioEncoder> layer2_;
    std::vector<uint8_t> buffer_; // source frames waiting
    size_t fill_ = 0;
    std::vector<uint8_t> coded_; // converted bytes short of a block
    int64_t position_ = 0;
    bool finished_ = false;
};

// "PCM, 44.100 kHz, 16 Bit, Stereo" for PCM, "%s, %s" with the format's name
// and its parameters otherwise ("IMA ADPCM, 44.100 kHz, 4 Bit, Stereo",
// "MPEG Layer-3, 192 kBit/s, 44.100 kHz, Stereo").
std::string DescribeAudioFormat(std::span<const uint8_t> format);

// A wave format record asking for a format: the tag with the source's
// channels and rate and, for formats with a choice of rates, bitRate (bit/s;
// 0: the format's default). TACMEncoder completes it.
std::vector<uint8_t> MakeAudioTargetFormat(uint16_t tag, const TWaveFormat& source, int32_t bitRate);

} // namespace larkeen
