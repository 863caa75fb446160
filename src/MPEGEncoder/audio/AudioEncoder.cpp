/*
 * Implements the MPEG-1 Layer I/II encoder's parameter record and sample intake. The constructor
 * checks the parameters against the layer's row of kLayerInfo and derives the layer, header
 * indexes, channel count and slots per frame. EncodeSamples resamples each block with a 22.10
 * fixed-point position into the two-row frame buffer. Every full buffer goes to EncodeFrame, which
 * decides padding, has the layer's frame encoder write the frame and flushes the bit writer. Calls
 * run construct, EncodeSamples any number of times, then Finish; after Finish, EncodeSamples
 * throws.
 */
#include "MPEGEncoder/audio/AudioEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "MPEGEncoder/audio/AudioTables.h"
#include "MPEGEncoder/audio/Layer12.h"
#include "platform/StrUtils.h"

namespace larkeen {

using namespace mpegaudio;

namespace {

// Least significant byte first; negative values keep their two's-complement bits, so -1 becomes FF
// FF FF FF.
void PutLE32(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

int32_t GetLE32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

// Zeroed first so that bytes 1..3 come out zero as the record layout requires; StreamType keeps
// only its low byte.
void TMPEGAudioEncoderParams::ToBytes(uint8_t out[kRecordSize]) const {
    std::memset(out, 0, kRecordSize);
    out[0] = static_cast<uint8_t>(StreamType);
    PutLE32(out + 4, SamplingFrequency);
    PutLE32(out + 8, ChannelMode);
    PutLE32(out + 12, BitRate);
    out[16] = CalcCRC ? 1 : 0;
    out[17] = OriginalFlag ? 1 : 0;
    out[18] = CopyrightFlag ? 1 : 0;
    out[19] = PrivateFlag ? 1 : 0;
    PutLE32(out + 20, EmphasisType);
}

// Nothing is checked here: any nonzero flag byte reads as true, and invalid values surface only
// when the record reaches the constructor.
TMPEGAudioEncoderParams TMPEGAudioEncoderParams::FromBytes(const uint8_t in[kRecordSize]) {
    TMPEGAudioEncoderParams p;
    p.StreamType = static_cast<TMPEGAudioEncoder_StreamType>(in[0]);
    p.SamplingFrequency = GetLE32(in + 4);
    p.ChannelMode = GetLE32(in + 8);
    p.BitRate = GetLE32(in + 12);
    p.CalcCRC = in[16] != 0;
    p.OriginalFlag = in[17] != 0;
    p.CopyrightFlag = in[18] != 0;
    p.PrivateFlag = in[19] != 0;
    p.EmphasisType = GetLE32(in + 20);
    return p;
}

TMPEGAudioEncoder::TMPEGAudioEncoder(TLargeStream& output, const TMPEGAudioEncoderParams& params)
    : params_(params), writer_(std::make_unique<TLargeBitStreamWriter>(&output)) {
    // Must come before kLayerInfo is indexed, since it has three rows; Layer III passes here and
    // is rejected further down.
    if (params.StreamType > MPEGAudioEncoder_StreamType_MPEG1_Layer3)
        throw EMPEGAudioEncoderError("This stream type is invalid");
    const TLayerInfo& row = kLayerInfo[params.StreamType];
    layer_ = params.StreamType + 1;

    bitRateIndex_ = 0;
    // Exact match in bit/s over indexes 1..14, so index 0 (free format) is never chosen and a rate
    // missing from the layer's row stays 0.
    for (int i = 1; i <= 14; ++i)
        if (static_cast<int64_t>(row.BitRates[i]) * 1000 == params.BitRate) bitRateIndex_ = i;
    if (bitRateIndex_ == 0) throw EMPEGAudioEncoderError("This bit rate is invalid");

    samplingIndex_ = mpegaudio::SamplingIndex(params.SamplingFrequency);
    if (samplingIndex_ < 0) throw EMPEGAudioEncoderError("This sampling frequency is invalid");

    if (params.ChannelMode < 0 || params.ChannelMode > 3)
        throw EMPEGAudioEncoderError("This channel mode is invalid");
    // Only mono gives one channel; stereo, joint stereo and dual channel all give two.
    channels_ = params.ChannelMode == MPEGAudioEncoder_ChannelMode_Mono ? 1 : 2;

    const int32_t minRate = channels_ == 1 ? row.MonoMin : row.StereoMin;
    const int32_t maxRate = channels_ == 1 ? row.MonoMax : row.StereoMax;
    if (params.BitRate < minRate * 1000)
        throw EMPEGAudioEncoderError(
            Format("This channel mode does not support bit rates below %d kbit/s", minRate));
    if (params.BitRate > maxRate * 1000)
        throw EMPEGAudioEncoderError(
            Format("This channel mode does not support bit rates above %d kbit/s", maxRate));

    if (layer_ == 3) throw EMPEGAudioEncoderError("Cannot use Layer 3");

    slotBits_ = row.SlotBits;
    samplesPerFrame_ = row.SamplesPerFrame;
    // Slots per frame = samples / (kHz) * (kbit/s / slot bits). With Layer II at 44100 Hz, 224000
    // bit/s and 8-bit slots: 1152 / 44.1 * 28 = 731.43, so the whole part is 731 and the fraction
    // 0.43.
    const long double slots = static_cast<long double>(samplesPerFrame_) /
                              (static_cast<long double>(params.SamplingFrequency) / 1000.0L) *
                              (static_cast<long double>(params.BitRate / 1000) / slotBits_);
    wholeSlots_ = static_cast<int32_t>(slots);
    slotFraction_ = slots - wholeSlots_;
    // Starting at -fraction leaves the first frame unpadded. With fraction 0.43 the lag then runs
    // -0.86 (no pad), -0.29 (pad), -0.71, -0.14 (pad), so padded frames average out to the
    // fraction.
    slotLag_ = -slotFraction_;

    if (layer_ == 1)
        frameEncoder_ = std::make_unique<TMPEGAudioFrameEncoder_Layer1>(*this);
    else
        frameEncoder_ = std::make_unique<TMPEGAudioFrameEncoder_Layer2>(*this);
}

TMPEGAudioEncoder::~TMPEGAudioEncoder() = default;

// For example, 44100 / 1152 is about 38.28 frames per second.
long double TMPEGAudioEncoder::FrameRate() {
    return static_cast<long double>(params_.SamplingFrequency) / samplesPerFrame_;
}

inline void TMPEGAudioEncoder::Append(int32_t left, int32_t right) {
    buffer_[0][fill_] = left;
    buffer_[1][fill_] = right;
    if (++fill_ == samplesPerFrame_) {
        EncodeFrame();
        fill_ = 0;
    }
}

template <typename Convert>
inline void TMPEGAudioEncoder::AppendRun(int64_t first, int64_t count, Convert convert) {
    while (count > 0) {
        // n is capped at the room left in the current frame, so a run never writes past
        // samplesPerFrame_ before the frame is coded.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, samplesPerFrame_ - fill_));
        int32_t* __restrict left = buffer_[0] + fill_;
        int32_t* __restrict right = buffer_[1] + fill_;
        for (int32_t k = 0; k < n; ++k) convert(first + k, left[k], right[k]);
        first += n;
        count -= n;
        fill_ += n;
        if (fill_ == samplesPerFrame_) {
            EncodeFrame();
            fill_ = 0;
        }
    }
}

void TMPEGAudioEncoder::EncodeSamples(const TAudioSampleBlock& block) {
    if (completed_) throw EMPEGAudioEncoderError("The encoding is already completed");
    const bool silence = block.Format == AudioFormat_Silence;
    const bool pcm8 = block.Format == AudioFormat_PCM8;
    const bool pcm16 = block.Format == AudioFormat_PCM16;
    // Returns before the format checks without touching any state, so a block with no data is
    // ignored even when its format is invalid.
    if (!silence && block.Data == nullptr) return;
    // Checked before any state changes so that the caller can go on with valid blocks.
    if (!silence && !pcm8 && !pcm16) throw EMPEGAudioEncoderError("This sample format is invalid");
    if (block.Count < 0 || (!silence && block.Channels != 1 && block.Channels != 2))
        throw EMPEGAudioEncoderError("This sample format is invalid");
    // The step is the source rate over the encoder rate in 1/1024 units, truncated. 22050 into
    // 44100 gives 512, so each source frame is taken twice; 48000 into 44100 gives 1114. A rate
    // change also restarts the position at 0.
    if (block.SamplingRate != lastRate_) {
        const int64_t step = static_cast<int64_t>(static_cast<long double>(block.SamplingRate) /
                                                  params_.SamplingFrequency * 1024.0L);
        // A step of 0 would never leave the block.
        if (step <= 0) throw EMPEGAudioEncoderError("This sampling frequency is invalid");
        lastRate_ = block.SamplingRate;
        position_ = 0;
        step_ = step;
    }

    const int64_t end = static_cast<int64_t>(block.Count) * 1024;
    // The fast path needs equal rates, a position on a whole source frame and frames left in this
    // block.
    if (pcm16 && step_ == 1024 && (position_ & 1023) == 0 && position_ < end) {
        // Equal rates: every source frame in turn, converted in runs (the
        // same values as the general loops below, without their per-sample
        // position arithmetic).
        const auto* s = static_cast<const int16_t*>(block.Data);
        const int64_t first = position_ >> 10, count = block.Count - first;
        if (block.Channels == 1)
            AppendRun(first, count, [s](int64_t i, int32_t& l, int32_t& r) { l = r = s[i]; });
        else if (channels_ == 1)
            AppendRun(first, count, [s](int64_t i, int32_t& l, int32_t& r) {
                // The downmix averages the two channels with integer division, which truncates
                // toward zero; the right row is filled with 0.
                l = (s[2 * i] + s[2 * i + 1]) / 2;
                r = 0;
            });
        else
            AppendRun(first, count, [s](int64_t i, int32_t& l, int32_t& r) {
                l = s[2 * i];
                r = s[2 * i + 1];
            });
        // Setting the position to end skips the general loops below; the subtraction at the end of
        // the method then brings it back to 0.
        position_ = end;
    }
    // Silence ignores Data and Channels and appends zero pairs at the current step.
    if (silence) {
        for (; position_ < end; position_ += step_) Append(0, 0);
    } else if (pcm16) {
        const auto* s = static_cast<const int16_t*>(block.Data);
        if (block.Channels == 1) {
            for (; position_ < end; position_ += step_) {
                const int32_t v = s[position_ >> 10];
                Append(v, v);
            }
        } else if (channels_ == 1) {
            for (; position_ < end; position_ += step_) {
                const int16_t* f = s + 2 * (position_ >> 10);
                Append((f[0] + f[1]) / 2, 0);
            }
        } else {
            for (; position_ < end; position_ += step_) {
                const int16_t* f = s + 2 * (position_ >> 10);
                Append(f[0], f[1]);
            }
        }
    } else {
        const auto* s = static_cast<const uint8_t*>(block.Data);
        if (block.Channels == 1) {
            for (; position_ < end; position_ += step_) {
                // Unsigned 8-bit samples are centred on 128 and scaled to the 16-bit range: 0
                // becomes -32768 and 255 becomes 32512.
                const int32_t v = (s[position_ >> 10] - 128) * 256;
                Append(v, v);
            }
        } else if (channels_ == 1) {
            for (; position_ < end; position_ += step_) {
                const uint8_t* f = s + 2 * (position_ >> 10);
                // This equals the average of the two scaled samples: ((a - 128) * 256 + (b - 128)
                // * 256) / 2.
                Append((f[0] + f[1] - 256) * 128, 0);
            }
        } else {
            for (; position_ < end; position_ += step_) {
                const uint8_t* f = s + 2 * (position_ >> 10);
                Append((f[0] - 128) * 256, (f[1] - 128) * 256);
            }
        }
    }
    // The overshoot past the block, always less than one step, carries into the next block as its
    // starting position.
    position_ -= end;
}

void TMPEGAudioEncoder::EncodeFrame() {
    bool padding = false;
    if (slotFraction_ != 0) {
        // If the lag stays above fraction - 1, it only falls by the fraction; otherwise the frame
        // takes one extra slot and the lag rises by 1 - fraction.
        if (slotLag_ > slotFraction_ - 1) {
            slotLag_ -= slotFraction_;
        } else {
            slotLag_ += 1 - slotFraction_;
            padding = true;
        }
    }
    // In the example above, this gives 731 * 8 = 5848 bits, or 5856 bits with padding.
    const int32_t frameBits = (wholeSlots_ + (padding ? 1 : 0)) * slotBits_;
    frameEncoder_->EncodeFrame(padding, frameBits);
    writer_->FlushBits();
    writer_->FoldBitCount();
    // The frame is counted before Progress runs.
    ++frameCount_;
    Progress();
}

void TMPEGAudioEncoder::Finish() {
    if (completed_) return;
    // Set before the last frame is coded, so repeated calls return at once and later EncodeSamples
    // calls throw.
    completed_ = true;
    if (fill_ > 0) {
        // The zeros run to kMaxSamplesPerFrame, which covers the buffer for either layer's frame
        // size.
        for (int ch = 0; ch < 2; ++ch) std::fill(buffer_[ch] + fill_, buffer_[ch] + kMaxSamplesPerFrame, 0);
        EncodeFrame();
        fill_ = 0;
    }
    writer_->FlushBits();
}

} // namespace larkeen
