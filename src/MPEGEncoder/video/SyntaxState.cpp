/*
 * Builds the per-stream syntax state for an MPEG-1 or MPEG-2 video encoder. The coefficient scan
 * tables and their inverses are computed at compile time from natural-order scans. The constructor
 * derives the stream flags from the encoder parameters, then the padded picture geometry, then
 * per-block offsets and strides for both DCT types, then the quantizer matrices and tables. Reset
 * clears the header flag and the GOP, picture and display-time counters.
 */
#include "MPEGEncoder/video/SyntaxState.h"

#include <algorithm>

namespace larkeen {

namespace {

// Natural (row by row) indices in scan order.
constexpr std::array<uint8_t, 64> kZigZagNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};
// Natural indices for the alternate scan, which the constructor selects only for interlaced MPEG-2
// streams.
constexpr std::array<uint8_t, 64> kAlternateNatural = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
    4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
    52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63,
};

// The kernels hold coefficient (row u, column v) at 8 * v + u.
constexpr std::array<uint8_t, 64> Transposed(const std::array<uint8_t, 64>& natural) {
    std::array<uint8_t, 64> t{};
    // Natural index 10 (row 1, column 2) becomes (2 << 3) | 1 = 17, which is 8 * column + row.
    for (int i = 0; i < 64; ++i) t[i] = static_cast<uint8_t>(((natural[i] & 7) << 3) | (natural[i] >> 3));
    return t;
}

// Coefficient index (kernel order) -> scan position.
constexpr std::array<uint8_t, 64> Positions(const std::array<uint8_t, 64>& scan) {
    std::array<uint8_t, 64> p{};
    // Inverts the scan permutation, so p[scan[i]] == i. Since scan holds each index 0..63 once,
    // every entry is written.
    for (int i = 0; i < 64; ++i) p[scan[i]] = static_cast<uint8_t>(i);
    return p;
}

// Only the two CBR modes count as constant rate. Any other mode value, including unrecognised
// ones, is treated as variable rate.
bool IsVariableRate(TMPEGVideoEncoder_RateControlMode mode) {
    return mode != MPEGVideoEncoder_RateControlMode_CBR &&
           mode != MPEGVideoEncoder_RateControlMode_Realtime_CBR;
}

} // namespace

constinit const std::array<uint8_t, 64> ScanOrder_ZigZag = Transposed(kZigZagNatural);
constinit const std::array<uint8_t, 64> ScanOrder_Alternate = Transposed(kAlternateNatural);
constinit const std::array<uint8_t, 64> ZigZagNaturalOrder = kZigZagNatural;
constinit const std::array<uint8_t, 64> ScanPosition_ZigZag = Positions(Transposed(kZigZagNatural));
constinit const std::array<uint8_t, 64> ScanPosition_Alternate = Positions(Transposed(kAlternateNatural));

