/*
 * Decides, for each field position of a source, whether it becomes an output picture and with
 * which deinterlace type. Position 2k is frame k, and position 2k + 1 weaves frame k with frame k
 * + 1. MeasurePositions fills a flicker and a motion value for each position, fetching frames
 * through a three-frame window. AutoTelecine then fits the method's rotated patterns block by
 * block, scoring each candidate by its own cost plus a greedy look-ahead, and may shift single
 * marks toward lower flicker; FixedPulldown picks one of five 3:2 phases instead. ApplyPattern and
 * WritePulldownSequence edit the marks by hand, and CheckTiming tests the result against the
 * target ratio.
 */
#include "filter/telecine/TelecineEditor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "filter/engine/FilterTypes.h"
#include "filter/telecine/TelecineMeasure.h"

namespace larkeen {

const char* const kFixedPulldownName = "Fixed-sequence 3:2 pulldown";
const char* const kTimingBadMessage = "The timing of the converted sequence is too far off.";
const char* const kTimingGoodMessage = "No errors found.";

namespace {

// Positions whose flicker exceeds this many times the pixel count still comb.
constexpr int64_t kCombingPerPixel = 6;
// Motion counts this much less than flicker in a candidate's cost.
constexpr int32_t kMotionDivisor = 16;
// Marks per field position at the 4/5 ratio, for the refinement's timing.
constexpr double kRefineMarksPerPosition = 0.4;
// Refine runs over all marks twice, so a mark moved on the first pass can move again on the
// second.
constexpr int kRefinePasses = 2;
// The 3:2 mask marks two positions in every five, which is four pictures for every ten positions,
// or about five frames.
constexpr int32_t kFixedMask[5] = {1, 0, 0, 1, 0};

// Each row holds: name, output and input frames, pattern length, patterns, their weights, minimum
// and maximum gap, change penalty, look-ahead blocks and the refine flag. The first two methods'
// patterns mark four of ten positions; the 30 fps method's patterns mark five.
const TPulldownInfo kMethods[kTelecineMethodCount] = {
    {"Automatic (remove horizontal stripes)",
     4,
     5,
     10,
     {"1010010100", "1010100100", "1010101000"},
     {1.0f, 1.1f, 1.1f},
     1,
     3,
     1.1f,
     2,
     true},
    {"Automatic (motion)", 4, 5, 10, {"1010010100"}, {1.0f}, 1, 3, 1.1f, 2, false},
    {"Automatic (convert to 30 fps)",
     1,
     1,
     10,
     {"1010101010", "1010010110", "1010100110"},
     {1.0f, 1.1f, 1.1f},
     1,
     2,
     1.1f,
     2,
     true},
};

// Candidate c of a method: pattern c div L rotated by c mod L.
struct TCandidate {
    // The pattern rotated by c mod L. For example, "1010010100" rotated by 1 gives 0100101001,
    // with one leading zero and no trailing zero.
    std::vector<uint8_t> Bits;
    int32_t Pattern = 0;
    // The unmarked positions before the first mark and after the last, used for the gap between
    // consecutive blocks.
    int32_t LeadingZeros = 0, TrailingZeros = 0;
};

// Builds Patterns × L candidates, 30 for the first method; candidate 13 is pattern 1 rotated by 3.
std::vector<TCandidate> MakeCandidates(const TPulldownInfo& info) {
    const int32_t L = info.PatternLength;
    std::vector<TCandidate> out;
    for (int32_t c = 0; c < info.Candidates(); ++c) {
        TCandidate cand;
        cand.Pattern = c / L;
        const std::string& p = info.Patterns[size_t(cand.Pattern)];
        // Candidate c reads its pattern from character c mod L and wraps around.
        for (int32_t j = 0; j < L; ++j) cand.Bits.push_back(p[size_t((j + c % L) % L)] == '1');
        while (cand.LeadingZeros < L && !cand.Bits[size_t(cand.LeadingZeros)]) ++cand.LeadingZeros;
        while (cand.TrailingZeros < L && !cand.Bits[size_t(L - 1 - cand.TrailingZeros)]) ++cand.TrailingZeros;
        out.push_back(std::move(cand));
    }
    return out;
}

constexpr int64_t kRefused = std::numeric_limits<int64_t>::max();

class TSearch {
public:
    TSearch(const TTelecineEditor& e, const TPulldownInfo& info)
        : e_(e), info_(info), candidates_(MakeCandidates(info)) {}

