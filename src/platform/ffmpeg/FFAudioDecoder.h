// An audio decoder for wave-format sources (the formats of AVI and wave
// files), producing interleaved PCM. Formats whose data comes in independent
// blocks are decoded block by block; the others are cut into frames by a
// parser first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace larkeen {

// The fields of a wave format record that matter to decoding.
struct TFFWaveSource {
    uint16_t FormatTag = 0; // the sub-format's tag for extensible records
    uint16_t Channels = 0;
    uint32_t SamplesPerSec = 0;
    uint32_t AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
    std::vector<uint8_t> CodecData; // the record's codec-specific bytes
};

class TFFAudioDecoder {
public:
    // outputBits: 8 (unsigned), 16, 24 or 32 (signed). Null when no decoder
    // knows the format tag or the decoder refuses the format.
    static std::unique_ptr<TFFAudioDecoder> Open(const TFFWaveSource& source, int outputBits);

    ~TFFAudioDecoder();
    TFFAudioDecoder(const TFFAudioDecoder&) = delete;
    TFFAudioDecoder& operator=(const TFFAudioDecoder&) = delete;

    // Sample frames every source block decodes to; 0 when the data has to be
    // parsed into frames (blocks are then only a unit of reading).
    int32_t BlockSamples() const;
    // Forgets all state; the next data starts afresh (after a seek).
    void Reset();
    // Decodes the bytes, which continue those given since Reset, and appends
    // the PCM. endOfData: nothing follows, so held-back samples come out. A
    // frame the decoder rejects becomes silence of its length, so that the
    // output keeps its place in time.
    void Decode(const uint8_t* data, size_t size, bool endOfData, std::vector<uint8_t>& output);
    // Bytes given since Reset that came before the first decoded frame, and
    // that frame's length in sample frames; -1 and 0 until one was decoded.
    int64_t LeadingBytes() const;
    int32_t FirstFrameSamples() const;

private:
    struct TImpl;
    explicit TFFAudioDecoder(std::unique_ptr<TImpl> impl);
    std::unique_ptr<TImpl> impl_;
};

} // namespace larkeen
