// The per-line loops take square roots of values that are never negative;
// without errno handling the compiler can vectorise them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-math-errno")
#endif

#include "MPEGEncoder/audio/Psyc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "MPEGEncoder/dsp/CPUFeatures.h"

namespace larkeen {

using namespace mpegaudio;

namespace {

constexpr float kEnergyFloor = 0.0005f;

// Gives the power factor by which a masker at bvalMasker spreads onto a maskee at bvalMaskee. The
// Bark distance is scaled by 1.05, and the 8·(...) term is added only for 0.5 ≤ x ≤ 2.5. Below
// -100 dB it returns exactly 0, so the trimming at 265–266 can drop those factors. Example: x = 0
// gives y ≈ 15.811 + 3.555 − 17.5·1.1066 ≈ 0, so the factor is 1.
double SpreadingFunction(double bvalMaskee, double bvalMasker) {
    const double x = 1.05 * (bvalMaskee - bvalMasker);
    double t = 0.0;
    if (x >= 0.5 && x <= 2.5) t = 8.0 * ((x - 0.5) * (x - 0.5) - 2.0 * (x - 0.5));
    const double y = 15.811389 + 7.5 * (x + 0.474) - 17.5 * std::sqrt(1.0 + (x + 0.474) * (x + 0.474));
    return y > -100.0 ? std::pow(10.0, (y + t) / 10.0) : 0.0;
}

} // namespace

TPsycAnalyzer_Layer12::TPsycAnalyzer_Layer12(int32_t samplingRate, int layer)
    : TPsycAnalyzer_Layer12(samplingRate, layer, PsycKernelsFor(EnabledKernelIsa())) {}

// Any layer other than 1 is treated as Layer II.
TPsycAnalyzer_Layer12::TPsycAnalyzer_Layer12(int32_t samplingRate, int layer, const TPsycKernels& kernels)
    : kernels_(kernels), layer_(layer == 1 ? 1 : 2), history_(2) {
    if (layer_ == 1) {
        shift_ = 384;
        bufferLength_ = 1024;
        keep_ = 576;
    } else {
        shift_ = 576;
        bufferLength_ = 1056;
        keep_ = 480;
    }
    absThr_ = &AbsoluteThreshold(SamplingIndex(samplingRate));

    const double pi = std::acos(-1.0);
    for (int i = 0; i < 1024; ++i)
        hann_[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * pi * (i - 0.5) / 1024.0)));

    // Bark value of every line.
    const double lineHz = samplingRate / 1024.0;
    // k stops at the first edge not below f, capped at 26. The Bark value is k − 1 plus the linear
    // position between edges k − 1 and k.
    for (int j = 0; j < kFftLines; ++j) {
        const double f = j * lineHz;
        int k = 1;
        while (k < 26 && f > kBarkEdges[k]) ++k;
        bval_[j] =
            static_cast<float>((f - kBarkEdges[k - 1]) / (kBarkEdges[k] - kBarkEdges[k - 1]) + (k - 1));
    }

    // Partitions of about a third of a Bark.
    int part = 0, first = 0;
    partitionFirstLine_[0] = 0;
    for (int j = 0; j < kFftLines; ++j) {
        // A new partition starts once a line lies more than 0.33 Bark above the partition's first
        // line. At kMaxPartitions the rest of the lines stay in the last partition.
        if (j > 0 && bval_[j] - bval_[first] > 0.33f && part + 1 < kMaxPartitions) {
            ++part;
            first = j;
            partitionFirstLine_[part] = j;
        }
        partitionOfLine_[j] = part;
        partitionLines_[part]++;
        partitionBark_[part] += bval_[j];
    }
    partitionCount_ = part + 1;
    for (int p = 0; p < partitionCount_; ++p) {
        partitionBark_[p] /= partitionLines_[p];
        // Example: a partition with a mean of 12 Bark gets 27.5 dB. Below 9 Bark the 24.5 dB floor
        // applies.
        tmn_[p] = std::max(partitionBark_[p] + 15.5, 24.5);
        const int rb = std::clamp(static_cast<int>(std::lround(partitionBark_[p])), 0, 26);
        minvalDb_[p] = kMinSNR[rb];
        minvalPower_[p] = std::pow(10.0, -kMinSNR[rb] / 10.0);
    }
    for (int j = 0; j < partitionCount_; ++j) {
        double sum = 0.0;
        for (int k = 0; k < partitionCount_; ++k) {
            spread_[j][k] = SpreadingFunction(partitionBark_[j], partitionBark_[k]);
            sum += spread_[j][k];
        }
        norm_[j] = sum;
    }
    for (int p = 0; p < partitionCount_; ++p) {
        constants_.Tmn[p] = static_cast<float>(tmn_[p]);
        constants_.MinvalDb[p] = static_cast<float>(minvalDb_[p]);
        constants_.MinvalPower[p] = static_cast<float>(minvalPower_[p]);
        // A zero Weight makes PartitionThresholdsLoop give that partition zero level and an SNR of
        // 0.
        const bool spread = norm_[p] != 0.0 && partitionLines_[p] != 0;
        constants_.Weight[p] = spread ? static_cast<float>(1.0 / (partitionLines_[p] * norm_[p])) : 0.0f;
    }
    for (int k = 0; k < partitionCount_; ++k) {
        int first = 0, end = partitionCount_;
        for (int j = 0; j < partitionCount_; ++j) spreadT_[k][j] = static_cast<float>(spread_[j][k]);
        while (first < end && spreadT_[k][first] == 0.0) ++first;
        while (end > first && spreadT_[k][end - 1] == 0.0) --end;
        // The nonzero factor run is widened to whole groups of 8. first is rounded down and end is
        // rounded up, capped at kSpreadStride. Example: first 5 and end 13 become 0 and 16.
        maskeeFirst_[k] = first & ~7;
        maskeeEnd_[k] = std::min((end + 7) & ~7, kSpreadStride);
    }

    for (THistory& h : history_) {
        std::memset(&h, 0, sizeof h);
        for (int j = 0; j < kFftLines; ++j) {
            h.Cos[0][j] = h.Cos[1][j] = 1.0f;
            h.PreviousThr[j] = static_cast<float>(kPreviousThresholdStart);
        }
    }
}