    int32_t Count() const { return static_cast<int32_t>(candidates_.size()); }
    const TCandidate& Candidate(int32_t c) const { return candidates_[size_t(c)]; }

    // The gap counts unmarked positions across the block boundary. For example, 2 trailing zeros
    // followed by 1 leading zero give 3, which MaxGap 3 allows but the 30 fps method's maximum of
    // 2 refuses.
    bool Allowed(int32_t c, int32_t d) const {
        const int32_t gap = candidates_[size_t(c)].TrailingZeros + candidates_[size_t(d)].LeadingZeros;
        return gap >= info_.MinGap && gap <= info_.MaxGap;
    }

    // Cost of candidate d on the block at b after candidate c (−1: none).
    int64_t Cost(int32_t d, int32_t b, int32_t c) const {
        const TCandidate& cand = candidates_[size_t(d)];
        // In the first block a candidate must mark position 0 or 1, so output never starts later
        // than the second position.
        if (b == 0 && !cand.Bits[0] && !cand.Bits[1]) return kRefused;
        if (c >= 0 && !Allowed(c, d)) return kRefused;
        const int32_t n = e_.PositionCount();
        int64_t sum = 0;
        for (int32_t j = 0; j < info_.PatternLength; ++j) {
            if (!cand.Bits[size_t(j)]) continue;
            const int32_t p = b + j;
            // Positions past the end or not yet measured add nothing, so a short last block costs
            // only what it covers.
            if (p >= n || e_.Motion[size_t(p)] < 0 || e_.Flicker[size_t(p)] < 0) continue;
            // Lower is better: flicker counts in full and motion lowers the cost by a sixteenth.
            // Flicker 1600 and motion 320 add 1580.
            sum += e_.Flicker[size_t(p)] - e_.Motion[size_t(p)] / kMotionDivisor;
        }
        double cost = double(sum) * info_.Weights[size_t(cand.Pattern)];
        // Switching candidate from the previous block costs 10% more with the tables' 1.1, which
        // favours keeping a steady phase.
        if (c >= 0 && d != c) cost *= info_.ChangePenalty;
        return static_cast<int64_t>(std::trunc(cost));
    }

    // The cheapest candidate at block b after c, or −1.
    int32_t Best(int32_t b, int32_t c, int64_t& cost) const {
        int32_t best = -1;
        cost = kRefused;
        for (int32_t d = 0; d < Count(); ++d) {
            const int64_t v = Cost(d, b, c);
            // The strict comparison keeps the lowest index among equal costs; the result is −1
            // when every candidate is refused.
            if (v != kRefused && (best < 0 || v < cost)) {
                best = d;
                cost = v;
            }
        }
        return best;
    }

private:
    const TTelecineEditor& e_;
    const TPulldownInfo& info_;
    std::vector<TCandidate> candidates_;
};

void MarkCombing(TTelecineEditor& e, uint8_t type) {
    // The limit is six times the pixel count, 2,073,600 for 720 × 480. Only output positions above
    // it get the type; all others keep theirs.
    const int64_t limit = kCombingPerPixel * int64_t(e.Width()) * int64_t(e.Height());
    for (int32_t p = 0; p < e.PositionCount(); ++p)
        if (e.Marks[size_t(p)].Output && e.Flicker[size_t(p)] > limit) e.Marks[size_t(p)].Type = type;
}

// Shifts single marks to a neighbour with far less flicker, as long as the shift keeps the mark
// count in step with 0.4 marks per position counted from the first mark.
void Refine(TTelecineEditor& e) {
    const int32_t n = e.PositionCount();
    auto marked = [&](int32_t p) { return p >= 0 && p < n && e.Marks[size_t(p)].Output; };
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        int32_t count = 0;
        int32_t reference = 0;
        for (int32_t j = 0; j < n; ++j) {
            if (!marked(j)) continue;
            if (count == 0) reference = j;
            auto inStep = [&](int32_t candidate) {
                const int32_t expected =
                    static_cast<int32_t>(std::trunc((candidate - reference) * kRefineMarksPerPosition));
                // A candidate is in step when the mark count differs by at most 1 from the
                // expected count. Reference 3, count 2 and candidate 9 give trunc(2.4) = 2, which
                // is in step.
                return std::abs(expected - count) < 2;
            };
            int32_t best = -1;
            // A neighbour qualifies only when it and the position beyond it are unmarked, so a
            // moved mark never ends up next to another mark.
            if (j > 1 && !marked(j - 1) && !marked(j - 2) && inStep(j - 1)) best = j - 1;
            if (j < n - 2 && !marked(j + 1) && !marked(j + 2) && inStep(j + 1) &&
                (best < 0 || e.Flicker[size_t(j + 1)] < e.Flicker[size_t(best)]))
                best = j + 1;
            bool moved = false;
            // The neighbour's flicker must be below a quarter of the current position's: 200
            // against 1000 moves the mark, 300 does not.
            if (best >= 0 && int64_t(4) * e.Flicker[size_t(best)] < e.Flicker[size_t(j)]) {
                e.Marks[size_t(best)] = e.Marks[size_t(j)];
                e.Marks[size_t(j)] = TTelecineMark{};
                moved = true;
            }
            // Later marks count from j + 1, or from j + 2 when the first mark moved.
            if (count == 0) reference = moved ? j + 2 : j + 1;
            ++count;
            if (moved) ++j; // the position after the old one is not looked at again
        }
    }
}

bool Report(const TTelecineEditor& e, int64_t done, int64_t total) {
    // With no callback set, the run is never interrupted.
    return !e.OnProgress || e.OnProgress(done, total);
}

} // namespace

