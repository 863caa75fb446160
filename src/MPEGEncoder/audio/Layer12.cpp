#include "MPEGEncoder/audio/Layer12.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/audio/FirstMinimum.h"
#include "MPEGEncoder/dsp/CPUFeatures.h"

namespace larkeen {

using namespace mpegaudio;

namespace {

// Number of 6-bit scale factors sent for each selection (scfsi) value. This matches the writing in
// EncodeFrame: 0 sends three, 2 sends one, and 1 and 3 send two.
constexpr int kFactorsBySelection[4] = {3, 2, 1, 2};

// The largest index whose scale factor is at least the peak, by binary
// search: the table falls from 2.0 at index 0 to 0.0 at index 63, which a
// positive peak never reaches, so every probe stays inside and the steps
// compile to conditional moves.
int ScaleFactorIndex(float peak) {
    const auto& sf = ScaleFactors();
    // The negated test also catches NaN, so zero, negative and NaN peaks all map to 62.
    if (!(peak > 0.0f)) return 62;
    if (peak > 2.0f) return 0;
    const double p = peak;
    int n = 0;
    // Steps 32, 16, 8, 4, 2, 1 can reach at most 63. Because the table falls, n ends at the
    // largest index with sf[n] >= p. For example, peak 2.0 keeps n = 0, since no later entry
    // reaches it.
    for (int step = 32; step > 0; step >>= 1) {
        const int m = n + step;
        n = sf[m] >= p ? m : n;
    }
    return n;
}

// Scale factor indexes of the subbands below `limit` from the peaks of
// |s[t][sb]| over 12 rows.
void BlockScaleFactors(const TQuantizeKernels& k, const float (*s)[32], int limit, int* out) {
    alignas(32) float peak[32];
    // Peaks are computed for all 32 subbands. Only the conversion to indexes stops at limit.
    k.SubbandPeaks(s, 12, peak);
    for (int sb = 0; sb < limit; ++sb) out[sb] = ScaleFactorIndex(peak[sb]);
}

// Code of a normalised sample x (|x| <= 1) with `levels` levels: with 2^b the
// power of two at or above levels, A = levels / 2^b and B = A - 1, the code is
// the top b bits of A x + B with the sign bit inverted, (x + 1) levels / 2.
inline uint16_t QuantizeSample(float x, int32_t levels) {
    // The float-to-int conversion truncates toward zero. Example with levels = 3: x = 0 gives 1.5,
    // so code 1. x = 1 gives 3, clamped to 2. x = -1 gives 0.
    const int32_t code = static_cast<int32_t>((x + 1.0f) * (0.5f * static_cast<float>(levels)));
    return static_cast<uint16_t>(std::clamp(code, 0, levels - 1));
}

// 1 / scale factor as the quantiser multiplies by it, per index.
const std::array<float, 64>& InverseScaleFactors() {
    static const std::array<float, 64> table = [] {
        std::array<float, 64> t{};
        // Each value is computed in double and rounded to float once.
        for (int n = 0; n < 64; ++n) t[n] = static_cast<float>(1.0 / ScaleFactors()[n]);
        return t;
    }();
    return table;
}

// Gathers fields in a 64-bit register and hands the writer whole 32-bit
// words: far fewer writer updates for the many short sample codes.
class TBitBatch {
public:
    // Flush before the writer is used directly again.
    explicit TBitBatch(TLargeBitStreamWriter& writer) : writer_(writer) {}
    // value < 2^count, count <= 32.
    void Put(uint32_t value, int count) {
        // The live bits are the low count_ bits. count_ is below 32 before each Put and count is
        // at most 32, so at most 63 live bits must fit.
        acc_ = (acc_ << count) | value;
        count_ += count;
        if (count_ >= 32) {
            count_ -= 32;
            // Sends the oldest 32 pending bits. The cast drops the bits above them, which were
            // already written.
            writer_.PutBits(static_cast<uint32_t>(acc_ >> count_), 32);
        }
    }
    void Flush() {
        // Fewer than 32 bits remain, so they go out in one call. Resetting count_ lets the batch
        // be reused.
        if (count_ > 0) writer_.PutBits(static_cast<uint32_t>(acc_), count_);
        count_ = 0;
    }

private:
    TLargeBitStreamWriter& writer_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

} // namespace

// ---------------------------------------------------------------------------

TMPEGAudioFrameEncoder::TMPEGAudioFrameEncoder(TMPEGAudioEncoder& owner)
    : owner_(owner), writer_(owner.BitWriter()), channels_(owner.Channels()),
      quant_(QuantizeKernelsFor(EnabledKernelIsa())) {
    // Each frame encoder owns its analyser, set up for the stream's sampling frequency and layer.
    psyc_ = std::make_unique<TPsycAnalyzer_Layer12>(owner.Params().SamplingFrequency, owner.Layer());
}

bool TMPEGAudioFrameEncoder::JointStereo() const {
    // The joint stereo setting takes effect only with two channels. A mono stream never uses it.
    return channels_ == 2 && owner_.Params().ChannelMode == MPEGAudioEncoder_ChannelMode_JointStereo;
}

uint32_t TMPEGAudioFrameEncoder::HeaderBits(const TMPEGAudioFrameHeader& h) const {
    const TMPEGAudioEncoderParams& p = owner_.Params();
    // The 12 sync bits, all ones, sit at the top of the 32-bit header.
    uint32_t v = 0xFFFu << 20;
    v |= 1u << 19; // MPEG-1
    v |= static_cast<uint32_t>(4 - owner_.Layer()) << 17;
    // The protection bit is 0 when a CRC follows.
    v |= (p.CalcCRC ? 0u : 1u) << 16;
    v |= static_cast<uint32_t>(owner_.BitRateIndex()) << 12;
    v |= static_cast<uint32_t>(owner_.SamplingIndex()) << 10;
    v |= (h.Padding ? 1u : 0u) << 9;
    v |= (p.PrivateFlag ? 1u : 0u) << 8;
    v |= static_cast<uint32_t>(h.Mode & 3) << 6;
    v |= static_cast<uint32_t>(h.ModeExtension & 3) << 4;
    v |= (p.CopyrightFlag ? 1u : 0u) << 3;
    v |= (p.OriginalFlag ? 1u : 0u) << 2;
    v |= static_cast<uint32_t>(p.EmphasisType & 3);
    return v;
}

template <typename SideInfo>
void TMPEGAudioFrameEncoder::WriteHeaderAndCRC(SideInfo&& sideInfo) {
    // header_ must already hold this frame's padding, mode and extension. The CRC covers the
    // header's low 16 bits and then the side info that sideInfo feeds it. The 16-bit CRC is
    // written right after the header, before that side info.
    const uint32_t header = HeaderBits(header_);
    writer_.PutBits(header, 32);
    if (owner_.Params().CalcCRC) {
        TMPEGAudioCRC crc;
        crc.Add(header & 0xFFFF, 16);
        TCRCSink sink{crc};
        sideInfo(sink);
        writer_.PutBits(crc.Value(), 16);
    }
}

void TMPEGAudioFrameEncoder::FillFrame(int64_t frameStart, int32_t frameBits) {
    // left is the number of bits still free in this frame. A negative value means the frame
    // overran frameBits, which throws. The rest is zero-filled at most 32 bits per call, and
    // unusedBits_ records how much was filled.
    int64_t left = frameBits - (writer_.BitCount() - frameStart);
    if (left < 0) throw EMPEGAudioEncoderError("Internal error: audio frame overflow");
    unusedBits_ = static_cast<int32_t>(left);
    while (left > 0) {
        const int n = static_cast<int>(std::min<int64_t>(left, 32));
        writer_.PutBits(0, n);
        left -= n;
    }
}

// ---------------------------------------------------------------------------
// Layer I

TMPEGAudioFrameEncoder_Layer1::TMPEGAudioFrameEncoder_Layer1(TMPEGAudioEncoder& owner)
    : TMPEGAudioFrameEncoder(owner) {
    // This is only the starting value. EncodeFrame sets bound_ again for each frame.
    bound_ = JointStereo() ? 4 : 32;
}

int32_t TMPEGAudioFrameEncoder_Layer1::NoNoiseEstimate(int bound) const {
    // 32 header bits, plus a 4-bit allocation per channel below the bound and a single one per
    // joint subband.
    int32_t bits = 32 + 4 * (bound * channels_ + (32 - bound));
    auto meet = [](int k, float smr) {
        while (k < 14 && kLayer1SNR[k] < smr) ++k;
        return k;
    };
    for (int sb = 0; sb < 32; ++sb) {
        if (sb < bound) {
            for (int ch = 0; ch < channels_; ++ch) {
                const int k = meet(0, smr_[ch][sb]);
                // Allocation k costs 12 samples of k + 1 bits plus one 6-bit scale factor. For
                // example, k = 3 costs 54 bits.
                if (k > 0) bits += 12 * (k + 1) + 6;
            }
        } else {
            // A joint subband has one allocation that must satisfy both channels, so the search
            // for channel 1 continues from channel 0's result. It pays for two scale factors.
            int k = meet(0, smr_[0][sb]);
            k = meet(k, smr_[1][sb]);
            if (k > 0) bits += 12 * (k + 1) + 12;
        }
    }
    return bits;
}

int32_t TMPEGAudioFrameEncoder_Layer1::AllocateBits(int32_t budget) {
    // As in Layer II, the first minimum over the entries 2 sb + ch of the open
    // MNRs (+inf when closed); the search threshold is subband 0's own MNR + 1 dB,
    // open or not.
    constexpr double kClosed = std::numeric_limits<double>::infinity();
    double start[64];
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < 2; ++ch) {
            alloc_[ch][sb] = 0;
            // In mono, channel 1's entries hold +inf, so they never win.
            start[2 * sb + ch] = ch < channels_ ? -smr_[ch][sb] : kClosed;
        }
    // The stop threshold follows subband 0 of channel 0. It is kept apart because that entry may
    // be closed while the loop goes on.
    double mnr00 = -smr_[0][0];
    TFirstMinimum64 open;
    open.Assign(start);
    int32_t used = 0;
    for (;;) {
        const int pick = open.Winner();
        // Stops once the smallest open MNR is no longer below mnr00 + 1. It also stops when every
        // entry is +inf.
        if (!(open.Value(pick) < mnr00 + 1.0)) break;
        const int sb = pick >> 1, ch = pick & 1;
        int& a = alloc_[ch][sb];
        // The first step costs 12 samples at 2 bits (24), plus a 6-bit scale factor, plus 6 more
        // in a joint subband for the second channel's factor. Each later step adds one bit to each
        // of the 12 samples.
        const int32_t cost = a == 0 ? 24 + 6 + (sb >= bound_ ? 6 : 0) : 12;
        bool stillOpen = true;
        double mnr = open.Value(pick);
        // If the step does not fit, the entry closes at its current allocation and its MNR stays
        // unchanged.
        if (used + cost > budget) {
            stillOpen = false;
        } else {
            ++a;
            used += cost;
            mnr = kLayer1SNR[a] - smr_[ch][sb];
            if (a == 14) stillOpen = false;
        }
        // mnr00 tracks entry 0's latest MNR whether or not that entry is still open.
        if (pick == 0) mnr00 = mnr;
        open.Set(pick, stillOpen ? mnr : kClosed);
        // In a joint subband the other channel shares the allocation, so its entry moves and
        // closes together with this one.
        if (sb >= bound_) {
            const int other = ch ^ 1;
            alloc_[other][sb] = a;
            const double otherMnr = kLayer1SNR[a] - smr_[other][sb];
            if (sb == 0 && other == 0) mnr00 = otherMnr;
            open.Set(2 * sb + other, stillOpen ? otherMnr : kClosed);
        }
    }
    // Returns the bits left over. The callers in this file do not use the value.
    return budget - used;
}

void TMPEGAudioFrameEncoder_Layer1::Quantize() {
    const auto& sfv = ScaleFactors();
    for (int sb = 0; sb < 32; ++sb) {
        const int chs = sb < bound_ ? channels_ : 1;
        for (int ch = 0; ch < chs; ++ch) {
            const int a = alloc_[ch][sb];
            if (a == 0) continue;
            // Allocation a gives 2^(a+1) - 1 levels. For example, a = 1 gives 3 and a = 14 gives
            // 32767. The codes are written a + 1 bits wide.
            const int32_t levels = (1 << (a + 1)) - 1;
            const bool joint = sb >= bound_;
            // Joint subbands quantise the mid samples with the joint scale factor, stored as
            // channel 0.
            const float inv = static_cast<float>(1.0 / sfv[joint ? sfJoint_[sb] : sf_[ch][sb]]);
            for (int t = 0; t < 12; ++t) {
                const float x = joint ? joint_[t][sb] : s_[ch][t][sb];
                codes_[ch][t][sb] = QuantizeSample(x * inv, levels);
            }
        }
    }
}

template <typename Sink>
void TMPEGAudioFrameEncoder_Layer1::PutSideInfo(Sink& sink) const {
    // Called once with the CRC sink and once with the writer, so the CRC covers exactly the bits
    // that are written.
    for (int sb = 0; sb < 32; ++sb) {
        if (sb < bound_)
            for (int ch = 0; ch < channels_; ++ch) sink.Put(alloc_[ch][sb], 4);
        else
            sink.Put(alloc_[0][sb], 4);
    }
}

void TMPEGAudioFrameEncoder_Layer1::EncodeFrame(bool padding, int32_t frameBits) {
    const int64_t start = writer_.BitCount();
    for (int ch = 0; ch < channels_; ++ch) {
        float* copy = copy_[ch];
        // The last 64 samples of the previous frame are moved in front of the 384 new ones. The
        // filterbank reads the first 384, which lag the input by 64 samples. The analyser receives
        // the whole buffer.
        std::memmove(copy, copy + 384, 64 * sizeof(float));
        const int32_t* in = owner_.Samples(ch);
        for (int i = 0; i < 384; ++i) copy[64 + i] = static_cast<float>(in[i]);
        AnalysisFilterbank(filter_[ch], copy, 12, s_[ch]);
        BlockScaleFactors(quant_, s_[ch], 32, sf_[ch]);
    }
    const bool joint = JointStereo();
    if (joint) {
        for (int t = 0; t < 12; ++t)
            for (int sb = 0; sb < 32; ++sb) joint_[t][sb] = 0.5f * (s_[0][t][sb] + s_[1][t][sb]);
        BlockScaleFactors(quant_, joint_, 32, sfJoint_);
    }
    for (int ch = 0; ch < channels_; ++ch) psyc_->Analyze(copy_[ch], psycWindow_[ch], smr_[ch], ch);

    header_.Padding = padding;
    header_.ModeExtension = 0;
    // The bound resets to 32 each frame, and stays there for plain stereo when every SMR fits.
    bound_ = 32;
    if (!joint) {
        header_.Mode = owner_.Params().ChannelMode;
    } else {
        header_.Mode = MPEGAudioEncoder_ChannelMode_Stereo;
        // Plain stereo is kept if meeting every SMR fits in the frame. Otherwise the loop tries
        // extensions 3, 2, 1 and 0 in turn, stopping at the first whose estimate fits, or at 0.
        if (NoNoiseEstimate(bound_) > frameBits) {
            header_.Mode = MPEGAudioEncoder_ChannelMode_JointStereo;
            int ext = 4;
            do {
                --ext;
                bound_ = kJointBound[ext];
            } while (NoNoiseEstimate(bound_) > frameBits && ext > 0);
            header_.ModeExtension = ext;
        }
    }

    // The allocation budget is what remains after the header, the optional CRC and the 4-bit
    // allocation fields.
    const int32_t budget =
        frameBits - 32 - (owner_.Params().CalcCRC ? 16 : 0) - 4 * (bound_ * channels_ + (32 - bound_));
    AllocateBits(budget);
    Quantize();

    WriteHeaderAndCRC([this](TCRCSink& sink) { PutSideInfo(sink); });
    TWriterSink out{writer_};
    PutSideInfo(out);
    // Order is subband, then channel. A scale factor is sent only where the allocation is nonzero.
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels_; ++ch)
            if (alloc_[ch][sb] != 0) writer_.PutBits(static_cast<uint32_t>(sf_[ch][sb]), 6);
    // Samples are interleaved by time row, then subband, then channel. A joint subband is written
    // once.
    for (int t = 0; t < 12; ++t)
        for (int sb = 0; sb < 32; ++sb) {
            const int chs = sb < bound_ ? channels_ : 1;
            for (int ch = 0; ch < chs; ++ch) {
                const int a = alloc_[ch][sb];
                if (a != 0) writer_.PutBits(codes_[ch][t][sb], a + 1);
            }
        }
    // Zero-fills the rest of the frame, and throws if the frame overran.
    FillFrame(start, frameBits);
}

