// The program the per-frame filter engine runs over a frame: colour-correction
// and image-processing steps in order. This class keeps the program as it is
// handed over and counts its compiles; running it does not change the image
// yet (the compiled colour routines and the image-processing steps hook in
// here, behind the same operations).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "filter/engine/FilterTypes.h"
#include "filter/reader/Bitmap24.h"

namespace larkeen {

// One step: a colour correction in a colour space, or an image-processing
// filter (colour space VideoFilter_ColorCorrection_ColorSpace_Filter).
struct TVideoFilter_ColorCorrectionEntry {
    uint8_t Enabled = 1;
    uint8_t ColorSpace =
        VideoFilter_ColorCorrection_ColorSpace_RGB;                 // TVideoFilter_ColorCorrection_ColorSpace
    uint8_t Method = VideoFilter_ColorCorrection_Method_Brightness; // TVideoFilter_ColorCorrection_Method
    std::array<long double, 5> Params{};

    // Same values (NaNs equal to NaNs), so an unchanged list never looks changed.
    friend bool operator==(const TVideoFilter_ColorCorrectionEntry& a,
                           const TVideoFilter_ColorCorrectionEntry& b);
};
using TVideoFilter_ColorCorrectionList = std::vector<TVideoFilter_ColorCorrectionEntry>;

class TColorCorrectionMachine;
// (machine, position, maximum); a dialog may abort by raising from it.
using TColorCorrectionMachine_ProgressEvent =
    std::function<void(TColorCorrectionMachine& machine, int32_t position, int32_t maximum)>;

class TColorCorrectionMachine {
public:
    TColorCorrectionMachine() = default;
    virtual ~TColorCorrectionMachine() = default;
    TColorCorrectionMachine(const TColorCorrectionMachine&) = delete;
    TColorCorrectionMachine& operator=(const TColorCorrectionMachine&) = delete;

    bool PreviewMode = false;

    // Empties the program.
    virtual void Clear();
    // Appends a step to the program.
    virtual void AddStep(const TVideoFilter_ColorCorrectionEntry& entry);
    // Makes the program ready to run.
    virtual void Compile();
    // True when Run would change anything.
    virtual bool HasProgram() const;
    // Runs the program over image in place; previous and next may be null.
    virtual void Run(TDIB& image, const TColorCorrectionMachine_ProgressEvent& onProgress,
                     const TDIB* previous, bool interlaced, uint32_t frameNumber, const TDIB* next);

    // The steps added since the last Clear, in order.
    const TVideoFilter_ColorCorrectionList& Steps() const { return steps_; }
    // Compiles so far.
    int32_t CompileCount() const { return compileCount_; }

private:
    TVideoFilter_ColorCorrectionList steps_;
    int32_t compileCount_ = 0;
};

} // namespace larkeen
