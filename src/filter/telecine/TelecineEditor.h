// The inverse-telecine analysis of one source: per field position the
// flicker and motion measures and the editor marks (which positions become
// output pictures, with which deinterlace type). The automatic pattern
// search, the fixed 3:2 phase search, pattern strings and the timing check
// all work on these marks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filter/deinterlace/FieldReader.h"

namespace larkeen {

struct TTelecineMark {
    bool Output = false;
    uint8_t Type = 0; // TVideoFilter_DeinterlaceType
    bool Repeat = false;
    friend bool operator==(const TTelecineMark&, const TTelecineMark&) = default;
};

// Called with work done and work to do; false interrupts the run.
using TTelecineProgress = std::function<bool(int64_t done, int64_t total)>;

// One automatic method of the pattern search.
struct TPulldownInfo {
    const char* Name = "";
    int32_t OutputFrames = 4, InputFrames = 5; // the rate ratio
    int32_t PatternLength = 10;                // field positions
    std::vector<std::string> Patterns;
    std::vector<float> Weights;
    int32_t MinGap = 1, MaxGap = 3;
    float ChangePenalty = 1.1f;
    int32_t LookaheadBlocks = 2;
    bool Refine = true;
    int32_t Candidates() const { return static_cast<int32_t>(Patterns.size()) * PatternLength; }
};

enum TTelecineMethod : uint8_t {
    TelecineMethod_RemoveStripes, // "Automatic (remove horizontal stripes)"
    TelecineMethod_Motion,        // "Automatic (motion)"
    TelecineMethod_To30fps,       // "Automatic (convert to 30 fps)"
};
constexpr int kTelecineMethodCount = 3;
const TPulldownInfo& PulldownInfo(TTelecineMethod method);
// "Fixed-sequence 3:2 pulldown"
extern const char* const kFixedPulldownName;

class TTelecineEditor {
public:
    // A source of frameCount frames of width × height; its field positions
    // number 2 × frameCount − 1. Measures start unmeasured (−1), marks clear.
    TTelecineEditor(TFieldFrameFetch fetch, int64_t frameCount, int32_t width, int32_t height,
                    bool topFieldFirst);

    int32_t PositionCount() const { return static_cast<int32_t>(Marks.size()); }
    int64_t FrameCount() const { return frameCount_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool TopFieldFirst() const { return topFieldFirst_; }

    std::vector<int32_t> Flicker, Motion; // per position, −1 = not measured
    std::vector<TTelecineMark> Marks;
    int32_t FrameRate1 = 4, FrameRate2 = 5; // target ratio
    TTelecineProgress OnProgress;

    // Fills the missing measures of positions first .. first + count − 1,
    // reading each frame once. False when interrupted (what was measured stays).
    bool MeasurePositions(int32_t first, int32_t count);

    // The marks as a pattern string ("1" marked, "2" marked with repeat, "0" not).
    std::string MarkText() const;

private:
    TFieldFrameFetch fetch_;
    int64_t frameCount_;
    int32_t width_, height_;
    bool topFieldFirst_;
};

// The automatic search: measures, clears the marks, fits the method's
// patterns block by block with look-ahead, optionally refines, gives the
// positions that still comb the deinterlace type and sets the target ratio.
// False when interrupted (the marks set so far stay).
bool AutoTelecine(TTelecineEditor& editor, TTelecineMethod method, uint8_t deinterlaceType);
// The fixed 3:2 phase with the least flicker (mask 1, 0, 0, 1, 0).
bool FixedPulldown(TTelecineEditor& editor, uint8_t deinterlaceType);
// Applies a pattern string cyclically from `start` to the end: "0" clears the
// mark, "1" sets it, "2" sets it with repeat; a following letter sets the
// deinterlace type (D blend, E even adaptive, N none, O odd adaptive).
void ApplyPattern(TTelecineEditor& editor, int32_t start, std::string_view pattern);
// Writes the 3:2 sequence 1, 0, 0, 1, 0 cyclically to the end. When the five
// marks after `current` match a phase of it with at most one difference,
// writing starts after `current` with that phase moved by one (forward or
// back), otherwise at `current` with phase 0. Repeat flags are cleared.
void WritePulldownSequence(TTelecineEditor& editor, int32_t current, bool forward);
// The first position whose mark count strays too far from the target ratio.
std::optional<int32_t> CheckTiming(const TTelecineEditor& editor);

// Messages of the timing check.
extern const char* const kTimingBadMessage;  // "The timing of the converted sequence is too far off."
extern const char* const kTimingGoodMessage; // "No errors found."

} // namespace larkeen
