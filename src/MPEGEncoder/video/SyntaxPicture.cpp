// Picture data: the macroblock loop with its slices, skips, predictors and
// quantiser changes, block coding and the reconstruction of the picture.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "MPEGEncoder/video/Syntax.h"
#include "MPEGEncoder/video/SyntaxBlocks.h"
#include "MPEGEncoder/video/Trellis.h"

namespace larkeen {

using namespace videosyntax;

namespace {

// Both prediction directions of macroblock_type. A macroblock with either bit set carries motion
// vectors and, in an interlaced sequence, a frame_motion_type.
constexpr uint8_t DirectionFlags = MacroblockFlag_Forward | MacroblockFlag_Backward;

// Block classes after quantisation.
constexpr uint8_t BlockEmpty = 0;
// Chosen where the quantiser's returned sum equals the magnitude of the level at position 0.
// Reconstruct then writes one flat value, or adds one constant, instead of running the full
// inverse transform.
constexpr uint8_t BlockFirstOnly = 1; // intra: DC only; non-intra: only the coefficient at 0
constexpr uint8_t BlockGeneral = 2;

// Any direction other than forward maps to the backward flag.
uint8_t DirectionFlag(int direction) {
    return direction == MPEGVideoDirection_Forward ? MacroblockFlag_Forward : MacroblockFlag_Backward;
}

} // namespace

// Pointers and constants of the picture being coded.
struct TMPEGVideoSyntaxWriter::TPictureContext {
    // WriteMacroblock reads MacroblockTypeVLC at Type + 1 for this picture type.
    uint8_t Type = 0;
    const uint8_t* Source[3] = {};
    // Stays null for a direction the picture has no reference for. BuildPrediction reads only the
    // directions named in the macroblock's flags.
    const uint8_t* Reference[2][3] = {}; // [direction][plane]
    // Null unless the caller asked for a reconstruction; Reconstruct writes the decoded
    // macroblocks here.
    uint8_t* Reconstruction[3] = {};
    // The planes are packed, so each stride equals its plane's width. Cb and Cr both use the
    // chroma width, and the code reads index 1 for both.
    ptrdiff_t Stride[3] = {};
    int32_t PlaneWidth[3] = {};
    int32_t PlaneHeight[3] = {};
    // Clamped per picture by EncodePictureData. MPEG-2 allows 1..9 per component; MPEG-1 uses one
    // value of 1..7 per direction, copied into both components.
    int32_t FCode[2][2] = {};
    // Prediction kernels by half-pel phase (2 * x odd + y odd): [chroma][into]
    TPredFunc Predict[2][2][4] = {};
    // Copies a chroma prediction into the reconstruction. It is the 16-wide kernel when chroma
    // macroblocks are 16 wide, otherwise the 8-wide one.
    TPredFunc CopyChroma = nullptr;
};

// One macroblock on its way from the decision to the stream.
struct TMPEGVideoSyntaxWriter::TMacroblockCoding {
    int32_t Index = 0;
    int32_t X = 0, Y = 0;   // luma position
    int32_t CX = 0, CY = 0; // chroma position
    // Offset of the macroblock's top-left sample from the start of each plane; Cb and Cr share one
    // value.
    ptrdiff_t Origin[3] = {};
    bool Intra = true;
    // Where the decision names no direction, EncodePictureData sets forward alone.
    uint8_t Directions = 0; // forward and backward flags
    uint8_t MotionType = MPEGVideoMotionType_Frame;
    uint8_t DCTType = MPEGVideoDCTType_Frame;
    // Indexed [direction][field], in half-pel units. Frame prediction uses only [d][0].
    TMPEGVideoMotionVector Vector[2][2];
    uint8_t FieldSelect[2][2] = {};
    // The prediction is sent without a residual. CodeInter then leaves every block empty, except
    // that the mode choice still transforms the residual to measure its distortion.
    bool NoResidual = false;
    // Starts as the rate control's code clamped to 1..QuantizerScaleCodeCount. FitQuantiser may
    // raise it so that every level fits the escape.
    int32_t Code = 1; // quantiser_scale_code of the levels
    // The coded_block_pattern: block k sets bit n-1-k, so with 6 blocks block 0 is 0x20 and block
    // 5 is 0x01. It is always 0 for intra.
    uint16_t Pattern = 0;
    // With no AC level in any block, the intra reconstruction fills flat values that do not depend
    // on the code, so flagsOf writes no quantiser change.
    bool AnyAC = false; // intra: some block has AC levels
    uint8_t Kind[12] = {};
    // The flags chosen by flagsOf. They can differ from Directions: a P macroblock with a zero
    // frame vector and a residual loses its forward flag.
    uint8_t Flags = 0; // macroblock_type as written
};

// The state is built from params and values. The writer pointer is kept as given; SetBitWriter can
// replace it for good, and CountMacroblockBits replaces it for a moment.
TMPEGVideoSyntaxWriter::TMPEGVideoSyntaxWriter(const TMPEGVideoEncoderParams& params,
                                               const TMPEGVideoStreamValues& values,
                                               const TMPEGEncoderFuncSet& funcs,
                                               TLargeBitStreamWriter* writer)
    : state_(params, values), funcs_(funcs), writer_(writer) {}

TMPEGVideoSyntaxWriter::~TMPEGVideoSyntaxWriter() = default;

// Throws invalid_argument before any bit is written. The causes are: a type above B; fewer
// macroblock records than MBWidth times MBHeight; a source or needed reference of another format;
// or a reconstruction sharing a buffer with an input, which would change prediction samples still
// to be read.
void TMPEGVideoSyntaxWriter::CheckPicture(const TMPEGVideoPicture& picture) const {
    const TYUVImageFormat& f = state_.PictureFormat;
    auto fits = [&](const TMPEGVideoEncoder_YUVImage& image) {
        return image && image.ChromaFormat() == f.ChromaFormat && image.Width() == f.Width &&
               image.Height() == f.Height;
    };
    if (picture.Type > MPEGVideoPictureType_B) throw std::invalid_argument("picture type out of range");
    if (picture.Macroblocks.size() < size_t(state_.MBWidth) * size_t(state_.MBHeight))
        throw std::invalid_argument("too few macroblock records for the picture");
    if (!fits(picture.Source)) throw std::invalid_argument("source picture of another format");
    if (picture.Type != MPEGVideoPictureType_I && !fits(picture.Forward))
        throw std::invalid_argument("forward reference missing or of another format");
    if (picture.Type == MPEGVideoPictureType_B && !fits(picture.Backward))
        throw std::invalid_argument("backward reference missing or of another format");
    if (picture.Reconstruction) {
        if (!fits(picture.Reconstruction)) throw std::invalid_argument("reconstruction of another format");
        for (const auto* other : {&picture.Source, &picture.Forward, &picture.Backward})
            if (*other && picture.Reconstruction.SharesBufferWith(*other))
                throw std::invalid_argument("the reconstruction must not overwrite an input picture");
    }
}

// Returns the first code from `code` upward whose step reaches both step[code] and bound. If
// step[code] already reaches bound, `code` comes back unchanged. A code at QuantizerScaleCodeCount
// is returned as is.
int32_t TMPEGVideoSyntaxWriter::FitQuantiser(int32_t code, int32_t bound, bool& clampLevels) const {
    // Raise the code until the step keeps every level within what the escape
    // can carry; at the top of the scale the levels are cut instead.
    const int32_t* step = state_.Quant->Step;
    int32_t c = code;
    if (c < QuantizerScaleCodeCount) {
        const int32_t need = std::max(step[code], bound);
        while (c < QuantizerScaleCodeCount && step[c] < need) ++c;
    }
    // True only when the search reached QuantizerScaleCodeCount without a step at or above bound.
    // The callers then clamp levels to plus or minus LevelLimit.
    clampLevels = step[c] < bound;
    return c;
}

namespace {

// Vectors must keep every prediction inside the reference picture.
// The source was last read during the analysis of the whole segment and has
// left the caches by the time its picture is coded: fetch the rows of the
// next macroblock while this one is coded.
inline void PrefetchRows(const uint8_t* p, ptrdiff_t stride, int32_t rows) {
    // One prefetch per row touches only the cache line holding the row's first sample. The caller
    // fetches 16 luma rows and MBChromaHeight rows per chroma plane.
    for (int32_t y = 0; y < rows; ++y, p += stride) __builtin_prefetch(p);
}

[[noreturn]] void VectorOutside() {
    // Raised for a vector that reaches BuildPrediction unchecked. The mode choice drops its own
    // frame candidates through PredictionInside first.
    throw std::logic_error("motion vector points outside the reference picture");
}

inline void PredictArea(TPredFunc const* kernels, uint8_t* dst, ptrdiff_t dstStride, const uint8_t* plane,
                        ptrdiff_t planeStride, int32_t planeWidth, int32_t planeRows, int32_t x, int32_t y,
                        int32_t width, int32_t rows, int32_t vx, int32_t vy) {
    // Vectors are in half-pel units and the arithmetic shift floors. For example, vx = -3 gives px
    // = x - 2 with an odd phase: a sample halfway between x - 2 and x - 1.
    const int32_t px = x + (vx >> 1), py = y + (vy >> 1);
    // The odd-phase terms count the extra column or row a half-pel kernel reads. A half-pel vector
    // whose whole-pel area ends exactly at the right or bottom edge is therefore rejected.
    if (px < 0 || py < 0 || px + width + (vx & 1) > planeWidth || py + rows + (vy & 1) > planeRows)
        VectorOutside();
    // The kernel index is 2 times (x odd) plus (y odd). It matches the order of the tables built
    // in EncodePictureData: copy, vertical average, horizontal average, both.
    kernels[((vx & 1) << 1) | (vy & 1)](dst, dstStride, plane + py * planeStride + px, planeStride, rows);
}

} // namespace

// Fills predLuma_ (stride 16) and predChroma_ (stride MBChromaWidth) for the macroblock's
// directions. The first direction writes with the copy kernels; a second one averages into what is
// already there, which gives the bidirectional mean.
void TMPEGVideoSyntaxWriter::BuildPrediction(const TPictureContext& pc, const TMacroblockCoding& mc) {
    const TMPEGVideoStreamState& s = state_;
    const int sx = 1 << s.ChromaShiftX, sy = 1 << s.ChromaShiftY;
    const int32_t cw = s.MBChromaWidth, ch = s.MBChromaHeight;
    bool into = false;
    for (int d = 0; d < 2; ++d) {
        if (!(mc.Directions & DirectionFlag(d))) continue;
        const uint8_t* const* ref = pc.Reference[d];
        if (mc.MotionType == MPEGVideoMotionType_Frame) {
            const TMPEGVideoMotionVector v = mc.Vector[d][0];
            PredictArea(pc.Predict[0][into], predLuma_, 16, ref[0], pc.Stride[0], pc.PlaneWidth[0],
                        pc.PlaneHeight[0], mc.X, mc.Y, 16, 16, v.X, v.Y);
            // Chroma vectors are the luma vector divided by the subsampling factor, truncated
            // toward zero. In 4:2:0, luma -3 becomes chroma -1 and luma 5 becomes 2.
            for (int c = 0; c < 2; ++c)
                PredictArea(pc.Predict[1][into], predChroma_[c], cw, ref[1 + c], pc.Stride[1],
                            pc.PlaneWidth[1], pc.PlaneHeight[1], mc.CX, mc.CY, cw, ch, v.X / sx, v.Y / sy);
        } else {
            // Each field of the macroblock from the chosen field of the
            // reference: every second row, in field coordinates.
            for (int f = 0; f < 2; ++f) {
                const TMPEGVideoMotionVector v = mc.Vector[d][f];
                const int sel = mc.FieldSelect[d][f] & 1;
                // Field f lands on rows f, f+2, and so on of the 16x16 buffer (offset f*16, stride
                // 32). The reference field is picked by starting at row sel with doubled stride,
                // and heights and Y are halved into field coordinates.
                PredictArea(pc.Predict[0][into], predLuma_ + f * 16, 32, ref[0] + sel * pc.Stride[0],
                            2 * pc.Stride[0], pc.PlaneWidth[0], pc.PlaneHeight[0] / 2, mc.X, mc.Y / 2, 16, 8,
                            v.X, v.Y);
                for (int c = 0; c < 2; ++c)
                    PredictArea(pc.Predict[1][into], predChroma_[c] + f * cw, 2 * cw,
                                ref[1 + c] + sel * pc.Stride[1], 2 * pc.Stride[1], pc.PlaneWidth[1],
                                pc.PlaneHeight[1] / 2, mc.CX, mc.CY / 2, cw, ch / 2, v.X / sx, v.Y / sy);
            }
        }
        into = true;
    }
}

// Transforms the source blocks at the offsets for the macroblock's DCT type and fits the quantiser
// to the coefficients. It then quantises (with the trellis, reselects the AC levels), classifies
// each block, and clamps the DC and, if FitQuantiser asked, the AC levels.
void TMPEGVideoSyntaxWriter::CodeIntra(const TPictureContext& pc, TMacroblockCoding& mc) {
    const TMPEGVideoStreamState& s = state_;
    const TQuantizerTables& q = *s.Quant;
    const int n = s.BlockCount;
    const TTransformFunc fdct = s.Params.UseFloatDCT ? funcs_.ForwardDCTFloat : funcs_.ForwardDCTInt;
    for (int k = 0; k < n; ++k) {
        const int plane = s.Blocks[k].Plane;
        funcs_.LoadBlock(blocks_[k], pc.Source[plane] + mc.Origin[plane] + s.BlockOffset[mc.DCTType][k],
                         s.BlockStride[mc.DCTType][k]);
        fdct(blocks_[k]);
        blocks_[k][0] = int16_t(blocks_[k][0] - 1024); // DC relative to mid-grey
    }
    // The mode choice measures distortion against these unquantised coefficients.
    if (keepOriginal_) std::copy_n(blocks_[0], 64 * n, original_[0]);
    const int32_t bound = funcs_.MinQuantizerFloat
                              ? funcs_.MinQuantizerFloat(blocks_[0], q.IntraLimitRecip, n)
                              : funcs_.MinQuantizer(blocks_[0], q.IntraLimit, n);
    bool clampLevels = false;
    mc.Code = FitQuantiser(mc.Code, bound, clampLevels);
    // The largest DC level for intra_dc_precision: 127 at precision 0, 1023 at precision 3. The
    // clamp runs only after the block has been classified.
    const int32_t dcMax = (1 << (7 + s.DCPrecision)) - 1;
    const bool trellis = s.RDTools.Trellis;
    const TTrellisBlockCoding coding{s.MPEG2, true, s.Scan, s.ScanPosition, s.LevelLimit};
    const double lambda = TrellisLambda(s.Quant->Step[mc.Code]);
    mc.AnyAC = false;
    for (int k = 0; k < n; ++k) {
        int16_t* b = blocks_[k];
        // The trellis needs the coefficients as they were before quantisation, because
        // quantisation overwrites b in place.
        if (trellis) std::copy_n(b, 64, coefficients_);
        int32_t sum = funcs_.QuantizeFloat
                          ? funcs_.QuantizeFloat(b, q.IntraDivRecip[mc.Code], q.IntraRoundF[mc.Code])
                          : funcs_.QuantizeIntra(b, q.IntraDiv[mc.Code], q.IntraRound[mc.Code]);
        // The trellis replaces the AC levels; the DC stays as quantised.
        if (trellis) sum = TrellisQuantize(coding, coefficients_, b, q.IntraMul[mc.Code], lambda);
        mc.Kind[k] = sum == std::abs(b[0]) ? BlockFirstOnly : BlockGeneral;
        mc.AnyAC |= mc.Kind[k] == BlockGeneral;
        b[0] = int16_t(std::clamp<int32_t>(b[0], -dcMax - 1, dcMax));
        if (clampLevels)
            for (int j = 1; j < 64; ++j)
                b[j] = int16_t(std::clamp<int32_t>(b[j], -s.LevelLimit, s.LevelLimit));
    }
    // An intra macroblock sends every block, so it has no coded_block_pattern.
    mc.Pattern = 0;
}

// Builds the prediction, transforms source minus prediction, fits the quantiser to that residual
// and quantises. Only blocks left with a nonzero level get a Kind other than empty and a Pattern
// bit.
void TMPEGVideoSyntaxWriter::CodeInter(const TPictureContext& pc, TMacroblockCoding& mc) {
    const TMPEGVideoStreamState& s = state_;
    const TQuantizerTables& q = *s.Quant;
    const int n = s.BlockCount;
    // The prediction is built even when there is no residual, because Reconstruct copies it into
    // the reconstruction.
    BuildPrediction(pc, mc);
    mc.Pattern = 0;
    std::fill_n(mc.Kind, n, BlockEmpty);
    // With no residual and no distortion to measure, every block stays empty and Pattern stays 0.
    if (mc.NoResidual && !keepOriginal_) return;

    const TTransformFunc fdct = s.Params.UseFloatDCT ? funcs_.ForwardDCTFloat : funcs_.ForwardDCTInt;
    const uint8_t* pred[3] = {predLuma_, predChroma_[0], predChroma_[1]};
    for (int k = 0; k < n; ++k) {
        const int plane = s.Blocks[k].Plane;
        funcs_.DiffBlock(blocks_[k], pc.Source[plane] + mc.Origin[plane] + s.BlockOffset[mc.DCTType][k],
                         s.BlockStride[mc.DCTType][k], pred[plane] + s.PredOffset[mc.DCTType][k],
                         s.PredStride[mc.DCTType][k]);
        fdct(blocks_[k]);
    }
    // A NoResidual macroblock is transformed only so that CodedDistortion can charge the full
    // residual energy, since every block counts as empty.
    if (keepOriginal_) {
        std::copy_n(blocks_[0], 64 * n, original_[0]);
        if (mc.NoResidual) return;
    }
    const int32_t bound = funcs_.MinQuantizerFloat
                              ? funcs_.MinQuantizerFloat(blocks_[0], q.NonIntraLimitRecip, n)
                              : funcs_.MinQuantizer(blocks_[0], q.NonIntraLimit, n);
    bool clampLevels = false;
    mc.Code = FitQuantiser(mc.Code, bound, clampLevels);
    const bool trellis = s.RDTools.Trellis;
    const TTrellisBlockCoding coding{s.MPEG2, false, s.Scan, s.ScanPosition, s.LevelLimit};
    const double lambda = TrellisLambda(s.Quant->Step[mc.Code]);
    for (int k = 0; k < n; ++k) {
        int16_t* b = blocks_[k];
        if (trellis) std::copy_n(b, 64, coefficients_);
        // With the trellis, the rounding starts from a per-code nearest table; plain quantisation
        // uses one rounding table shared by all codes.
        const int32_t* round = trellis ? q.NonIntraRoundNearest[mc.Code] : q.NonIntraRound;
        const float* roundF = trellis ? q.NonIntraRoundNearestF[mc.Code] : q.NonIntraRoundF;
        int32_t sum = funcs_.QuantizeFloat ? funcs_.QuantizeFloat(b, q.NonIntraDivRecip[mc.Code], roundF)
                                           : funcs_.QuantizeNonIntra(b, q.NonIntraDiv[mc.Code], round);
        // A block quantised to all zeros is not passed to the trellis and stays empty.
        if (trellis && sum) sum = TrellisQuantize(coding, coefficients_, b, q.NonIntraMul[mc.Code], lambda);
        if (sum == 0) continue;
        mc.Kind[k] = sum == std::abs(b[0]) ? BlockFirstOnly : BlockGeneral;
        // For example, with 6 blocks, block 2 sets bit 3 (0x08).
        mc.Pattern |= uint16_t(1u << (n - 1 - k));
        if (clampLevels)
            for (int j = 0; j < 64; ++j)
                b[j] = int16_t(std::clamp<int32_t>(b[j], -s.LevelLimit, s.LevelLimit));
    }
}

// Writes the vectors of one direction as differences to the slice's predictors and then updates
// those predictors. The predictors are cleared at slice starts and after macroblocks without
// motion.
void TMPEGVideoSyntaxWriter::WriteMotionVectors(const TPictureContext& pc, const TMacroblockCoding& mc,
                                                int d) {
    TLargeBitStreamWriter& w = *writer_;
    // One component: the difference to its predictor, wrapped into the f_code
    // range, as motion_code and motion_residual.
    auto put = [&](int32_t value, int32_t prediction, int32_t fcode) {
        // With f_code 2, r is 1, f is 2 and the range is -32..31. A delta of -5 gives magnitude 6,
        // motion_code -3 and residual 0; a decoder restores -((3-1)*2 + 0 + 1) = -5.
        const int r = fcode - 1;
        const int32_t f = 1 << r;
        if (value < -16 * f || value > 16 * f - 1)
            throw std::logic_error("motion vector outside the range of its f_code");
        int32_t delta = value - prediction;
        // The difference wraps modulo 32f. With f_code 1, a value of 10 against a predictor of -10
        // gives a difference of 20, which is sent as -12.
        if (delta < -16 * f)
            delta += 32 * f;
        else if (delta > 16 * f - 1)
            delta -= 32 * f;
        if (delta == 0) {
            w.PutBits(MotionCodeVLC[16].Code, MotionCodeVLC[16].Length);
            return;
        }
        const int32_t magnitude = std::abs(delta) + f - 1;
        const int32_t code = magnitude >> r;
        const TVLC v = MotionCodeVLC[16 + (delta < 0 ? -code : code)];
        w.PutBits((v.Code << r) | uint32_t(magnitude & (f - 1)), v.Length + r);
    };
    auto& pmv = motionPredictor_;
    if (mc.MotionType == MPEGVideoMotionType_Frame) {
        const TMPEGVideoMotionVector v = mc.Vector[d][0];
        put(v.X, pmv[0][d][0], pc.FCode[d][0]);
        put(v.Y, pmv[0][d][1], pc.FCode[d][1]);
        // After a frame vector, both predictor rows take its value, so a following field
        // macroblock predicts each of its fields from it.
        pmv[0][d][0] = pmv[1][d][0] = v.X;
        pmv[0][d][1] = pmv[1][d][1] = v.Y;
        return;
    }
    // Field vectors: the vertical predictor is kept in frame units.
    for (int f = 0; f < 2; ++f) {
        const TMPEGVideoMotionVector v = mc.Vector[d][f];
        w.PutBits(mc.FieldSelect[d][f] & 1, 1);
        put(v.X, pmv[f][d][0], pc.FCode[d][0]);
        // For example, a stored predictor of 6 predicts a field vertical of 3, and a field vector
        // Y of 3 is stored back as 6.
        put(v.Y, pmv[f][d][1] >> 1, pc.FCode[d][1]);
        pmv[f][d][0] = v.X;
        pmv[f][d][1] = v.Y * 2;
    }
}

// For intra blocks, writes each block's DC as a differential to its plane's predictor, then the AC
// levels. MPEG-2 uses table one, matching the intra_vlc_format the picture extension sets; MPEG-1
// uses table zero. For non-intra blocks, writes only blocks whose Kind is not empty, which are the
// ones set in Pattern.
void TMPEGVideoSyntaxWriter::WriteBlocks(const TMacroblockCoding& mc) {
    TLargeBitStreamWriter& w = *writer_;
    const TMPEGVideoStreamState& s = state_;
    const int n = s.BlockCount;
    if (mc.Intra) {
        const TDCTCoefficientLookup& table = s.MPEG2 ? DCTCoefficientLookupOne : DCTCoefficientLookupZero;
        const TVLC eob = s.MPEG2 ? DCTEndOfBlockOneVLC : DCTEndOfBlockZeroVLC;
        for (int k = 0; k < n; ++k) {
            const int16_t* b = blocks_[k];
            const int plane = s.Blocks[k].Plane;
            // Cb and Cr keep predictors of their own; plane 0 selects the luma size table.
            PutDCDifferential(w, b[0] - dcPredictor_[plane], plane == 0);
            dcPredictor_[plane] = b[0];
            if (s.MPEG2)
                PutIntraAC<true>(w, b, s.Scan, s.ScanPosition, table, eob);
            else
                PutIntraAC<false>(w, b, s.Scan, s.ScanPosition, table, eob);
        }
        return;
    }
    for (int k = 0; k < n; ++k) {
        if (mc.Kind[k] == BlockEmpty) continue;
        if (s.MPEG2)
            PutNonIntraBlock<true>(w, blocks_[k], s.Scan, s.ScanPosition);
        else
            PutNonIntraBlock<false>(w, blocks_[k], s.Scan, s.ScanPosition);
    }
}

// Writes everything after macroblock_address_increment, which the caller has already written.
// Throws logic_error when the type table has no code for these flags in this picture type.
void TMPEGVideoSyntaxWriter::WriteMacroblock(const TPictureContext& pc, TMacroblockCoding& mc) {
    TLargeBitStreamWriter& w = *writer_;
    const TMPEGVideoStreamState& s = state_;
    const uint8_t flags = mc.Flags;

    const TVLC type = MacroblockTypeVLC[pc.Type + 1][flags];
    if (type.Length == 0) throw std::logic_error("macroblock type not available in this picture type");
    w.PutBits(type.Code, type.Length);
    if (s.Interlaced) {
        // frame_motion_type and dct_type are present only in an interlaced sequence, where the
        // picture extension sets frame_pred_frame_dct to 0.
        if (flags & DirectionFlags) w.PutBits(mc.MotionType, 2);
        if (flags & (MacroblockFlag_Intra | MacroblockFlag_Pattern)) w.PutBits(mc.DCTType, 1);
    }
    // EncodePictureData advances its lastCode only when this flag was written.
    if (flags & MacroblockFlag_Quant) w.PutBits(uint32_t(mc.Code), 5);
    if (flags & MacroblockFlag_Forward) WriteMotionVectors(pc, mc, MPEGVideoDirection_Forward);
    if (flags & MacroblockFlag_Backward) WriteMotionVectors(pc, mc, MPEGVideoDirection_Backward);
    if (flags & MacroblockFlag_Pattern) {
        // Table B.9 for the first six blocks, the others one bit each.
        const int extra = s.BlockCount - 6;
        // With 8 blocks, extra is 2; with 12 blocks it is 6. The top six pattern bits pick the VLC
        // and the remaining bits follow as they are.
        const TVLC v = CodedBlockPatternVLC[mc.Pattern >> extra];
        w.PutBits(v.Code, v.Length);
        if (extra) w.PutBits(mc.Pattern & ((1u << extra) - 1), extra);
    }
    WriteBlocks(mc);
}

// Decodes the macroblock into pc.Reconstruction from the same levels that were written.
// Dequantisation and the inverse transform work in place on blocks_, so this must come after
// WriteMacroblock and after any distortion measurement.
void TMPEGVideoSyntaxWriter::Reconstruct(const TPictureContext& pc, TMacroblockCoding& mc) {
    const TMPEGVideoStreamState& s = state_;
    const TQuantizerTables& q = *s.Quant;
    const int n = s.BlockCount;
    uint8_t* const* rec = pc.Reconstruction;
    const int dct = mc.DCTType;
    auto target = [&](int k) {
        return rec[s.Blocks[k].Plane] + mc.Origin[s.Blocks[k].Plane] + s.BlockOffset[dct][k];
    };

    if (mc.Intra) {
        for (int k = 0; k < n; ++k) {
            int16_t* b = blocks_[k];
            // Scaling by DCMultiplier turns the DC level into the DC coefficient relative to
            // mid-grey.
            const int32_t dc = b[0] * s.DCMultiplier;
            if (mc.Kind[k] == BlockFirstOnly) {
                // A DC-only block decodes to one flat value: 1024 is added back for mid-grey, and
                // the result is clamped to the sample range.
                const int32_t value = std::clamp(funcs_.InverseDCTDC(dc + 1024), 0, 255);
                funcs_.FillBlock(target(k), s.BlockStride[dct][k], value);
                continue;
            }
            b[0] = int16_t(dc);
            if (s.MPEG2) {
                if (funcs_.DequantIntra2Float)
                    funcs_.DequantIntra2Float(b, q.IntraMulF[mc.Code]);
                else
                    funcs_.DequantIntra2(b, q.IntraMul[mc.Code]);
            } else {
                if (funcs_.DequantIntra1Float)
                    funcs_.DequantIntra1Float(b, q.IntraMulF[mc.Code]);
                else
                    funcs_.DequantIntra1(b, q.IntraMul[mc.Code]);
            }
            // Mid-grey is restored after dequantisation, so the inverse transform yields samples
            // rather than offsets.
            b[0] = int16_t(b[0] + 1024);
            funcs_.InverseDCT(b);
            funcs_.StoreBlock(target(k), s.BlockStride[dct][k], b);
        }
        return;
    }

    // The prediction first, then the residual on top.
    funcs_.Copy16(rec[0] + mc.Origin[0], pc.Stride[0], predLuma_, 16, 16);
    for (int c = 0; c < 2; ++c)
        pc.CopyChroma(rec[1 + c] + mc.Origin[1 + c], pc.Stride[1], predChroma_[c], s.MBChromaWidth,
                      s.MBChromaHeight);
    for (int k = 0; k < n; ++k) {
        int16_t* b = blocks_[k];
        if (mc.Kind[k] == BlockEmpty) continue;
        if (mc.Kind[k] == BlockFirstOnly) {
            // Only the coefficient at position 0 is dequantised. Its inverse transform is one
            // offset, clamped to plus or minus 255 and added to every sample of the block.
            const int32_t mul = q.NonIntraMul[mc.Code][0];
            const int32_t value = s.MPEG2 ? funcs_.DequantCoef2(b[0], mul) : funcs_.DequantCoef1(b[0], mul);
            const int32_t offset = std::clamp(funcs_.InverseDCTDC(value), -255, 255);
            funcs_.AddConstBlock(target(k), s.BlockStride[dct][k], offset);
            continue;
        }
        if (s.MPEG2) {
            if (funcs_.DequantNonIntra2Float)
                funcs_.DequantNonIntra2Float(b, q.NonIntraMulF[mc.Code]);
            else
                funcs_.DequantNonIntra2(b, q.NonIntraMul[mc.Code]);
        } else {
            if (funcs_.DequantNonIntra1Float)
                funcs_.DequantNonIntra1Float(b, q.NonIntraMulF[mc.Code]);
            else
                funcs_.DequantNonIntra1(b, q.NonIntraMul[mc.Code]);
        }
        funcs_.InverseDCT(b);
        funcs_.AddBlock(target(k), s.BlockStride[dct][k], b);
    }
}

// Sums the squared error in the coefficient domain between original_ and the dequantised levels,
// using the integer dequantisers. An empty inter block costs its whole residual energy, since
// nothing is sent for it. For intra blocks, both DCs are relative to mid-grey.
int64_t TMPEGVideoSyntaxWriter::CodedDistortion(const TMacroblockCoding& mc) const {
    const TMPEGVideoStreamState& s = state_;
    const TQuantizerTables& q = *s.Quant;
    int64_t total = 0;
    for (int k = 0; k < s.BlockCount; ++k) {
        const int16_t* o = original_[k];
        if (!mc.Intra && mc.Kind[k] == BlockEmpty) {
            for (int j = 0; j < 64; ++j) total += int32_t(o[j]) * o[j];
            continue;
        }
        alignas(32) int16_t r[64];
        std::copy_n(blocks_[k], 64, r);
        if (mc.Intra) {
            r[0] = int16_t(r[0] * s.DCMultiplier);
            (s.MPEG2 ? funcs_.DequantIntra2 : funcs_.DequantIntra1)(r, q.IntraMul[mc.Code]);
        } else {
            (s.MPEG2 ? funcs_.DequantNonIntra2 : funcs_.DequantNonIntra1)(r, q.NonIntraMul[mc.Code]);
        }
        for (int j = 0; j < 64; ++j) {
            const int32_t e = int32_t(o[j]) - r[j];
            total += e * e;
        }
    }
    return total;
}

// Saves the DC and motion predictors, clears them at a slice start as the real slice header would,
// and writes the macroblock into a local counting writer. It then restores writer_ and the
// predictors, so the real write starts from the same state.
int64_t TMPEGVideoSyntaxWriter::CountMacroblockBits(const TPictureContext& pc, TMacroblockCoding& mc,
                                                    bool sliceStart) {
    int32_t dc[3], mv[8];
    std::copy_n(dcPredictor_, 3, dc);
    std::copy_n(&motionPredictor_[0][0][0], 8, mv);
    if (sliceStart) {
        std::fill_n(dcPredictor_, 3, 0);
        std::fill_n(&motionPredictor_[0][0][0], 8, 0);
    }
    // A fresh writer, so its BitCount is only this macroblock's bits.
    TLargeBitStreamWriter counter;
    TLargeBitStreamWriter* const saved = writer_;
    writer_ = &counter;
    WriteMacroblock(pc, mc);
    writer_ = saved;
    std::copy_n(dc, 3, dcPredictor_);
    std::copy_n(mv, 8, &motionPredictor_[0][0][0]);
    return counter.BitCount();
}

// Repeats PredictArea's bound test for frame vectors and also checks the f_code range. Candidates
// that would throw, or that could not be written, are dropped before they are coded.
bool TMPEGVideoSyntaxWriter::PredictionInside(const TPictureContext& pc, const TMacroblockCoding& mc) const {
    const TMPEGVideoStreamState& s = state_;
    if (mc.MotionType != MPEGVideoMotionType_Frame) return true; // field candidates come from the search
    const int sx = 1 << s.ChromaShiftX, sy = 1 << s.ChromaShiftY;
    for (int d = 0; d < 2; ++d) {
        if (!(mc.Directions & DirectionFlag(d))) continue;
        const TMPEGVideoMotionVector v = mc.Vector[d][0];
        // For example, f_code 1 allows -16..15 and f_code 3 allows -64..63, in half-pels.
        const int32_t range = 16 << (pc.FCode[d][0] - 1), rangeY = 16 << (pc.FCode[d][1] - 1);
        if (v.X < -range || v.X >= range || v.Y < -rangeY || v.Y >= rangeY) return false;
        auto inside = [](int32_t x, int32_t y, int32_t vx, int32_t vy, int32_t w, int32_t h, int32_t pw,
                         int32_t ph) {
            const int32_t px = x + (vx >> 1), py = y + (vy >> 1);
            return px >= 0 && py >= 0 && px + w + (vx & 1) <= pw && py + h + (vy & 1) <= ph;
        };
        if (!inside(mc.X, mc.Y, v.X, v.Y, 16, 16, pc.PlaneWidth[0], pc.PlaneHeight[0]) ||
            !inside(mc.CX, mc.CY, v.X / sx, v.Y / sy, s.MBChromaWidth, s.MBChromaHeight, pc.PlaneWidth[1],
                    pc.PlaneHeight[1]))
            return false;
    }
    return true;
}

// For each macroblock in raster order, this fetches the quantiser, prefetches the next
// macroblock's source, builds the coding record, and codes it directly or through the mode choice.
// It then opens a slice where one starts, skips or writes the macroblock, updates the predictors
// and the records, and finally reconstructs.
TMPEGVideoPictureResult TMPEGVideoSyntaxWriter::EncodePictureData(TMPEGVideoPicture& picture,
                                                                  const TMPEGVideoQuantiserFunc& quantiser) {
    CheckPicture(picture);
    TMPEGVideoStreamState& s = state_;
    TLargeBitStreamWriter& w = *writer_;
    // The result's Bits count slice headers and macroblocks only; the picture headers were written
    // before this call.
    const int64_t start = w.BitCount();

    TPictureContext pc;
    pc.Type = picture.Type;
    const TYUVImageFormat& f = s.PictureFormat;
    pc.Stride[0] = f.Width;
    pc.Stride[1] = pc.Stride[2] = f.ChromaWidth;
    pc.PlaneWidth[0] = f.Width;
    pc.PlaneHeight[0] = f.Height;
    pc.PlaneWidth[1] = pc.PlaneWidth[2] = f.ChromaWidth;
    pc.PlaneHeight[1] = pc.PlaneHeight[2] = f.ChromaHeight;
    auto planes = [](const TMPEGVideoEncoder_YUVImage& image, auto* out) {
        out[0] = image.Y();
        out[1] = image.Cb();
        out[2] = image.Cr();
    };
    planes(picture.Source, pc.Source);
    if (picture.Forward) planes(picture.Forward, pc.Reference[0]);
    if (picture.Backward) planes(picture.Backward, pc.Reference[1]);
    const bool reconstruct = static_cast<bool>(picture.Reconstruction);
    if (reconstruct) planes(picture.Reconstruction, pc.Reconstruction);
    for (int d = 0; d < 2; ++d) {
        if (s.MPEG2) {
            // Out-of-range f_codes are clamped here rather than rejected; WriteMotionVectors then
            // throws for a vector these codes cannot carry.
            for (int c = 0; c < 2; ++c) pc.FCode[d][c] = std::clamp<int32_t>(picture.FCode[d][c], 1, 9);
        } else {
            // MPEG-1 has one f_code per direction, the header's.
            const int32_t fc = std::clamp<int32_t>(std::max(picture.FCode[d][0], picture.FCode[d][1]), 1, 7);
            pc.FCode[d][0] = pc.FCode[d][1] = fc;
        }
    }
    // Chroma macroblocks 16 wide use the luma kernels; all others use the 8-wide ones.
    const bool wideChroma = s.MBChromaWidth == 16;
    const TMPEGEncoderFuncSet& k = funcs_;
    const TPredFunc luma[2][4] = {{k.Copy16, k.AvgV16, k.AvgH16, k.AvgHV16},
                                  {k.AvgInto16, k.AvgIntoV16, k.AvgIntoH16, k.AvgIntoHV16}};
    const TPredFunc chroma8[2][4] = {{k.Copy8, k.AvgV8, k.AvgH8, k.AvgHV8},
                                     {k.AvgInto8, k.AvgIntoV8, k.AvgIntoH8, k.AvgIntoHV8}};
    for (int into = 0; into < 2; ++into)
        for (int phase = 0; phase < 4; ++phase) {
            pc.Predict[0][into][phase] = luma[into][phase];
            pc.Predict[1][into][phase] = wideChroma ? luma[into][phase] : chroma8[into][phase];
        }
    pc.CopyChroma = wideChroma ? k.Copy16 : k.Copy8;

    TMPEGVideoPictureResult result;
    const int32_t mbWidth = s.MBWidth;
    const int32_t count = s.MBWidth * s.MBHeight;
    const int32_t* step = s.Quant->Step;
    // The first slice header overwrites this before any macroblock is written.
    int32_t lastCode = 1;
    // The address of the last coded macroblock. Skipped macroblocks leave it alone, so the next
    // increment spans them.
    int32_t previousAddress = -1;
    // The macroblock before the current one, for skipping.
    bool previousInter = false;
    uint8_t previousDirections = 0;
    uint8_t previousMotionType = 0;
    TMPEGVideoMotionVector previousVector[2];

    // B pictures may leave out a macroblock that repeats its predecessor's
    // prediction exactly and has nothing to add.
    bool sliceFirst = false, sliceLast = false;
    // A macroblock qualifies only in a B picture, away from the slice's first and last macroblock,
    // with no coded block, and with the same directions and frame vectors as an inter predecessor
    // with frame motion.
    auto skippable = [&](const TMacroblockCoding& m) {
        return picture.Type == MPEGVideoPictureType_B && !sliceFirst && !sliceLast && !m.Intra &&
               m.Pattern == 0 && m.MotionType == MPEGVideoMotionType_Frame && previousInter &&
               previousMotionType == MPEGVideoMotionType_Frame && previousDirections == m.Directions &&
               (!(m.Directions & MacroblockFlag_Forward) || m.Vector[0][0] == previousVector[0]) &&
               (!(m.Directions & MacroblockFlag_Backward) || m.Vector[1][0] == previousVector[1]);
    };
    // `last` is the code in force. A quantiser flag is written only when a sent level depends on a
    // different code.
    auto flagsOf = [&](const TMacroblockCoding& m, int32_t last) {
        uint8_t flags;
        if (m.Intra) {
            flags = MacroblockFlag_Intra;
            if (m.AnyAC && m.Code != last) flags |= MacroblockFlag_Quant;
        } else {
            uint8_t directions = m.Directions;
            // P pictures code a zero frame vector with a residual as "no
            // motion compensation".
            if (picture.Type == MPEGVideoPictureType_P && m.Pattern &&
                m.MotionType == MPEGVideoMotionType_Frame && m.Vector[0][0] == TMPEGVideoMotionVector{})
                directions = 0;
            flags = directions;
            if (m.Pattern) {
                flags |= MacroblockFlag_Pattern;
                if (m.Code != last) flags |= MacroblockFlag_Quant;
            }
        }
        return flags;
    };

    // The choice among the macroblock's candidate predictions by what they
    // really cost: distortion + lambda * bits, each candidate coded in full.
    const bool modeChoice = s.RDTools.ModeDecision && picture.Type != MPEGVideoPictureType_I;
    // With this set, CodeIntra and CodeInter keep the unquantised coefficients for
    // CodedDistortion.
    keepOriginal_ = modeChoice;
    auto ChooseMode = [&](TMacroblockCoding& decided, const TMPEGVideoMacroblock& mb, bool sliceStart) {
        // At most seven are added: the decision, intra, each searched direction, both directions,
        // zero forward, and a repeat of the predecessor.
        TMacroblockCoding candidates[8];
        int n = 0;
        auto same = [](const TMacroblockCoding& a, const TMacroblockCoding& b) {
            if (a.Intra != b.Intra) return false;
            if (a.Intra) return true;
            if (a.Directions != b.Directions || a.MotionType != b.MotionType || a.NoResidual != b.NoResidual)
                return false;
            for (int d = 0; d < 2; ++d)
                if ((a.Directions & DirectionFlag(d)) &&
                    (a.Vector[d][0] != b.Vector[d][0] ||
                     (a.MotionType == MPEGVideoMotionType_Field &&
                      (a.Vector[d][1] != b.Vector[d][1] || a.FieldSelect[d][0] != b.FieldSelect[d][0] ||
                       a.FieldSelect[d][1] != b.FieldSelect[d][1]))))
                    return false;
            return true;
        };
        auto add = [&](const TMacroblockCoding& m) {
            // Frame candidates that leave the reference or the f_code range are dropped. A
            // duplicate is kept once, in the order added, and the strict comparison below lets the
            // earlier one win a tie.
            if (!m.Intra && !PredictionInside(pc, m)) return;
            for (int i = 0; i < n; ++i)
                if (same(candidates[i], m)) return;
            candidates[n++] = m;
        };
        add(decided);
        TMacroblockCoding intra = decided;
        intra.Intra = true;
        intra.Directions = 0;
        intra.NoResidual = false;
        add(intra);
        auto inter = [&](uint8_t directions) {
            TMacroblockCoding m = decided;
            m.Intra = false;
            m.NoResidual = false;
            m.Directions = directions;
            m.MotionType = MPEGVideoMotionType_Frame;
            return m;
        };
        const uint8_t usable =
            picture.Type == MPEGVideoPictureType_P ? uint8_t(MacroblockFlag_Forward) : DirectionFlags;
        const uint8_t searched = mb.SearchedDirections & usable;
        for (int d = 0; d < 2; ++d)
            if (searched & DirectionFlag(d)) {
                TMacroblockCoding m = inter(DirectionFlag(d));
                m.Vector[d][0] = mb.SearchVector[d];
                add(m);
            }
        if (searched == DirectionFlags) {
            TMacroblockCoding m = inter(DirectionFlags);
            m.Vector[0][0] = mb.SearchVector[0];
            m.Vector[1][0] = mb.SearchVector[1];
            add(m);
        }
        {
            TMacroblockCoding m = inter(MacroblockFlag_Forward);
            m.Vector[0][0] = {};
            add(m);
        }
        // A B-picture macroblock may repeat its predecessor's prediction and
        // be skipped for no bits at all.
        if (picture.Type == MPEGVideoPictureType_B && previousInter && !sliceStart &&
            previousMotionType == MPEGVideoMotionType_Frame) {
            TMacroblockCoding m = inter(previousDirections);
            m.Vector[0][0] = previousVector[0];
            m.Vector[1][0] = previousVector[1];
            m.NoResidual = true;
            add(m);
        }

        // Lambda comes from the entering code's step, even though each candidate's coding may
        // raise its own code.
        const double lambda = TrellisLambda(step[decided.Code]);
        double bestCost = 0;
        int best = -1;
        for (int i = 0; i < n; ++i) {
            TMacroblockCoding& m = candidates[i];
            // Each candidate overwrites blocks_ and the prediction buffers.
            m.Intra ? CodeIntra(pc, m) : CodeInter(pc, m);
            int64_t bits = 0;
            // A candidate that would be skipped costs no bits, only the distortion of its bare
            // prediction.
            if (!skippable(m)) {
                // At a slice start the slice header will carry this macroblock's code, so no
                // quantiser change is counted.
                m.Flags = flagsOf(m, sliceStart ? m.Code : lastCode);
                bits = CountMacroblockBits(pc, m, sliceStart);
            }
            const double cost = double(CodedDistortion(m)) + lambda * double(bits);
            if (best < 0 || cost < bestCost) {
                bestCost = cost;
                best = i;
                // Saved only when a later candidate will overwrite blocks_; the last candidate's
                // levels are already in place.
                if (i + 1 < n) std::copy_n(blocks_[0], 64 * s.BlockCount, bestBlocks_[0]);
            }
        }
        decided = candidates[best];
        // The winner's levels (and, for the prediction, its vectors) go on.
        if (best + 1 < n) {
            std::copy_n(bestBlocks_[0], 64 * s.BlockCount, blocks_[0]);
            // The buffers now hold the last candidate's prediction, and Reconstruct needs the
            // winner's.
            if (!decided.Intra) BuildPrediction(pc, decided);
        }
    };

    for (int32_t index = 0; index < count; ++index) {
        const int32_t row = index / mbWidth, col = index % mbWidth;
        TMPEGVideoMacroblock& mb = picture.Macroblocks[index];
        // MPEG-2 opens a slice on every row; MPEG-1 codes the whole picture as one slice.
        sliceFirst = s.MPEG2 ? col == 0 : index == 0;
        sliceLast = s.MPEG2 ? col == mbWidth - 1 : index == count - 1;

        int32_t code = mb.QuantiserScaleCode;
        if (quantiser) {
            // The SIMD state is closed before control passes to the callback.
            funcs_.EndSimd();
            // The second argument counts the slice headers and macroblocks written so far in this
            // picture.
            code = quantiser(index, w.BitCount() - start);
        }

        if (index + 1 < count) {
            const int32_t nx = (index + 1) % mbWidth * 16, ny = (index + 1) / mbWidth * 16;
            const int32_t ncx = nx >> s.ChromaShiftX, ncy = ny >> s.ChromaShiftY;
            PrefetchRows(pc.Source[0] + ptrdiff_t(ny) * pc.Stride[0] + nx, pc.Stride[0], 16);
            for (int c = 1; c < 3; ++c)
                PrefetchRows(pc.Source[c] + ptrdiff_t(ncy) * pc.Stride[1] + ncx, pc.Stride[1],
                             s.MBChromaHeight);
        }

        TMacroblockCoding mc;
        mc.Index = index;
        mc.X = col * 16;
        mc.Y = row * 16;
        mc.CX = mc.X >> s.ChromaShiftX;
        mc.CY = mc.Y >> s.ChromaShiftY;
        mc.Origin[0] = ptrdiff_t(mc.Y) * pc.Stride[0] + mc.X;
        mc.Origin[1] = mc.Origin[2] = ptrdiff_t(mc.CY) * pc.Stride[1] + mc.CX;
        mc.Code = std::clamp<int32_t>(code, 1, QuantizerScaleCodeCount);
        mc.Intra = picture.Type == MPEGVideoPictureType_I || (mb.Mode & MacroblockFlag_Intra);
        mc.DCTType = s.Interlaced ? (mb.DCTType & 1) : MPEGVideoDCTType_Frame;
        if (!mc.Intra) {
            mc.Directions = mb.Mode & DirectionFlags;
            if (picture.Type == MPEGVideoPictureType_P) mc.Directions &= MacroblockFlag_Forward;
            mc.MotionType = s.Interlaced && mb.MotionType == MPEGVideoMotionType_Field
                                ? MPEGVideoMotionType_Field
                                : MPEGVideoMotionType_Frame;
            if (mc.Directions == 0) {
                // Nothing to predict from was named: the co-located forward block.
                mc.Directions = MacroblockFlag_Forward;
                mc.MotionType = MPEGVideoMotionType_Frame;
            } else {
                std::copy(&mb.Vector[0][0], &mb.Vector[0][0] + 4, &mc.Vector[0][0]);
                std::copy(&mb.FieldSelect[0][0], &mb.FieldSelect[0][0] + 4, &mc.FieldSelect[0][0]);
            }
            mc.NoResidual = mb.NoResidual;
        }
        // A decision with NoResidual bypasses the mode choice and is coded as given.
        if (modeChoice && !mb.NoResidual)
            ChooseMode(mc, mb, sliceFirst);
        else if (mc.Intra)
            CodeIntra(pc, mc);
        else
            CodeInter(pc, mc);

        // The header is written after coding because FitQuantiser may have raised the code. The
        // slice's first macroblock then needs no quantiser change.
        if (sliceFirst) {
            WriteSliceHeader(s.MPEG2 ? row : 0, mc.Code);
            lastCode = mc.Code;
            // For example, row 2 of a picture 45 macroblocks wide gives 89, so macroblock 90 gets
            // increment 1.
            previousAddress = (s.MPEG2 ? row * mbWidth : 0) - 1;
            std::fill_n(dcPredictor_, 3, 0);
            std::fill_n(&motionPredictor_[0][0][0], 8, 0);
            previousInter = false;
        }

        const bool skip = skippable(mc);
        if (skip) {
            // A skipped macroblock resets the DC predictors. Its motion predictors stay, since the
            // next macroblock continues from the repeated vectors.
            std::fill_n(dcPredictor_, 3, 0);
            mb.Skipped = true;
            mb.CodedFlags = 0;
            mb.CodedBlockPattern = 0;
            mb.QuantiserScaleCode = uint8_t(lastCode);
            ++result.SkippedMacroblocks;
        } else {
            const uint8_t flags = flagsOf(mc, lastCode);
            mc.Flags = flags;

            // For example, an increment of 70 is sent as two escapes (70, then 37, then 4)
            // followed by the code for 4.
            for (int32_t increment = index - previousAddress; increment > 0;) {
                if (increment > 33) {
                    w.PutBits(MacroblockEscapeVLC.Code, MacroblockEscapeVLC.Length);
                    increment -= 33;
                    continue;
                }
                const TVLC v = MacroblockAddressIncrementVLC[increment];
                w.PutBits(v.Code, v.Length);
                break;
            }
            WriteMacroblock(pc, mc);
            previousAddress = index;

            if (flags & MacroblockFlag_Quant) lastCode = mc.Code;
            // Any non-intra macroblock resets the DC predictors; one without vectors (intra, or P
            // without motion compensation) resets the motion predictors.
            if (!(flags & MacroblockFlag_Intra)) std::fill_n(dcPredictor_, 3, 0);
            if (!(flags & DirectionFlags)) std::fill_n(&motionPredictor_[0][0][0], 8, 0);
            mb.Skipped = false;
            mb.CodedFlags = flags;
            mb.CodedBlockPattern = mc.Pattern;
            mb.QuantiserScaleCode = uint8_t(lastCode);
            if (mc.Intra) ++result.IntraMacroblocks;
        }
        // Both sums use the code in force, so skipped macroblocks and macroblocks without a
        // quantiser change count the current code.
        result.QuantiserScaleCodeSum += lastCode;
        result.QuantiserStepSum += step[lastCode];

        // This is read by skippable and by the next macroblock's repeat candidate; a slice start
        // clears previousInter.
        previousInter = !mc.Intra;
        previousDirections = mc.Directions;
        previousMotionType = mc.MotionType;
        previousVector[0] = mc.Vector[0][0];
        previousVector[1] = mc.Vector[1][0];

        // Comes last because Reconstruct dequantises blocks_ in place.
        if (reconstruct) Reconstruct(pc, mc);
    }
    funcs_.EndSimd();

    result.Bits = w.BitCount() - start;
    ++s.PictureCount;
    // With repeat_first_field the frame shows three fields, which is 1.5 frame periods.
    s.DisplayTime += (picture.RepeatFirstField ? 1.5L : 1.0L) / s.Values.CodedFrameRate;
    return result;
}

} // namespace larkeen