const TPulldownInfo& PulldownInfo(TTelecineMethod method) {
    // Out-of-range methods fall back to the last table row.
    return kMethods[std::min<size_t>(method, kTelecineMethodCount - 1)];
}

TTelecineEditor::TTelecineEditor(TFieldFrameFetch fetch, int64_t frameCount, int32_t width, int32_t height,
                                 bool topFieldFirst)
    : fetch_(std::move(fetch)), frameCount_(std::max<int64_t>(frameCount, 0)), width_(width), height_(height),
      topFieldFirst_(topFieldFirst) {
    // Fields interleave as 2 × frames − 1 positions, so 100 frames give 199. The cap at INT32_MAX
    // keeps PositionCount within its type.
    const int64_t positions = frameCount_ > 0 ? std::min<int64_t>(2 * frameCount_ - 1, INT32_MAX) : 0;
    Flicker.assign(size_t(positions), -1);
    Motion.assign(size_t(positions), -1);
    Marks.assign(size_t(positions), TTelecineMark{});
}

bool TTelecineEditor::MeasurePositions(int32_t first, int32_t count) {
    const int32_t n = PositionCount();
    first = std::clamp(first, 0, n);
    const int32_t last = std::clamp<int64_t>(int64_t(first) + std::max(count, 0), 0, n);
    // Even positions pass this parity to FieldDifference; odd positions pass 1 − parity.
    const int parity = topFieldFirst_ ? 1 : 0;
    // Frames k − 1, k and k + 1 around the position being measured.
    TDIB frames[3];
    bool have[3] = {false, false, false};
    // −2 forces a full load on the first call, since no k ≥ 0 equals −2 or −1.
    int64_t loaded = -2; // frame k of `frames[1]`
    auto load = [&](int64_t k) {
        if (k == loaded) return;
        // Stepping to the next frame reuses two frames and fetches only k + 1, so a sequential run
        // reads each frame once. Any other jump refetches all three.
        if (k == loaded + 1) {
            frames[0] = std::move(frames[1]);
            have[0] = have[1];
            frames[1] = std::move(frames[2]);
            have[1] = have[2];
        } else {
            have[0] = k - 1 >= 0 && fetch_(k - 1, frames[0]);
            have[1] = fetch_(k, frames[1]);
        }
        // Frame k + 1 is needed only by odd positions; at the last frame it does not exist.
        have[2] = k + 1 < frameCount_ && fetch_(k + 1, frames[2]);
        loaded = k;
    };
    // Progress counts even positions only: first 0 and last 199 give 100, one per frame.
    const int64_t totalFrames = (last - first + 1) / 2;
    int64_t done = 0;
    for (int32_t p = first; p < last; ++p) {
        // Positions whose two values are both measured are skipped, so repeated calls only fill
        // gaps.
        if (Flicker[size_t(p)] >= 0 && Motion[size_t(p)] >= 0) continue;
        const int64_t k = p / 2;
        load(k);
        if ((p & 1) == 0) {
            // A failed fetch leaves the values at −1, so a later call retries them.
            if (have[1] && Flicker[size_t(p)] < 0) Flicker[size_t(p)] = CombEnergy(frames[1]);
            if (Motion[size_t(p)] < 0) {
                // Positions 0 and 1 get motion 0 without comparing fields.
                if (p < 2)
                    Motion[size_t(p)] = 0;
                else if (have[0] && have[1])
                    Motion[size_t(p)] = FieldDifference(frames[0], frames[1], parity);
            }
            if (!Report(*this, ++done, totalFrames)) return false;
        } else if (have[1] && have[2]) {
            // Frames of different sizes are not woven, and flicker then stays −1.
            if (Flicker[size_t(p)] < 0 && frames[1].Width() == frames[2].Width() &&
                frames[1].Height() == frames[2].Height()) {
                TDIB woven;
                WeaveFields(frames[1], frames[2], topFieldFirst_, woven);
                Flicker[size_t(p)] = CombEnergy(woven);
            }
            if (Motion[size_t(p)] < 0)
                Motion[size_t(p)] = p < 2 ? 0 : FieldDifference(frames[1], frames[2], 1 - parity);
        }
    }
    return true;
}