void TPsycAnalyzer_Layer12::Analyze(const float* input, float* window, float* smr, int channel) {
    channel = channel ? 1 : 0;
    const int fill = bufferLength_ - keep_;
    if (layer_ == 1) {
        std::memmove(window, window + shift_, sizeof(float) * keep_);
        std::memcpy(window + keep_, input, sizeof(float) * fill);
        if (channel == 0) oldSlot_ ^= 1;
        AnalyzeBlock(window, smr, channel);
        return;
    }
    float granule[kSubbands];
    for (int block = 0; block < 2; ++block) {
        std::memmove(window, window + shift_, sizeof(float) * keep_);
        std::memcpy(window + keep_, input, sizeof(float) * fill);
        input += fill;
        // Two toggles per call leave oldSlot_ where it started. Each channel's call therefore
        // walks the slots in the same order.
        oldSlot_ ^= 1;
        AnalyzeBlock(window, block == 0 ? smr : granule, channel);
    }
    // The frame keeps the larger SMR of its two blocks in each subband.
    for (int sb = 0; sb < kSubbands; ++sb) smr[sb] = std::max(smr[sb], granule[sb]);
}

void TPsycAnalyzer_Layer12::AnalyzeBlock(const float* window, float* smr, int channel) {
    alignas(32) float x[1024];
    alignas(32) float re[kFftLines], im[kFftLines];
    alignas(32) float e[kFftLines], r[kFftLines], cs[kFftLines], sn[kFftLines];
    kernels_.Window(window, hann_.data(), x);
    kernels_.RealFFT1024(x, re, im);

    kernels_.LineSpectrum(re, im, kEnergyFloor, e, r, cs, sn);
    for (int j : {0, 512}) {
        // The imaginary part of these lines is zero: the phase is atan2(value, 0).
        e[j] = re[j] * re[j];
        r[j] = std::fabs(re[j]);
        cs[j] = re[j] == 0.0f ? 1.0f : 0.0f;
        sn[j] = re[j] > 0.0f ? 1.0f : (re[j] < 0.0f ? -1.0f : 0.0f);
    }

    // Unpredictability from the prediction of the two previous blocks; the
    // current block takes the slot of the one before the previous.
    THistory& h = history_[channel];
    // The kernel overwrites the `before` slot with the current block. After the next toggle that
    // slot becomes `prev`.
    const int prev = oldSlot_, before = oldSlot_ ^ 1;
    kernels_.Unpredictability(r, cs, sn, h.R[prev], h.Cos[prev], h.Sin[prev], h.R[before], h.Cos[before],
                              h.Sin[before], c_.data());

    // Energy and weighted unpredictability per partition (each a run of lines).
    alignas(32) float eb[kSpreadStride] = {}, cb[kSpreadStride] = {};
    // Each partition is a contiguous run from partitionFirstLine_. Entries past partitionCount_
    // stay zero, so the padded lanes add nothing when spreading.
    for (int p = 0; p < partitionCount_; ++p) {
        const int j0 = partitionFirstLine_[p], j1 = j0 + partitionLines_[p];
        float se = 0.0f, sc = 0.0f;
        for (int j = j0; j < j1; ++j) {
            se += e[j];
            sc += e[j] * c_[j];
        }
        eb[p] = se;
        cb[p] = sc;
    }

    // Spreading, tonality and the threshold of every partition.
    alignas(32) float ecbAll[kSpreadStride], ctAll[kSpreadStride];
    kernels_.Spread(&spreadT_[0][0], maskeeFirst_.data(), maskeeEnd_.data(), partitionCount_, eb, cb, ecbAll,
                    ctAll);
    alignas(32) float level[kSpreadStride], snr[kSpreadStride];
    kernels_.PartitionThresholds(ecbAll, ctAll, constants_, partitionCount_, level, snr);
    // Kept only for LastPartitionSNR.
    for (int p = 0; p < partitionCount_; ++p) lastSNR_[p] = snr[p];

    // Threshold per line, with the pre-echo limit in Layer I.
    alignas(32) float thr[kFftLines];
    kernels_.LineThresholds(level, partitionOfLine_.data(), absThr_->data(), h.PreviousThr, thr, layer_ == 1);

    // Signal-to-mask ratio over the 17 lines of each subband.
    kernels_.SubbandSMR(e, thr, smr);
}

} // namespace larkeen
