// Whether a slice is whole: its macroblocks are walked through their
// variable-length codes (nothing is decoded into pictures) to the end of the
// slice. A file cut inside its last slice shows here: its data ends inside a
// macroblock, or before the picture's last macroblock.
#pragma once

#include <cstdint>

namespace larkeen {

// What a picture's slices need from the headers above them.
struct TMPEGSliceContext {
    bool MPEG2 = false;
    int32_t MacroblockWidth = 0; // macroblocks per row
    int32_t MacroblockRows = 0;  // rows of the picture (of one field for a field picture)
    int32_t ChromaFormat = 1;    // 1 4:2:0, 2 4:2:2, 3 4:4:4
    bool TallPicture = false;    // vertical size above 2800 (slices carry 3 more row bits)
    int32_t CodingType = 0;      // MPEGPicture_*
    // [forward, backward][horizontal, vertical]; MPEG-1 gives one code a direction.
    int32_t FCode[2][2] = {{1, 1}, {1, 1}};
    int32_t PictureStructure = 3; // 1 top field, 2 bottom field, 3 frame
    bool FramePredFrameDCT = true;
    bool ConcealmentMotionVectors = false;
    bool IntraVLCFormat = false;
};

// The address of the last macroblock of the slice at p (from its start code
// on, n bytes up to the next start code or the end of the data); -1 when the
// data ends inside a macroblock or breaks the syntax.
int32_t MPEGSliceLastMacroblock(const uint8_t* p, int32_t n, const TMPEGSliceContext& context);

} // namespace larkeen
