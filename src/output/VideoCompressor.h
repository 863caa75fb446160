// TVFWVideoEncoder: compresses 24-bit frames one by one with the chosen
// compressor (or passes them through uncompressed), keeps the key-frame count
// and marks dropped frames; every frame comes out through OnCompressed, in
// order, with its AVI index flags. Compressors that hold frames back give
// them out in Finish, so every frame put in is written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/Compressors.h"
#include "platform/Sync.h"

namespace larkeen {

class TFFVideoEncoder;

// The compressor and its settings, as a job stores them.
struct TVFWVideoEncoder_CodecInfo {
    uint32_t CodecHandler = 0; // four-character code; 0 uncompressed
    int32_t KeyFrameRate = 0;  // frames between forced key frames; 0 or 1: every frame
    int32_t DataRate = 0;      // KB/s; 0: quality decides
    int32_t Quality = 0;       // 0..10000; 0: the compressor's default
    // The compressor's options as "name=value:name=value" (libavcodec option
    // names, e.g. "level=3:slices=4"); empty: its defaults.
    std::vector<uint8_t> CodecState;
};

// The quality of quantiser compressors when the settings give none (0).
constexpr int32_t kDefaultVideoQuality = 8000;

// CompressFrame flags.
constexpr uint32_t VFWFrame_ForceKey = 1;
constexpr uint32_t VFWFrame_Dropped = 2;
// AVI index flag of a key frame.
constexpr uint32_t VFW_KeyFrame = 0x10;

// Rate and scale of a frame rate: the exact ratio of one of the frame rates
// the settings offer when one is closer than a 1/10000 grid, so 29.97002997
// becomes 30000/1001 and 25 stays 250000/10000.
void ExactFrameRate(long double frameRate, uint32_t& rate, uint32_t& scale);

class TVFWVideoEncoder {
public:
    // data, size (0 for a dropped frame), AVI flags, frame number.
    using TCompressedEvent = std::function<void(TVFWVideoEncoder& sender, const void* data, uint32_t size,
                                                uint32_t flags, int64_t frame)>;

    // width × height frames of 24-bit bottom-up rows (padded to 4 bytes).
    // Raises EVFWVideoEncoderError "Unable to initialize VFW codec" with the
    // reason (a compressor this libavcodec lacks is named).
    TVFWVideoEncoder(int32_t width, int32_t height, const TVFWVideoEncoder_CodecInfo& info,
                     long double frameRate);
    ~TVFWVideoEncoder();
    TVFWVideoEncoder(const TVFWVideoEncoder&) = delete;
    TVFWVideoEncoder& operator=(const TVFWVideoEncoder&) = delete;

    // One frame; flags VFWFrame_ForceKey, VFWFrame_Dropped (pixels unused).
    void CompressFrame(const uint8_t* pixels, uint32_t flags);
    // Frames the compressor still holds come out.
    void Finish();

    // The "strf" bitmap header of the stream.
    const std::vector<uint8_t>& OutputFormat() const { return outputFormat_; }
    uint32_t Rate() const { return rate_; }
    uint32_t Scale() const { return scale_; }
    uint32_t MaxFrameSize() const { return frameSize_; }
    uint32_t Handler() const { return info_.CodecHandler; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t Stride() const { return ((width_ * 24 + 31) / 32) * 4; }
    int64_t FramesIn() const { return framesIn_; }
    int64_t FramesOut() const { return framesOut_; }

    TCompressedEvent OnCompressed;

private:
    void Emit(const void* data, uint32_t size, uint32_t flags);
    void Collect();

    TCriticalSection lock_;
    TVFWVideoEncoder_CodecInfo info_;
    int32_t width_, height_;
    uint32_t rate_ = 0, scale_ = 1;
    uint32_t frameSize_ = 0;
    std::vector<uint8_t> outputFormat_;
    std::unique_ptr<TFFVideoEncoder> codec_;
    int32_t keyCountdown_ = 0;
    int64_t framesIn_ = 0, framesOut_ = 0;
    // Frames sent to the compressor and not yet out, in order: true for a
    // dropped frame (written empty when its turn comes).
    std::vector<bool> queue_;
    size_t queueHead_ = 0;
    std::vector<uint8_t> packet_;
    bool finished_ = false;
};

// "Uncompressed, %dx%d %dbit"; "%s, %dx%d %dbit" with the compressor's short
// name; "Indistinct format, %dx%d %dbit" for one this build does not have.
std::string DescribeVideoFormat(int32_t width, int32_t height, int32_t bitCount,
                                const TVFWVideoEncoder_CodecInfo& info);

} // namespace larkeen