// ---------------------------------------------------------------------------
// Layer II

TMPEGAudioFrameEncoder_Layer2::TMPEGAudioFrameEncoder_Layer2(TMPEGAudioEncoder& owner)
    : TMPEGAudioFrameEncoder(owner) {
    // Bit rate in kbit/s per channel, by integer division. It selects the allocation table.
    const int32_t perChannel = owner.Params().BitRate / 1000 / owner.Channels();
    table_ = &ChooseLayer2AllocTable(owner.Params().SamplingFrequency, perChannel);
    limit_ = table_->SubbandLimit;
    // The allocation loop asks for these at every step.
    for (int sb = 0; sb < kSubbands; ++sb)
        for (int index = 1; index < 16; ++index) {
            const TAllocEntry& e = table_->Entries[sb][index];
            // SNR comes from each index's quantisation class. Sample bits are 12 granules times
            // Bits times Grouping.
            snr_[sb][index] = kLayer2SNR[e.QuantClass + 1];
            groupBits_[sb][index] = 12 * e.Bits * e.Grouping;
        }
    // The largest index that nbal bits can code. For example, nbal = 4 gives 15.
    for (int sb = 0; sb < kSubbands; ++sb) topIndex_[sb] = (1 << table_->Nbal(sb)) - 1;
    bound_ = JointStereo() ? 4 : limit_;
    for (auto& ch : sf_)
        for (auto& part : ch) std::fill(std::begin(part), std::end(part), 63);
}