std::string TTelecineEditor::MarkText() const {
    std::string text;
    text.reserve(Marks.size());
    // A repeat flag without output still gives '0'.
    for (const TTelecineMark& m : Marks) text += !m.Output ? '0' : m.Repeat ? '2' : '1';
    return text;
}

bool AutoTelecine(TTelecineEditor& e, TTelecineMethod method, uint8_t deinterlaceType) {
    const TPulldownInfo& info = PulldownInfo(method);
    const int32_t n = e.PositionCount();
    // Measures everything first, so an interruption here leaves the marks untouched.
    if (!e.MeasurePositions(0, n)) return false;
    std::fill(e.Marks.begin(), e.Marks.end(), TTelecineMark{});
    const TSearch search(e, info);
    const int32_t L = info.PatternLength;
    int32_t previous = -1;
    // Blocks start every L positions. A block that would start at the last position is not
    // searched, so that position stays unmarked.
    for (int32_t b = 0; b < n - 1; b += L) {
        int32_t winner = -1;
        int64_t winnerTotal = 0;
        for (int32_t d = 0; d < search.Count(); ++d) {
            const int64_t cost = search.Cost(d, b, previous);
            if (cost == kRefused) continue;
            int64_t total = cost;
            int32_t after = d;
            // Look-ahead greedily follows the cheapest successor for up to LookaheadBlocks blocks,
            // stopping at the end or when all successors are refused. The total decides the
            // winner, not d's own cost.
            for (int32_t m = 1; m <= info.LookaheadBlocks; ++m) {
                const int32_t start = b + L * m;
                if (start >= n - 1) break;
                int64_t next;
                after = search.Best(start, after, next);
                if (after < 0) break;
                total += next;
            }
            if (winner < 0 || total < winnerTotal) {
                winner = d;
                winnerTotal = total;
            }
        }
        // When every candidate is refused the block stays unmarked, and previous becomes −1 so the
        // next block has no gap constraint.
        if (winner >= 0) {
            const TCandidate& cand = search.Candidate(winner);
            for (int32_t j = 0; j < L && b + j < n; ++j)
                e.Marks[size_t(b + j)].Output = cand.Bits[size_t(j)] != 0;
        }
        previous = winner;
        // Progress is counted in positions, capped at n for the last block.
        if (!Report(e, std::min(b + L, n), n)) return false;
    }
    if (info.Refine) Refine(e);
    MarkCombing(e, deinterlaceType);
    e.FrameRate1 = info.OutputFrames;
    e.FrameRate2 = info.InputFrames;
    return true;
}

bool FixedPulldown(TTelecineEditor& e, uint8_t deinterlaceType) {
    const int32_t n = e.PositionCount();
    if (!e.MeasurePositions(0, n)) return false;
    // At least 1, so a zero picture size gives no division by zero.
    const double pixels = std::max(1.0, double(e.Width()) * double(e.Height()));
    int best = 0;
    double bestSum = 0;
    // Tries all five phases; the strict comparison keeps the lowest phase among equal sums.
    for (int h = 0; h < 5; ++h) {
        double sum = 0;
        for (int32_t p = 0; p < n; ++p)
            if (kFixedMask[(p + h) % 5]) sum += e.Flicker[size_t(p)] / pixels;
        if (h == 0 || sum < bestSum) {
            best = h;
            bestSum = sum;
        }
    }
    for (int32_t p = 0; p < n; ++p)
        e.Marks[size_t(p)] = TTelecineMark{kFixedMask[(p + best) % 5] != 0, 0, false};
    MarkCombing(e, deinterlaceType);
    e.FrameRate1 = 4;
    e.FrameRate2 = 5;
    return true;
}

