// A libavcodec video encoder behind a small interface of our own: 24-bit
// bottom-up frames (the rows of a Windows bitmap) in, coded frames out, one
// packet per frame in order (no reordered B pictures). The encoder may hold
// frames back (threads); Flush gives out the rest.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace larkeen {

struct TFFVideoEncoderSettings {
    std::string EncoderName; // libavcodec's name: "mjpeg", "ffv1", "huffyuv", "mpeg4", "libx264"
    uint32_t CodecTag = 0;   // the four-character code the stream is stored under
    int32_t Width = 0, Height = 0;
    uint32_t Rate = 25, Scale = 1; // frames per second = Rate / Scale
    // Quantiser from quality (0..10000, higher is better) for codecs that
    // take one; < 0: the codec's default.
    int32_t Quality = -1;
    int64_t BitRate = 0; // bit/s; > 0 asks for a rate instead of a quantiser
    int32_t GopSize = 0; // largest distance between key frames; 0: the codec's default
    // Codec options as "name=value:name=value" (libavcodec's option names).
    std::string Options;
};

class TFFVideoEncoder {
public:
    // True when this libavcodec has the encoder.
    static bool Available(const std::string& encoderName);
    // Null with the reason in error when the encoder is missing, refuses the
    // settings or an option is unknown.
    static std::unique_ptr<TFFVideoEncoder> Open(const TFFVideoEncoderSettings& settings, std::string& error);

    ~TFFVideoEncoder();
    TFFVideoEncoder(const TFFVideoEncoder&) = delete;
    TFFVideoEncoder& operator=(const TFFVideoEncoder&) = delete;

    // One frame of bottom-up 24-bit rows (blue, green, red) with their stride.
    // False when the encoder fails.
    bool Send(const uint8_t* pixels, int32_t stride, bool key);
    // No more frames: what the encoder holds comes out through Receive.
    bool Flush();
    // The next coded frame; false when none is ready.
    bool Receive(std::vector<uint8_t>& data, bool& key);

    // Bytes the bitmap header of the stream carries after its 40 bytes.
    std::vector<uint8_t> ExtraData() const;
    // Bits per pixel the stream header states.
    uint16_t BitCount() const;

private:
    struct TImpl;
    explicit TFFVideoEncoder(std::unique_ptr<TImpl> impl);
    std::unique_ptr<TImpl> impl_;
};

} // namespace larkeen