int TMPEGAudioFrameEncoder_Layer2::SelectScaleFactors(int& sf0, int& sf1, int& sf2) {
    // Each pattern as its selection and, per part, which factor it takes:
    // 0..2 the part's own, 3 the smaller of the first and the last. Looked up
    // without branches (the patterns change unpredictably from subband to
    // subband).
    struct TSelection {
        uint8_t Selection, From[3];
    };
    static const auto kTable = [] {
        std::array<TSelection, 25> t{};
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 5; ++col) {
                TSelection& e = t[5 * row + col];
                // The three digits name the factor each part takes: 1 to 3 name that part's own
                // factor, and 4 names the smaller of the first and the last.
                switch (kScfsiPattern[row][col]) {
                case 123:
                    e = {0, {0, 1, 2}};
                    break;
                case 122:
                    e = {3, {0, 1, 1}};
                    break;
                case 133:
                    e = {3, {0, 2, 2}};
                    break;
                case 113:
                    e = {1, {0, 0, 2}};
                    break;
                case 111:
                    e = {2, {0, 0, 0}};
                    break;
                case 222:
                    e = {2, {1, 1, 1}};
                    break;
                case 333:
                    e = {2, {2, 2, 2}};
                    break;
                default: // 444
                    e = {2, {3, 3, 3}};
                    break;
                }
            }
        return t;
    }();
    // Difference classes 1..5 (less 1) of -3 or less .. 3 or more.
    static constexpr int kClass[7] = {0, 1, 1, 2, 3, 3, 4};
    // Difference classes: -3 or below gives 0, -2 and -1 give 1, 0 gives 2, 1 and 2 give 3, and 3
    // or above gives 4. For example, sf0 = 10 and sf1 = 12 give row 1.
    const int row = kClass[std::clamp(sf0 - sf1, -3, 3) + 3];
    const int col = kClass[std::clamp(sf1 - sf2, -3, 3) + 3];
    const TSelection& e = kTable[5 * row + col];
    // The factors are rewritten in place to the values the stream will carry. A smaller index is a
    // larger scale factor, so min(sf0, sf2) never falls below either part's peak.
    const int v[4] = {sf0, sf1, sf2, std::min(sf0, sf2)};
    sf0 = v[e.From[0]];
    sf1 = v[e.From[1]];
    sf2 = v[e.From[2]];
    return e.Selection;
}

