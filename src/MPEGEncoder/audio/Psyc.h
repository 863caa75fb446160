// Psychoacoustic analysis for Layer I and II (model 2 of ISO/IEC 11172-3):
// one signal-to-mask ratio per subband and channel for every frame.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "MPEGEncoder/audio/AudioTables.h"
#include "MPEGEncoder/audio/PsycKernels.h"

namespace larkeen {

class TPsycAnalyzer_Layer12 {
public:
    static constexpr int kMaxPartitions = 63;

    // samplingRate 32000, 44100 or 48000; layer 1 or 2. The kernels are the
    // variant the processor options allow at construction (any variant gives
    // the same results).
    TPsycAnalyzer_Layer12(int32_t samplingRate, int layer);
    TPsycAnalyzer_Layer12(int32_t samplingRate, int layer, const mpegaudio::TPsycKernels& kernels);

    // Block geometry of the layer.
    int Shift() const { return shift_; }
    int BufferLength() const { return bufferLength_; }
    int Keep() const { return keep_; }

    // input: Layer I the 448-value copy (64 carried + 384 new samples),
    // Layer II the frame's 1152 samples, as raw 16-bit sample values.
    // window: the caller's per-channel buffer of BufferLength() values.
    // smr: 32 values in dB. channel 0 or 1 selects the history.
    void Analyze(const float* input, float* window, float* smr, int channel);

    // Construction results, exposed for inspection.
    int PartitionCount() const { return partitionCount_; }
    int PartitionOfLine(int line) const { return partitionOfLine_[line]; }
    float LineBark(int line) const { return bval_[line]; }
    double PartitionBark(int p) const { return partitionBark_[p]; }
    int PartitionLines(int p) const { return partitionLines_[p]; }
    double PartitionTMN(int p) const { return tmn_[p]; }
    double SpreadingFactor(int masker, int maskee) const { return spread_[maskee][masker]; }
    double SpreadingNorm(int p) const { return norm_[p]; }

    // The unpredictability of the lines in the last analysed block.
    const std::array<float, mpegaudio::kFftLines>& LastUnpredictability() const { return c_; }
    // The SNR (dB) of each partition in the last analysed block.
    double LastPartitionSNR(int p) const { return lastSNR_[p]; }

private:
    void AnalyzeBlock(const float* window, float* smr, int channel);

    const mpegaudio::TPsycKernels& kernels_;
    int layer_;
    int shift_, bufferLength_, keep_;
    const std::array<float, mpegaudio::kFftLines>* absThr_;
    alignas(32) std::array<float, 1024> hann_;
    std::array<float, mpegaudio::kFftLines> bval_;
    std::array<int32_t, mpegaudio::kFftLines> partitionOfLine_;
    int partitionCount_ = 0;
    std::array<double, kMaxPartitions> partitionBark_{}, tmn_{}, norm_{}, lastSNR_{};
    std::array<int32_t, kMaxPartitions> partitionLines_{};
    std::array<int32_t, kMaxPartitions> partitionFirstLine_{};
    std::array<double, kMaxPartitions> minvalPower_{}; // 10^(-minval/10) of the partition
    std::array<double, kMaxPartitions> minvalDb_{};
    mpegaudio::TPartitionConstants constants_{};
    double spread_[kMaxPartitions][kMaxPartitions] = {}; // [maskee][masker]
    // The same transposed ([masker][maskee]) for the spreading kernel, with
    // the maskees each masker reaches, widened to multiples of 8.
    alignas(32) float spreadT_[kMaxPartitions][mpegaudio::kSpreadStride] = {};
    std::array<int32_t, kMaxPartitions> maskeeFirst_{}, maskeeEnd_{};

    // History per channel: magnitude and the unit phase vector of two blocks.
    struct THistory {
        alignas(32) float R[2][mpegaudio::kFftLines];
        alignas(32) float Cos[2][mpegaudio::kFftLines];
        alignas(32) float Sin[2][mpegaudio::kFftLines];
        alignas(32) float PreviousThr[mpegaudio::kFftLines];
    };
    std::vector<THistory> history_;
    int oldSlot_ = 0; // slot of the previous block; the other is the one before

    std::array<float, mpegaudio::kFftLines> c_{};
};

} // namespace larkeen
