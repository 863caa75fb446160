// The MPEG-1 / MPEG-2 video syntax writer: sequence, GOP and picture headers
// with their extensions and user data, and the picture data (slices,
// macroblocks, blocks) from the macroblock decisions, with the reconstruction
// of the coded picture. The picture pipeline drives it picture by picture;
// the rate control supplies quantisers and stuffing through it.
#pragma once

#include <cstdint>
#include <functional>

#include "MPEGEncoder/dsp/FuncSet.h"
#include "MPEGEncoder/stream/BitStreamWriter.h"
#include "MPEGEncoder/video/SyntaxState.h"

namespace larkeen {

// The quantiser_scale_code (1..31) for macroblock `index` of the picture being
// coded; pictureBits is what the picture's data has taken so far.
using TMPEGVideoQuantiserFunc = std::function<int32_t(int32_t index, int64_t pictureBits)>;

struct TMPEGVideoPictureResult {
    int64_t Bits = 0; // slices and macroblocks, without the headers
    // Over all macroblocks, skipped ones included: the code in force and its step.
    int64_t QuantiserScaleCodeSum = 0;
    int64_t QuantiserStepSum = 0;
    int32_t IntraMacroblocks = 0;
    int32_t SkippedMacroblocks = 0;
};

class TMPEGVideoSyntaxWriter {
public:
    // params and values as CheckParams left and returned them. The function
    // set is copied; the bit writer is not owned.
    TMPEGVideoSyntaxWriter(const TMPEGVideoEncoderParams& params, const TMPEGVideoStreamValues& values,
                           const TMPEGEncoderFuncSet& funcs, TLargeBitStreamWriter* writer);
    ~TMPEGVideoSyntaxWriter();
    TMPEGVideoSyntaxWriter(const TMPEGVideoSyntaxWriter&) = delete;
    TMPEGVideoSyntaxWriter& operator=(const TMPEGVideoSyntaxWriter&) = delete;

    TMPEGVideoStreamState& State() { return state_; }
    const TMPEGVideoStreamState& State() const { return state_; }
    // The analysis pass swaps in a counting-only writer.
    TLargeBitStreamWriter* BitWriter() const { return writer_; }
    void SetBitWriter(TLargeBitStreamWriter* writer) { writer_ = writer; }

    // Sequence header, and for MPEG-2 the sequence and sequence display extensions.
    void WriteSequenceHeader();
    // Before the I picture that opens a GOP: at the first GOP the sequence
    // header and the user data, later a sequence header at the configured
    // interval; then the GOP header.
    void WriteGOPHeader(const TMPEGVideoPicture& picture);
    // Picture header, MPEG-2 picture coding extension, Super Video CD user data.
    void WritePictureHeader(const TMPEGVideoPicture& picture);
    // Slices, macroblocks and blocks; fills the writer's part of the
    // macroblock records and, when asked, the reconstruction. Without a
    // quantiser source each record's QuantiserScaleCode is used. Advances the
    // picture count and the display clock.
    TMPEGVideoPictureResult EncodePictureData(TMPEGVideoPicture& picture,
                                              const TMPEGVideoQuantiserFunc& quantiser = {});
    // A P or B picture that repeats the forward reference unchanged, for
    // coded rates below the nominal one: header and extension with all
    // f_codes 1, then per slice the first and last macroblock coded as
    // forward prediction with a zero vector and the others skipped. `slot`
    // counts display slots at the nominal rate. Advances the display clock
    // by one coded frame but not the picture count.
    void WriteRepeatPicture(uint8_t type, int64_t slot, uint16_t vbvDelay);
    // Byte-aligns, writes `bits` zero bits and aligns again.
    void WriteStuffing(int64_t bits);
    // sequence_end_code, then everything is flushed to the stream.
    void WriteSequenceEnd();

private:
    struct TPictureContext;
    struct TMacroblockCoding;

    void WriteUserData();
    void WriteSliceHeader(int32_t row, int32_t quantiserCode);
    void CheckPicture(const TMPEGVideoPicture& picture) const;
    int32_t FitQuantiser(int32_t code, int32_t bound, bool& clampLevels) const;
    void BuildPrediction(const TPictureContext& pc, const TMacroblockCoding& mc);
    void CodeIntra(const TPictureContext& pc, TMacroblockCoding& mc);
    void CodeInter(const TPictureContext& pc, TMacroblockCoding& mc);
    void WriteMacroblock(const TPictureContext& pc, TMacroblockCoding& mc);
    void WriteMotionVectors(const TPictureContext& pc, const TMacroblockCoding& mc, int direction);
    void WriteBlocks(const TMacroblockCoding& mc);
    void Reconstruct(const TPictureContext& pc, TMacroblockCoding& mc);
    // Squared error between the coded blocks' reconstruction and the
    // original coefficients (kept while keepOriginal_ is set).
    int64_t CodedDistortion(const TMacroblockCoding& mc) const;
    // Bits of the macroblock as WriteMacroblock would write it (the address
    // increment aside); predictors are left as they were.
    int64_t CountMacroblockBits(const TPictureContext& pc, TMacroblockCoding& mc, bool sliceStart);
    bool PredictionInside(const TPictureContext& pc, const TMacroblockCoding& mc) const;

    TMPEGVideoStreamState state_;
    TMPEGEncoderFuncSet funcs_;
    TLargeBitStreamWriter* writer_;

    // Per-slice predictors.
    int32_t dcPredictor_[3] = {};
    int32_t motionPredictor_[2][2][2] = {}; // [vector r][direction][component]

    alignas(32) int16_t blocks_[12][64];
    alignas(32) int16_t coefficients_[64];   // one block before the trellis chooses its levels
    bool keepOriginal_ = false;              // the mode choice measures distortion
    alignas(32) int16_t original_[12][64];   // the macroblock's coefficients before quantisation
    alignas(32) int16_t bestBlocks_[12][64]; // levels of the cheapest candidate so far
    alignas(32) uint8_t predLuma_[16 * 16];
    alignas(32) uint8_t predChroma_[2][16 * 16];
};

} // namespace larkeen