double TMPEGAudioFrameEncoder_Layer2::SNR(int sb, int index) const {
    return snr_[sb][index];
}

int TMPEGAudioFrameEncoder_Layer2::GroupBits(int sb, int index) const {
    return groupBits_[sb][index];
}

int32_t TMPEGAudioFrameEncoder_Layer2::NoNoiseEstimate(int bound) const {
    int32_t bits = 32 + (owner_.Params().CalcCRC ? 16 : 0);
    for (int sb = 0; sb < limit_; ++sb) bits += table_->Nbal(sb) * (sb < bound ? channels_ : 1);
    for (int sb = 0; sb < limit_; ++sb) {
        const int top = (1 << table_->Nbal(sb)) - 1;
        auto meet = [&](int e, float smr, int last) {
            while (e < last && SNR(sb, e) < smr) ++e;
            return e;
        };
        if (sb < bound) {
            for (int ch = 0; ch < channels_; ++ch) {
                const int e = meet(0, smr_[ch][sb], top);
                // Sample bits plus the scale factors this selection sends plus 2 scfsi bits. For
                // example, selection 2 adds 6 + 2.
                if (e > 0) bits += GroupBits(sb, e) + 6 * kFactorsBySelection[scfsi_[ch][sb]] + 2;
            }
        } else {
            int e = meet(0, smr_[0][sb], top);
            // The shared allocation must meet both channels, so the search continues from channel
            // 0's index.
            e = meet(e, smr_[1][sb], top - 1);
            if (e > 0)
                bits += GroupBits(sb, e) +
                        6 * (kFactorsBySelection[scfsi_[0][sb]] + kFactorsBySelection[scfsi_[1][sb]]) + 4;
        }
    }
    return bits;
}