TMPEGVideoStreamState::TMPEGVideoStreamState(const TMPEGVideoEncoderParams& params,
                                             const TMPEGVideoStreamValues& values)
    : Params(params), Values(values) {
    MPEG2 = params.StreamType == MPEGVideoEncoder_StreamType_MPEG2;
    Width = params.Width;
    Height = params.Height;
    ChromaFormat = MPEG2 ? params.YUVFormat : ChromaFormat_420;
    Interlaced = MPEG2 && params.Interlace;
    // MPEG-1 is always progressive. MPEG-2 is progressive unless interlace or 3:2 pulldown is
    // requested.
    ProgressiveSequence = !(MPEG2 && (params.Interlace || params.PullDown32));
    AlternateScan = Interlaced;
    // Clamped to 0..3, so DCMultiplier is 8, 4, 2 or 1.
    DCPrecision = MPEG2 ? std::clamp(params.DC_prec, 0, 3) : 0;
    DCMultiplier = 8 >> DCPrecision;
    Scan = AlternateScan ? ScanOrder_Alternate.data() : ScanOrder_ZigZag.data();
    ScanPosition = AlternateScan ? ScanPosition_Alternate.data() : ScanPosition_ZigZag.data();
    VariableRate = IsVariableRate(params.RateControlMode);
    // Largest absolute coefficient level: 2047 for MPEG-2 and 255 for MPEG-1.
    LevelLimit = MPEG2 ? 2047 : 255;
    RDTools = RDToolsFor(params);

    // Without a progressive sequence the macroblock rows come in field pairs:
    // decoders expect 2 * ceil(height / 32) rows, so the pictures are padded
    // to a multiple of 32 lines.
    const int32_t paddedHeight = ProgressiveSequence ? Height : (Height + 31) / 32 * 32;
    // An interlaced 1080-line picture is padded to (1080 + 31) / 32 * 32 = 1088 lines.
    PictureFormat = MakeYUVImageFormat(ChromaFormat, Width, paddedHeight, params.Interlace);
    MBWidth = PictureFormat.Width / 16;
    MBHeight = PictureFormat.Height / 16;
    // 4:2:2 gives shifts 1 and 0, so a chroma macroblock is 8 wide and 16 tall.
    ChromaShiftX = ChromaFormat == ChromaFormat_444 ? 0 : 1;
    ChromaShiftY = ChromaFormat == ChromaFormat_420 ? 1 : 0;
    MBChromaWidth = 16 >> ChromaShiftX;
    MBChromaHeight = 16 >> ChromaShiftY;

    // Luma blocks 0..3 in raster order, then Cb and Cr alternating: 4:2:2
    // adds the lower pair (6, 7), 4:4:4 the right column (8..11).
    BlockCount = ChromaFormat == ChromaFormat_420 ? 6 : ChromaFormat == ChromaFormat_422 ? 8 : 12;
    // Luma block 2 sits at column 0 and frame row 8. In field DCT it starts at row 1 and covers
    // the second field.
    for (int k = 0; k < 4; ++k)
        Blocks[k] = {0, uint8_t((k & 1) * 8), uint8_t((k >> 1) * 8), uint8_t(k >> 1), true};
    const bool chromaFields = ChromaFormat != ChromaFormat_420;
    for (int k = 4; k < BlockCount; ++k) {
        // In 4:2:2, k = 6 gives pair 1, which is Cb (plane 1) at column 0, frame row 8 and field
        // row 1.
        const int pair = (k - 4) >> 1; // 0 top-left, 1 bottom-left, 2 top-right, 3 bottom-right
        Blocks[k] = {uint8_t(1 + (k & 1)), uint8_t((pair >> 1) * 8), uint8_t((pair & 1) * 8),
                     uint8_t(pair & 1), chromaFields};
    }
    for (int dct = 0; dct < 2; ++dct) {
        for (int k = 0; k < BlockCount; ++k) {
            const auto& b = Blocks[k];
            // In 4:2:0 the chroma blocks have FieldDCT false, so they keep frame layout even when
            // field DCT is chosen.
            const bool field = dct == MPEGVideoDCTType_Field && b.FieldDCT;
            const ptrdiff_t planeStride = b.Plane == 0 ? PictureFormat.Width : PictureFormat.ChromaWidth;
            const ptrdiff_t predStride = b.Plane == 0 ? 16 : MBChromaWidth;
            const int row = field ? b.FieldRow : b.FrameRow;
            BlockOffset[dct][k] = row * planeStride + b.Column;
            BlockStride[dct][k] = field ? 2 * planeStride : planeStride;
            PredOffset[dct][k] = row * predStride + b.Column;
            PredStride[dct][k] = field ? 2 * predStride : predStride;
        }
    }

    TQuantizerSettings q;
    q.MPEG2 = MPEG2;
    q.DCPrecision = DCPrecision;
    for (int i = 0; i < 64; ++i) {
        const uint8_t wi = params.QuantizeMatrix_Intra[i], wn = params.QuantizeMatrix_NonIntra[i];
        // A zero weight is replaced by 255. The stored and quantizer copies are kept identical.
        IntraMatrix[i] = q.IntraMatrix[i] = wi ? wi : 255;
        NonIntraMatrix[i] = q.NonIntraMatrix[i] = wn ? wn : 255;
    }
    // The intra DC weight is forced to 8 whatever the configuration says, and before the
    // default-matrix comparison, so that comparison sees the forced value.
    IntraMatrix[0] = q.IntraMatrix[0] = 8;
    DefaultIntraMatrix = std::equal(IntraMatrix, IntraMatrix + 64, DefaultIntraQuantizeMatrix.begin());
    // The standard's non-intra default is flat (the configuration's default is not).
    DefaultNonIntraMatrix =
        std::all_of(NonIntraMatrix, NonIntraMatrix + 64, [](uint8_t w) { return w == 16; });
    q.IntraRounding = params.RoundingFactor_Intra;
    q.NonIntraRounding = params.RoundingFactor_NonIntra;
    // Built from the settings copy q after all matrices and rounding factors are filled in.
    Quant = std::make_unique<TQuantizerTables>();
    BuildQuantizerTables(*Quant, q);
}

void TMPEGVideoStreamState::Reset() {
    // Returns the counters to their initial values, and the sequence header is treated as not yet
    // written.
    SequenceHeaderWritten = false;
    GOPCount = 0;
    GOPStartPictureCount = 0;
    DisplayTime = 0;
    PictureCount = 0;
}

} // namespace larkeen
