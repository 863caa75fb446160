// A libavcodec audio encoder behind a small interface of our own: 16-bit
// interleaved PCM in, the coded bytes of a wave-format stream out, with the
// format record's fields the stream needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace larkeen {

struct TFFAudioEncoderSettings {
    std::string EncoderName; // libavcodec's name: "adpcm_ima_wav", "pcm_alaw", "ac3", "libmp3lame", ...
    uint16_t Channels = 2;
    uint32_t SamplesPerSec = 44100;
    int64_t BitRate = 0; // bit/s; 0: the codec's default
};

class TFFAudioEncoder {
public:
    static bool Available(const std::string& encoderName);
    // Null with the reason in error when the encoder is missing or refuses
    // the settings.
    static std::unique_ptr<TFFAudioEncoder> Open(const TFFAudioEncoderSettings& settings, std::string& error);

    ~TFFAudioEncoder();
    TFFAudioEncoder(const TFFAudioEncoder&) = delete;
    TFFAudioEncoder& operator=(const TFFAudioEncoder&) = delete;

    // Appends the coded bytes of the frames complete so far; false on failure.
    bool Encode(const int16_t* samples, int32_t frames, std::vector<uint8_t>& output);
    // The last samples (padded with silence to a whole codec frame where the
    // codec needs one) and what the codec held back.
    bool Finish(std::vector<uint8_t>& output);

    // Sample frames of one codec frame; 0 when any count goes.
    int32_t FrameSamples() const;
    // Bytes of one codec block as the codec states it; 0 when it states none.
    int32_t BlockAlign() const;
    int64_t BitRate() const;
    std::vector<uint8_t> ExtraData() const;

private:
    struct TImpl;
    explicit TFFAudioEncoder(std::unique_ptr<TImpl> impl);
    bool SendFrame(const int16_t* samples, int32_t frames, std::vector<uint8_t>& output);
    bool Drain(std::vector<uint8_t>& output);
    std::unique_ptr<TImpl> impl_;
};

} // namespace larkeen