int32_t TMPEGAudioFrameEncoder_Layer2::AllocateBits(int32_t budget) {
    // MNR of entry (sb, ch) at 2 sb + ch, the scan order; closed entries hold
    // +inf, so the first minimum is the entry to raise.
    constexpr double kClosed = std::numeric_limits<double>::infinity();
    double start[64];
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < 2; ++ch) {
            alloc_[ch][sb] = 0;
            // Subbands at or above limit_, and channel 1 in mono, start closed.
            start[2 * sb + ch] = (ch < channels_ && sb < limit_) ? -smr_[ch][sb] : kClosed;
        }
    TFirstMinimum64 mnr;
    mnr.Assign(start);
    int32_t used = 0;
    for (;;) {
        const int pick = mnr.Winner();
        // Stops when the smallest value is not below 2^31, including when every entry is +inf.
        // There is no SMR threshold, so this fills as much of the budget as the steps allow.
        if (!(mnr.Value(pick) < 2147483648.0)) break;
        const int sb = pick >> 1, ch = pick & 1;
        int& a = alloc_[ch][sb];
        const int32_t* groupBits = groupBits_[sb];
        int32_t cost;
        if (a == 0) {
            // The first step pays for index 1's samples, its scale factors and 2 scfsi bits. In a
            // joint subband it also pays for the other channel's factors and scfsi, because those
            // are sent too.
            cost = groupBits[1] + 6 * kFactorsBySelection[scfsi_[ch][sb]] + 2;
            if (sb >= bound_) cost += 6 * kFactorsBySelection[scfsi_[ch ^ 1][sb]] + 2;
        } else {
            // A later step pays only the growth in sample bits between the two indexes.
            cost = groupBits[a + 1] - groupBits[a];
        }
        bool open = true;
        if (used + cost > budget) {
            open = false;
        } else {
            ++a;
            used += cost;
            if (a == topIndex_[sb]) open = false;
        }
        mnr.Set(pick, open ? snr_[sb][a] - smr_[ch][sb] : kClosed);
        if (sb >= bound_) {
            const int other = ch ^ 1;
            // In a joint subband the other channel takes the same index, and its entry moves or
            // closes with this one.
            alloc_[other][sb] = a;
            mnr.Set(2 * sb + other, open ? snr_[sb][a] - smr_[other][sb] : kClosed);
        }
    }
    return budget - used;
}

