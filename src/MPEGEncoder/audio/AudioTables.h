// Constant tables of MPEG-1 audio Layer I and II (ISO/IEC 11172-3 Annexes B,
// C and D) and the derived tables the encoder builds once at start-up.
#pragma once

#include <array>
#include <cstdint>

namespace larkeen::mpegaudio {

constexpr int kSubbands = 32;
constexpr int kWindowLength = 512;
constexpr int kScaleFactorCount = 63; // index 63 marks "never transmitted"
constexpr int kFftLines = 513;        // lines 0..512 of a 1024-point real FFT

// Layer rows: index 0 Layer I, 1 Layer II, 2 Layer III.
struct TLayerInfo {
    int32_t BitRates[15]; // kbit/s for bit-rate index 0..14 (0 = free format, never produced)
    int32_t MonoMin, MonoMax, StereoMin, StereoMax;
    int32_t SlotBits;
    int32_t SamplesPerFrame;
};
extern const TLayerInfo kLayerInfo[3];
// Header sampling_frequency index 0..2.
extern const int32_t kSamplingRates[3];

// Analysis window C[0..511] of the polyphase filterbank.
extern const float kAnalysisWindow[kWindowLength];

// Scale factor values 2^(1 - n/3) for n = 0..62; entry 63 is 0.
const std::array<double, 64>& ScaleFactors();

// Matrixing coefficients cos((2i + 1)(16 - k)pi/64) rounded to nine decimals,
// held transposed ([k][i]) so the filterbank runs over the 32 subbands.
struct TFilterMatrix {
    alignas(64) float MT[64][kSubbands];
};
const TFilterMatrix& FilterMatrix();

// Signal-to-noise ratios in dB.
extern const double kLayer1SNR[15]; // by allocation 0..14
extern const double kLayer2SNR[18]; // by quantisation class + 1 (0 = nothing allocated)

// Layer II quantisation classes 0..16.
struct TQuantClass {
    int32_t Levels;
    int32_t Bits;     // codeword width: per group when grouped, else per sample
    int32_t Grouping; // 1: three samples share one codeword; 3: one codeword each
};
extern const TQuantClass kQuantClasses[17];

// One Layer II allocation table (B.2a..B.2d) expanded per subband.
struct TAllocEntry {
    int32_t Levels = 0;
    int32_t Bits = 0; // in entry 0: nbal, the width of the allocation field
    int32_t Grouping = 0;
    int32_t QuantClass = -1;
};
struct TAllocTable {
    char Name; // 'a', 'b', 'c' or 'd'
    int32_t SubbandLimit;
    std::array<std::array<TAllocEntry, 16>, kSubbands> Entries;
    int32_t Nbal(int sb) const { return Entries[sb][0].Bits; }
};
const TAllocTable& Layer2AllocTable(char name); // name 'a'..'d'
// The table for a sampling rate and a bit rate per channel in kbit/s.
const TAllocTable& ChooseLayer2AllocTable(int32_t samplingRate, int32_t kbitPerChannel);

// Joint-stereo bound by mode_extension 0..3.
extern const int32_t kJointBound[4];

// Layer II scale-factor transmission: pattern codes by the classes 1..5 of
// sf0 - sf1 (row) and sf1 - sf2 (column).
extern const int32_t kScfsiPattern[5][5];
int ScaleFactorDiffClass(int diff);

// Psychoacoustic constants.
extern const double kBarkEdges[27];
extern const double kMinSNR[27]; // minval by rounded Bark value
constexpr double kThresholdCap = 6.0776765e13;
constexpr double kPreviousThresholdStart = 6.0802371e13;
// Absolute threshold per FFT line, energy units of the unscaled 16-bit FFT,
// for sampling-frequency index 0..2.
const std::array<float, kFftLines>& AbsoluteThreshold(int samplingIndex);
int SamplingIndex(int32_t rate); // -1 when not a Layer I/II rate

} // namespace larkeen::mpegaudio
