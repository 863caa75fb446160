// The record of one macroblock that travels from the motion search and the
// macroblock decision through the rate control to the syntax writer. The
// decision fills the first group, the analysis the measures, and the writer
// reports what it actually coded in the last group.
#pragma once

#include <cstdint>

#include "MPEGEncoder/video/VLCTables.h"

namespace larkeen {

// frame_motion_type as coded in interlaced streams.
enum TMPEGVideoMotionType : uint8_t {
    MPEGVideoMotionType_Field = 1, // one vector per field and direction
    MPEGVideoMotionType_Frame = 2, // one vector per direction
};

// dct_type: how the luma (and the 4:2:2 / 4:4:4 chroma) rows form blocks.
enum TMPEGVideoDCTType : uint8_t {
    MPEGVideoDCTType_Frame = 0,
    MPEGVideoDCTType_Field = 1, // each block holds rows of one field
};

constexpr int MPEGVideoDirection_Forward = 0;
constexpr int MPEGVideoDirection_Backward = 1;

// In half-pels. Frame vectors count frame rows; field vectors count rows of
// the field (Y of a field vector is half of the frame displacement).
struct TMPEGVideoMotionVector {
    int16_t X = 0;
    int16_t Y = 0;
    friend bool operator==(const TMPEGVideoMotionVector&, const TMPEGVideoMotionVector&) = default;
};

struct TMPEGVideoMacroblock {
    // ---- The decision --------------------------------------------------------

    // MacroblockFlag_Intra, or MacroblockFlag_Forward and/or
    // MacroblockFlag_Backward. The pattern and quantiser flags are the
    // writer's business and are ignored here.
    uint8_t Mode = MacroblockFlag_Intra;
    // Frame or field prediction; progressive streams always predict frames.
    uint8_t MotionType = MPEGVideoMotionType_Frame;
    // Frame or field DCT; progressive streams always use frame DCT.
    uint8_t DCTType = MPEGVideoDCTType_Frame;
    // Code the prediction alone, whatever the residual (copy pictures).
    bool NoResidual = false;
    // [direction][0: the frame vector, or the top field's; 1: the bottom field's].
    TMPEGVideoMotionVector Vector[2][2];
    // Field vectors: the reference field each one reads, 0 top, 1 bottom.
    uint8_t FieldSelect[2][2] = {};
    // The frame vectors the search found, per direction whose bit
    // (MacroblockFlag_Forward / _Backward) is set in SearchedDirections:
    // the other predictions a mode choice at coding time may try.
    uint8_t SearchedDirections = 0;
    TMPEGVideoMotionVector SearchVector[2];
    // quantiser_scale_code 1..31 to code with when the writer is given no
    // quantiser source; afterwards the code in force for the macroblock.
    uint8_t QuantiserScaleCode = 8;

    // ---- Measures of the analysis, for the rate control -----------------------

    int32_t Cost = 0; // matching cost of the chosen prediction
    // Largest, smallest and mean (sum / 4) block variance, each + 1: of the
    // intra activity for intra macroblocks, of the residual otherwise.
    float ActivityMax = 0;
    float ActivityMin = 0;
    float ActivityMean = 0;
    // The same for the intra activity, whatever the decision.
    float IntraActivityMax = 0;
    float IntraActivityMin = 0;
    float IntraActivityMean = 0;
    int64_t ResidualTotal = 0; // inter macroblocks: sum of squared residuals
    bool Moving = false;       // a vector component beyond 2 half-pels
    float Weight = 0;          // share of the picture's bits
    float ActivityMultiplier = 1;

    // ---- What the writer coded -----------------------------------------------

    // macroblock_type flags as written (0 for a skipped macroblock).
    uint8_t CodedFlags = 0;
    bool Skipped = false;
    // Bit (blocks - 1 - i) set for every coded block i.
    uint16_t CodedBlockPattern = 0;
};

} // namespace larkeen