void ApplyPattern(TTelecineEditor& e, int32_t start, std::string_view pattern) {
    struct TToken {
        char Mark;
        int Type; // −1: unchanged
    };
    std::vector<TToken> tokens;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // Characters other than 0, 1 and 2 are skipped, so spaces may separate marks; "1D00 1"
        // gives four tokens, the first with a type.
        if (c != '0' && c != '1' && c != '2') continue;
        TToken t{c, -1};
        // Only a letter directly after a mark is taken as its type, in upper or lower case.
        if (i + 1 < pattern.size() && std::isalpha(static_cast<unsigned char>(pattern[i + 1]))) {
            switch (std::toupper(static_cast<unsigned char>(pattern[++i]))) {
            case 'D':
                t.Type = VideoFilter_Deinterlace_Double;
                break;
            case 'E':
                t.Type = VideoFilter_Deinterlace_TopFieldEx;
                break;
            case 'N':
                t.Type = VideoFilter_Deinterlace_None;
                break;
            case 'O':
                t.Type = VideoFilter_Deinterlace_BottomFieldEx;
                break;
            default:
                break; // an unknown letter is consumed and changes nothing
            }
        }
        tokens.push_back(t);
    }
    // A pattern without marks changes nothing.
    if (tokens.empty()) return;
    // Tokens repeat until the last position; a negative start counts from 0.
    for (int32_t p = std::max(start, 0), i = 0; p < e.PositionCount();
         ++p, i = (i + 1) % int32_t(tokens.size())) {
        TTelecineMark& m = e.Marks[size_t(p)];
        m.Output = tokens[size_t(i)].Mark != '0';
        m.Repeat = tokens[size_t(i)].Mark == '2';
        if (tokens[size_t(i)].Type >= 0) m.Type = static_cast<uint8_t>(tokens[size_t(i)].Type);
    }
}

void WritePulldownSequence(TTelecineEditor& e, int32_t current, bool forward) {
    const int32_t n = e.PositionCount();
    // Clamped into the positions; with no positions the loop below writes nothing.
    current = std::clamp(current, 0, std::max(n - 1, 0));
    // fewest starts above the largest possible count of 5, so some phase is always chosen; ties
    // keep the lowest phase.
    int best = 0, fewest = 6;
    for (int h = 0; h < 5; ++h) {
        int differences = 0;
        for (int j = 0; j < 5; ++j) {
            const int32_t p = current + 1 + j;
            // Positions past the end count as unmarked.
            const bool marked = p < n && e.Marks[size_t(p)].Output;
            differences += marked != (kFixedMask[(j + h) % 5] != 0);
        }
        if (differences < fewest) {
            fewest = differences;
            best = h;
        }
    }
    int32_t start = current, phase = 0;
    if (fewest <= 1) {
        start = current + 1;
        // Back is +4, the same as −1 modulo 5. Marks 1, 0, 0, 1, 0 after current match phase 0, so
        // forward writes from current + 1 with phase 1: 0, 0, 1, 0, 1.
        phase = (best + (forward ? 1 : 4)) % 5;
    }
    for (int32_t p = start; p < n; ++p) {
        TTelecineMark& m = e.Marks[size_t(p)];
        m.Output = kFixedMask[(p - start + phase) % 5] != 0;
        // Types are left as they were; only output and repeat change.
        m.Repeat = false;
    }
}

std::optional<int32_t> CheckTiming(const TTelecineEditor& e) {
    // With FrameRate2 zero the ratio is 0, and every expected count is 0.
    const double ratio = e.FrameRate2 != 0 ? double(e.FrameRate1) / e.FrameRate2 : 0;
    // count is −1 before the first mark, then the number of marks after the first one.
    int64_t count = -1;
    int32_t first = 0;
    bool seen = false;
    for (int32_t p = 0; p < e.PositionCount(); ++p) {
        // Expected marks since the first mark are positions × ratio / 2, since two positions make
        // one frame; at 4/5, 8 positions give 3.
        const int64_t expected = static_cast<int64_t>(std::trunc((p - first) * ratio / 2));
        if (e.Marks[size_t(p)].Output) {
            if (!seen) {
                first = p;
                seen = true;
            }
            ++count;
            if (std::llabs(expected - count) > 1) return p;
        } else if (std::llabs(expected - count) > 2) {
            return p;
        }
    }
    return std::nullopt;
}

} // namespace larkeen
