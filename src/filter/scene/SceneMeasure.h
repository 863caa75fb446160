// Scene-change detection: a frame-difference measure over a 4 × 4 grid of
// blocks (a cut must show in every block) and a decision that compares it
// with a decaying level of the recent differences.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/deinterlace/FieldRowKernels.h"
#include "filter/reader/Bitmap24.h"

namespace larkeen {

// The smallest block value of image against neighbour (same size); sets
// blockArea to the pixels of a block. Pictures narrower or lower than 4
// pixels have no blocks: the measure and the area are 0.
int32_t SceneMeasure(const TDIB& image, const TDIB& neighbour, int32_t& blockArea,
                     const TFieldRowKernels& kernels = FieldRowKernels());

// The same measure on the luma planes (one byte a pixel) of two pictures of
// one size, weighted to the scale of the 24-bit measure: a grey change moves
// all three colour channels, and studio-range luma spans 219 steps for 255.
int32_t SceneMeasureLuma(const uint8_t* image, ptrdiff_t imagePitch, const uint8_t* neighbour,
                         ptrdiff_t neighbourPitch, int32_t width, int32_t height, bool fullRange,
                         int32_t& blockArea, const TFieldRowKernels& kernels = FieldRowKernels());

// The sensitivity the encoder's data reader decides with.
constexpr int32_t kEncodeSceneSensitivity = 100;

// The decision state of one sequence of frames.
class TSceneChangeState {
public:
    // Frame n with its measures to the previous (P) and next (N, −1 when not
    // measured) frame and the block area A; sensitivity 0..150 (clamped).
    bool Decide(int64_t n, int32_t toPrevious, int32_t toNext, int32_t blockArea, int32_t sensitivity);

    int64_t LastFrame() const { return lastFrame_; }
    int32_t Level() const { return level_; }

private:
    int64_t lastFrame_ = 0; // 0: none yet
    int32_t level_ = 0;
};

} // namespace larkeen