void TMPEGAudioFrameEncoder_Layer2::Quantize() {
    const auto& invTable = InverseScaleFactors();
    // Capped so that no loop below passes limit_.
    const int bound = std::min(bound_, limit_);
    for (int ch = 0; ch < channels_; ++ch) {
        // Joint subbands are coded once, from the joint samples, as channel 0.
        const int to = ch == 0 ? limit_ : bound;
        alignas(32) float halfLevels[32] = {};
        alignas(32) int32_t top[32] = {};
        for (int sb = 0; sb < to; ++sb) {
            const int a = alloc_[ch][sb];
            if (a == 0) continue;
            // These are per-subband inputs for QuantizeRows. Subbands with no allocation keep top
            // 0 and halfLevels 0.
            const int32_t levels = table_->Entries[sb][a].Levels;
            halfLevels[sb] = 0.5f * static_cast<float>(levels);
            top[sb] = levels - 1;
        }
        for (int part = 0; part < 3; ++part) {
            alignas(32) float inv[32] = {};
            for (int sb = 0; sb < to; ++sb)
                if (top[sb] > 0) inv[sb] = invTable[sb >= bound ? sfJoint_[part][sb] : sf_[ch][part][sb]];
            // Part p covers rows 12p .. 12p+11. Subbands below bound come from the channel's own
            // samples, and [bound, to) from the joint samples, into the same code rows.
            quant_.QuantizeRows(s_[ch] + 12 * part, codes_[ch] + 12 * part, 12, 0, bound, inv, halfLevels,
                                top);
            if (to > bound)
                quant_.QuantizeRows(joint_ + 12 * part, codes_[ch] + 12 * part, 12, bound, to, inv,
                                    halfLevels, top);
        }
    }
}

