// The program the per-frame filter engine runs over a frame: colour-correction
// and image-processing steps in order. Entries are expanded as they are added
// (identities left out); compiling cuts the program into steps, each maximal
// run of colour entries becoming one decoded run applied row by row, each
// image-processing entry a step of its own. Running evaluates the steps
// recursively, pulling the earlier steps' results for the previous and next
// frames from a small cache when a temporal step needs them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "filter/color/ColorEntry.h"
#include "filter/color/ColorRun.h"
#include "filter/color/ColorTables.h"
#include "filter/engine/FilterTypes.h"
#include "filter/noise/FilterRun.h"
#include "filter/reader/Bitmap24.h"
#include "filter/reader/ImageCache.h"

namespace larkeen {

class TColorCorrectionMachine;
// (machine, position, maximum); a dialog may abort by raising from it.
using TColorCorrectionMachine_ProgressEvent =
    std::function<void(TColorCorrectionMachine& machine, int32_t position, int32_t maximum)>;

// One compiled step: a colour run, or an image-processing method with its parameters.
struct TColorCorrectionMachine_CodeInfo {
    int32_t LastEntry = 0; // index of the step's last program entry
    std::unique_ptr<TColorRun> Run;
    uint8_t Method = 0;
    std::array<long double, 5> Params{};
};
using TColorCorrectionMachine_CodeInfoList = std::vector<TColorCorrectionMachine_CodeInfo>;

class TColorCorrectionMachine {
public:
    TColorCorrectionMachine();
    virtual ~TColorCorrectionMachine();
    TColorCorrectionMachine(const TColorCorrectionMachine&) = delete;
    TColorCorrectionMachine& operator=(const TColorCorrectionMachine&) = delete;

    // Preview tables (512 entries) instead of full ones; read at Compile.
    bool PreviewMode = false;

    // Empties the program (tables and the temporal cache stay).
    virtual void Clear();
    // Appends an entry, expanded; disabled, unusable and identity entries add nothing.
    virtual void AddStep(const TVideoFilter_ColorCorrectionEntry& entry);
    // Builds the steps and tables from the program.
    virtual void Compile();
    // True when Run would change anything.
    virtual bool HasProgram() const;
    // Runs the compiled steps over image in place; previous and next (frames
    // frameNumber - 1 and + 1) may be null and are not used when their size
    // differs from image's.
    virtual void Run(TDIB& image, const TColorCorrectionMachine_ProgressEvent& onProgress,
                     const TDIB* previous, bool interlaced, uint32_t frameNumber, const TDIB* next);

    // Forgets the earlier steps' results kept for neighbour frames. Run also
    // drops a kept result by itself when the frame it came from differs from
    // the frame now given for that number (another source or range).
    void ClearTemporalCache();

    // The entries handed to AddStep since the last Clear, as given.
    const TVideoFilter_ColorCorrectionList& Steps() const { return added_; }
    // The expanded program.
    const TVideoFilter_ColorCorrectionList& Program() const { return program_; }
    const TColorCorrectionMachine_CodeInfoList& CompiledSteps() const { return steps_; }
    size_t TableCount() const { return tables_.Count(); }
    // Compiles so far.
    int32_t CompileCount() const { return compileCount_; }

private:
    struct TRunState;
    struct TTemporalCache;
    bool Evaluate(TRunState& state, int32_t k, int64_t m, TDIB& target);
    bool EvaluateTemporal(TRunState& state, int32_t k, int64_t m, TDIB& target);
    TTemporalCache& CacheFor(int32_t k);

    TVideoFilter_ColorCorrectionList added_;
    TVideoFilter_ColorCorrectionList program_;
    bool compiled_ = false;
    TColorCorrectionMachine_CodeInfoList steps_;
    TColorCorrectionMachine_TableList tables_;
    std::vector<std::unique_ptr<TTemporalCache>> temporal_;
    int32_t compileCount_ = 0;
};

} // namespace larkeen
