// MPEG-1 audio Layer I / Layer II encoder: parameter record, sample blocks,
// sample intake and framing. The per-layer frame encoders live in
// MPEGAudio_Layer12.h.
#pragma once

#include <cstdint>
#include <memory>

#include "MPEGEncoder/MPEGEncoder.h"
#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/MPEGEncoderTypes.h"
#include "MPEGEncoder/YUVImage.h"
#include "MPEGEncoder/stream/BitStreamWriter.h"
#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

// Header mode values.
constexpr int32_t MPEGAudioEncoder_ChannelMode_Stereo = 0;
constexpr int32_t MPEGAudioEncoder_ChannelMode_JointStereo = 1;
constexpr int32_t MPEGAudioEncoder_ChannelMode_DualChannel = 2;
constexpr int32_t MPEGAudioEncoder_ChannelMode_Mono = 3;

// Emphasis field values.
constexpr int32_t MPEGAudioEncoder_Emphasis_None = 0;
constexpr int32_t MPEGAudioEncoder_Emphasis_50_15 = 1;
constexpr int32_t MPEGAudioEncoder_Emphasis_CCITT_J17 = 3;

struct TMPEGAudioEncoderParams {
    TMPEGAudioEncoder_StreamType StreamType = MPEGAudioEncoder_StreamType_MPEG1_Layer2;
    int32_t SamplingFrequency = 44100; // Hz
    int32_t ChannelMode = MPEGAudioEncoder_ChannelMode_Stereo;
    int32_t BitRate = 224000; // bit/s
    bool CalcCRC = false;
    bool OriginalFlag = false;
    bool CopyrightFlag = false;
    bool PrivateFlag = false;
    int32_t EmphasisType = MPEGAudioEncoder_Emphasis_None;

    // The 24-byte little-endian record of the network protocol: byte 0
    // StreamType, 4 SamplingFrequency, 8 ChannelMode, 12 BitRate, 16 CalcCRC,
    // 17 OriginalFlag, 18 CopyrightFlag, 19 PrivateFlag, 20 EmphasisType;
    // bytes 1..3 are zero.
    static constexpr int32_t kRecordSize = 24;
    void ToBytes(uint8_t out[kRecordSize]) const;
    static TMPEGAudioEncoderParams FromBytes(const uint8_t in[kRecordSize]);

    friend bool operator==(const TMPEGAudioEncoderParams&, const TMPEGAudioEncoderParams&) = default;
};

// Sample formats of TAudioSampleBlock.
inline constexpr TGUID AudioFormat_Silence{};
inline constexpr TGUID AudioFormat_PCM8{
    0xC87B02E0, 0x6699, 0x11D2, {0xAC, 0x19, 0x00, 0x80, 0xC8, 0x6E, 0xB8, 0xDF}};
inline constexpr TGUID AudioFormat_PCM16{
    0xC87B02E3, 0x6699, 0x11D2, {0xAC, 0x19, 0x00, 0x80, 0xC8, 0x6E, 0xB8, 0xDF}};
inline constexpr TGUID AudioFormat_PCM32{
    0x78770A20, 0xDF63, 0x11D3, {0x90, 0x1E, 0x00, 0x90, 0xFE, 0x02, 0xE1, 0x56}};

// One block of PCM sample frames handed to an audio encoder.
struct TAudioSampleBlock {
    TGUID Format;               // AudioFormat_*
    int32_t SamplingRate = 0;   // source rate, Hz
    int32_t Channels = 0;       // source channels, 1 or 2
    const void* Data = nullptr; // interleaved samples; none for silence
    int32_t Count = 0;          // sample frames
};

class TMPEGAudioFrameEncoder;

class TMPEGAudioEncoder : public TMPEGBaseAudioEncoder {
public:
    static constexpr int32_t kMaxSamplesPerFrame = 1152;

    // Checks the parameters (EMPEGAudioEncoderError with the first failed
    // rule). The stream is the caller's and must outlive the encoder.
    TMPEGAudioEncoder(TLargeStream& output, const TMPEGAudioEncoderParams& params);
    ~TMPEGAudioEncoder() override;

    void Start() override {}
    // Codes pending samples in a last frame padded with silence and flushes;
    // later calls do nothing.
    void Finish() override;
    void GetParams(TMPEGAudioEncoderParams& dest) override { dest = params_; }
    int32_t FrameCount() override { return frameCount_; }
    long double FrameRate() override;
    void EncodeSamples(const TAudioSampleBlock& block) override;

    // Derived values, for the frame encoders.
    const TMPEGAudioEncoderParams& Params() const { return params_; }
    int Layer() const { return layer_; }
    int BitRateIndex() const { return bitRateIndex_; }
    int SamplingIndex() const { return samplingIndex_; }
    int Channels() const { return channels_; }
    int SlotBits() const { return slotBits_; }
    int SamplesPerFrame() const { return samplesPerFrame_; }
    const int32_t* Samples(int channel) const { return buffer_[channel]; }
    TLargeBitStreamWriter& BitWriter() { return *writer_; }
    bool Completed() const { return completed_; }
    // The layer's frame encoder, whose last decisions tests inspect.
    TMPEGAudioFrameEncoder& FrameEncoder() { return *frameEncoder_; }

    // Slots per frame: whole part and fraction (the padding rule).
    int32_t WholeSlots() const { return wholeSlots_; }
    long double SlotFraction() const { return slotFraction_; }

private:
    void EncodeFrame();
    void Append(int32_t left, int32_t right);
    // Appends source frames first .. first + count - 1 taken one for one (equal
    // rates); convert(i, left, right) gives frame i's two values.
    template <typename Convert>
    void AppendRun(int64_t first, int64_t count, Convert convert);

    TMPEGAudioEncoderParams params_;
    std::unique_ptr<TLargeBitStreamWriter> writer_;
    int layer_ = 0;
    int bitRateIndex_ = 0;
    int samplingIndex_ = 0;
    int channels_ = 2;
    int slotBits_ = 8;
    int samplesPerFrame_ = 1152;
    int32_t buffer_[2][kMaxSamplesPerFrame] = {};
    int32_t fill_ = 0;
    // Resampling: source rate of the previous block, 22.10 position and step.
    int32_t lastRate_ = -1;
    int64_t position_ = 0;
    int64_t step_ = 1024;
    int32_t wholeSlots_ = 0;
    long double slotFraction_ = 0;
    long double slotLag_ = 0;
    int32_t frameCount_ = 0;
    bool completed_ = false;
    std::unique_ptr<TMPEGAudioFrameEncoder> frameEncoder_;
};

} // namespace larkeen