template <typename Sink>
void TMPEGAudioFrameEncoder_Layer2::PutSideInfo(Sink& sink) const {
    // Allocation fields of nbal bits come first, then a 2-bit scfsi for each coded channel and
    // subband. Joint subbands have both channels allocated, so both scfsi fields are sent.
    for (int sb = 0; sb < limit_; ++sb) {
        const int nbal = table_->Nbal(sb);
        if (sb < bound_)
            for (int ch = 0; ch < channels_; ++ch) sink.Put(alloc_[ch][sb], nbal);
        else
            sink.Put(alloc_[0][sb], nbal);
    }
    for (int sb = 0; sb < limit_; ++sb)
        for (int ch = 0; ch < channels_; ++ch)
            if (alloc_[ch][sb] != 0) sink.Put(scfsi_[ch][sb], 2);
}

void TMPEGAudioFrameEncoder_Layer2::EncodeFrame(bool padding, int32_t frameBits) {
    const int64_t start = writer_.BitCount();
    for (int ch = 0; ch < channels_; ++ch) {
        const int32_t* in = owner_.Samples(ch);
        float* frame = frame_[ch];
        for (int i = 0; i < 1152; ++i) frame[i] = static_cast<float>(in[i]);
        // 1152 samples make 36 filterbank runs of 32.
        AnalysisFilterbank(filter_[ch], frame, 36, s_[ch]);
        for (int part = 0; part < 3; ++part)
            BlockScaleFactors(quant_, s_[ch] + 12 * part, limit_, sf_[ch][part]);
    }
    const bool joint = JointStereo();
    if (joint) {
        for (int t = 0; t < 36; ++t)
            for (int sb = 0; sb < 32; ++sb) joint_[t][sb] = 0.5f * (s_[0][t][sb] + s_[1][t][sb]);
        for (int part = 0; part < 3; ++part)
            BlockScaleFactors(quant_, joint_ + 12 * part, limit_, sfJoint_[part]);
    }
    for (int ch = 0; ch < channels_; ++ch)
        for (int sb = 0; sb < limit_; ++sb)
            scfsi_[ch][sb] = SelectScaleFactors(sf_[ch][0][sb], sf_[ch][1][sb], sf_[ch][2][sb]);
    for (int ch = 0; ch < channels_; ++ch) psyc_->Analyze(frame_[ch], psycWindow_[ch], smr_[ch], ch);

    header_.Padding = padding;
    header_.ModeExtension = 0;
    bound_ = limit_;
    if (!joint) {
        header_.Mode = owner_.Params().ChannelMode;
    } else {
        header_.Mode = MPEGAudioEncoder_ChannelMode_Stereo;
        // The same search as Layer I: plain stereo if every SMR fits, otherwise extensions 3 down
        // to 0.
        if (NoNoiseEstimate(bound_) > frameBits) {
            header_.Mode = MPEGAudioEncoder_ChannelMode_JointStereo;
            int ext = 4;
            do {
                --ext;
                bound_ = kJointBound[ext];
            } while (NoNoiseEstimate(bound_) > frameBits && ext > 0);
            header_.ModeExtension = ext;
        }
    }

    int32_t budget = frameBits - 32 - (owner_.Params().CalcCRC ? 16 : 0);
    // Subtracts the allocation fields, nbal bits per channel below the bound and one field per
    // joint subband.
    for (int sb = 0; sb < limit_; ++sb) budget -= table_->Nbal(sb) * (sb < bound_ ? channels_ : 1);
    AllocateBits(budget);
    Quantize();

    WriteHeaderAndCRC([this](TCRCSink& sink) { PutSideInfo(sink); });
    TWriterSink out{writer_};
    PutSideInfo(out);
    for (int sb = 0; sb < limit_; ++sb)
        for (int ch = 0; ch < channels_; ++ch) {
            if (alloc_[ch][sb] == 0) continue;
            const int sf0 = sf_[ch][0][sb], sf1 = sf_[ch][1][sb], sf2 = sf_[ch][2][sb];
            // After SelectScaleFactors, selection 1 makes the first and middle factors equal and
            // selection 3 the middle and last. So sending the first and last factors is enough for
            // both.
            switch (scfsi_[ch][sb]) {
            case 0:
                writer_.PutBits(sf0, 6);
                writer_.PutBits(sf1, 6);
                writer_.PutBits(sf2, 6);
                break;
            case 2:
                writer_.PutBits(sf0, 6);
                break;
            default: // 1 and 3
                writer_.PutBits(sf0, 6);
                writer_.PutBits(sf2, 6);
                break;
            }
        }
    // The coded subbands in stream order, with their code layout.
    struct TCoded {
        int Channel, Subband;
        uint32_t Levels;
        int Bits;
        bool Grouped;
    };
    TCoded coded[64];
    int codedCount = 0;
    for (int sb = 0; sb < limit_; ++sb) {
        const int chs = sb < bound_ ? channels_ : 1;
        for (int ch = 0; ch < chs; ++ch) {
            const int a = alloc_[ch][sb];
            if (a == 0) continue;
            const TAllocEntry& e = table_->Entries[sb][a];
            // The subband counts as grouped when Grouping equals 1.
            coded[codedCount++] = {ch, sb, static_cast<uint32_t>(e.Levels), e.Bits, e.Grouping == 1};
        }
    }
    {
        TBitBatch bits(writer_);
        // Granule gr holds rows 3gr .. 3gr+2. Every coded subband is written for each granule in
        // turn.
        for (int gr = 0; gr < 12; ++gr)
            for (int i = 0; i < codedCount; ++i) {
                const TCoded& c = coded[i];
                const uint32_t c0 = codes_[c.Channel][3 * gr][c.Subband];
                const uint32_t c1 = codes_[c.Channel][3 * gr + 1][c.Subband];
                const uint32_t c2 = codes_[c.Channel][3 * gr + 2][c.Subband];
                if (c.Grouped) {
                    // The three codes are packed as one number, c0 + L c1 + L^2 c2. For example, L
                    // = 3 with codes 2, 1, 0 gives 5.
                    bits.Put(c0 + c.Levels * (c1 + c.Levels * c2), c.Bits);
                } else {
                    bits.Put(c0, c.Bits);
                    bits.Put(c1, c.Bits);
                    bits.Put(c2, c.Bits);
                }
            }
        // Pending bits must reach the writer before FillFrame measures and pads the frame.
        bits.Flush();
    }
    FillFrame(start, frameBits);
}

} // namespace larkeen
