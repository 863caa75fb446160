// Layer I and Layer II frame encoders: filterbank, scale factors (and their
// transmission patterns in Layer II), joint-stereo decision, bit allocation,
// quantisation and the frame's bits after the header and CRC.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "MPEGEncoder/audio/AudioTables.h"
#include "MPEGEncoder/audio/Filterbank.h"
#include "MPEGEncoder/audio/Psyc.h"
#include "MPEGEncoder/audio/QuantizeKernels.h"
#include "MPEGEncoder/stream/BitStreamWriter.h"

namespace larkeen {

class TMPEGAudioEncoder;

// CRC-16 of the protected header and side-information bits (polynomial
// 0x8005, register starting at 0xFFFF, no final inversion).
class TMPEGAudioCRC {
public:
    void Add(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            const uint32_t bit = (value >> i) & 1;
            const uint32_t top = (reg_ >> 15) & 1;
            reg_ = static_cast<uint16_t>(reg_ << 1);
            if (top != bit) reg_ ^= 0x8005;
        }
    }
    uint16_t Value() const { return reg_; }

private:
    uint16_t reg_ = 0xFFFF;
};

// Sinks for the side information, so one routine feeds both the CRC and the writer.
struct TCRCSink {
    TMPEGAudioCRC& Crc;
    void Put(uint32_t value, int bits) { Crc.Add(value, bits); }
};
struct TWriterSink {
    TLargeBitStreamWriter& Writer;
    void Put(uint32_t value, int bits) { Writer.PutBits(value, bits); }
};

// What one frame's header says beside the owner's fixed fields.
struct TMPEGAudioFrameHeader {
    bool Padding = false;
    int Mode = 0;
    int ModeExtension = 0;
};

class TMPEGAudioFrameEncoder {
public:
    explicit TMPEGAudioFrameEncoder(TMPEGAudioEncoder& owner);
    virtual ~TMPEGAudioFrameEncoder() = default;
    TMPEGAudioFrameEncoder(const TMPEGAudioFrameEncoder&) = delete;
    TMPEGAudioFrameEncoder& operator=(const TMPEGAudioFrameEncoder&) = delete;

    // Writes one frame of exactly frameBits bits from the owner's buffers.
    virtual void EncodeFrame(bool padding, int32_t frameBits) = 0;

    // Decisions of the last frame, for inspection.
    const TMPEGAudioFrameHeader& LastHeader() const { return header_; }
    int LastBound() const { return bound_; }
    int Allocation(int channel, int sb) const { return alloc_[channel][sb]; }
    float SMR(int channel, int sb) const { return smr_[channel][sb]; }
    // Replaces an analysed ratio, so that the allocation can be examined alone.
    void SetSMR(int channel, int sb, float db) { smr_[channel][sb] = db; }
    int32_t LastUnusedBits() const { return unusedBits_; }

    // The 32 header bits; the last 16 of them (bitrate_index onwards) are protected by the CRC.
    uint32_t HeaderBits(const TMPEGAudioFrameHeader& h) const;

protected:
    // Header, then (with CRC) the CRC word over header and side information.
    template <typename SideInfo>
    void WriteHeaderAndCRC(SideInfo&& sideInfo);
    bool JointStereo() const;
    // Zero bits up to frameBits counted from frameStart.
    void FillFrame(int64_t frameStart, int32_t frameBits);

    TMPEGAudioEncoder& owner_;
    TLargeBitStreamWriter& writer_;
    int channels_;
    const mpegaudio::TQuantizeKernels& quant_;
    TMPEGAudioFrameHeader header_;
    int bound_ = 32;
    std::array<std::array<int, 32>, 2> alloc_{};
    alignas(32) float smr_[2][32] = {};
    std::unique_ptr<TPsycAnalyzer_Layer12> psyc_;
    mpegaudio::TPolyphaseState filter_[2];
    int32_t unusedBits_ = 0;
};

class TMPEGAudioFrameEncoder_Layer1 : public TMPEGAudioFrameEncoder {
public:
    explicit TMPEGAudioFrameEncoder_Layer1(TMPEGAudioEncoder& owner);
    void EncodeFrame(bool padding, int32_t frameBits) override;

    // Bits a frame needs for every subband to reach its SMR at this bound.
    int32_t NoNoiseEstimate(int bound) const;
    // Greedy allocation within budget bits; returns the bits left.
    int32_t AllocateBits(int32_t budget);

private:
    template <typename Sink>
    void PutSideInfo(Sink& sink) const;
    void Quantize();

    alignas(32) float copy_[2][448] = {};
    alignas(32) float psycWindow_[2][1024] = {};
    alignas(32) float s_[2][12][32] = {};
    alignas(32) float joint_[12][32] = {};
    int sf_[2][32] = {};
    int sfJoint_[32] = {};
    uint16_t codes_[2][12][32] = {};
};

class TMPEGAudioFrameEncoder_Layer2 : public TMPEGAudioFrameEncoder {
public:
    explicit TMPEGAudioFrameEncoder_Layer2(TMPEGAudioEncoder& owner);
    void EncodeFrame(bool padding, int32_t frameBits) override;

    const mpegaudio::TAllocTable& Table() const { return *table_; }
    int SubbandLimit() const { return limit_; }
    int Scfsi(int channel, int sb) const { return scfsi_[channel][sb]; }
    int ScaleFactor(int channel, int part, int sb) const { return sf_[channel][part][sb]; }

    int32_t NoNoiseEstimate(int bound) const;
    int32_t AllocateBits(int32_t budget);

    // Layer II selection information from three scale-factor indexes: sets
    // the selection 0..3 and equalises the indexes as the pattern says.
    static int SelectScaleFactors(int& sf0, int& sf1, int& sf2);

private:
    template <typename Sink>
    void PutSideInfo(Sink& sink) const;
    void Quantize();
    double SNR(int sb, int index) const;
    int GroupBits(int sb, int index) const; // 12 x bits x grouping

    const mpegaudio::TAllocTable* table_;
    int limit_;
    double snr_[mpegaudio::kSubbands][16] = {};        // SNR of each allocation index, 0 for index 0
    int32_t groupBits_[mpegaudio::kSubbands][16] = {}; // sample bits of each index, 0 for index 0
    int topIndex_[mpegaudio::kSubbands] = {};          // highest allocation index, 2^nbal - 1
    alignas(32) float frame_[2][1152] = {};
    alignas(32) float psycWindow_[2][1056] = {};
    alignas(32) float s_[2][36][32] = {};
    alignas(32) float joint_[36][32] = {};
    int sf_[2][3][32] = {};
    int sfJoint_[3][32] = {};
    int scfsi_[2][32] = {};
    uint16_t codes_[2][36][32] = {};
};

} // namespace larkeen
