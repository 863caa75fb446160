/*
 * Runs a compiled program of colour and image-processing steps over a 24-bit frame in place.
 * Compile cuts the expanded program into steps and keeps only the lookup tables some entry still
 * uses. It gives each temporal noise-reduction step a cache of earlier results keyed by frame
 * number, which survives recompiles while the entries before that step are unchanged. Run
 * evaluates the last step recursively, optionally after a counting pass that sizes the progress
 * range. Each step first pulls the result of the steps before it for the same frame, and a
 * temporal step pulls it for the frames before and after as well.
 */
#include "filter/engine/ColorCorrectionMachine.h"

#include <cmath>
#include <cstring>
#include <map>

#include "filter/noise/GhostFilters.h"
#include "filter/noise/NoiseReduction.h"

namespace larkeen {

namespace {

// Entries in this colour space are image-processing steps of their own; entries in any other
// colour space are merged into colour runs.
constexpr uint8_t kFilterSpace = VideoFilter_ColorCorrection_ColorSpace_Filter;
// Pictures this narrow pass through unchanged.
constexpr int32_t kMinWidth = 5;
// Passed to TImageCache as its capacity; each temporal evaluation acquires three frame numbers
// from it.
constexpr int32_t kTemporalCacheCapacity = 4;

// A 64-bit digest of a frame as a temporal step sees it; four independent
// lanes keep it near memory speed.
uint64_t Fingerprint(const TDIB& image, bool interlaced) {
    // mix xors the value in, multiplies, then folds the high bits down, so every input bit affects
    // the lane.
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    const auto mix = [](uint64_t h, uint64_t v) {
        h = (h ^ v) * kMul;
        return h ^ (h >> 29);
    };
    // The lanes start from width, height and the interlace flag (1 or 2), so frames with equal
    // bytes but a different size or flag give different digests.
    uint64_t lane[4] = {uint64_t(uint32_t(image.Width())), uint64_t(uint32_t(image.Height())),
                        interlaced ? 1u : 2u, 3};
    const size_t bytes = size_t(image.Width()) * 3;
    for (int32_t y = 0; y < image.Height(); ++y) {
        const uint8_t* p = image.ScanLine(y);
        size_t i = 0;
        // Each whole 32-byte chunk feeds one 8-byte word to each lane; memcpy reads the words
        // without needing alignment.
        for (; i + 32 <= bytes; i += 32)
            for (int k = 0; k < 4; ++k) {
                uint64_t v;
                std::memcpy(&v, p + i + 8 * k, 8);
                lane[k] = mix(lane[k], v);
            }
        // Leftover bytes go round-robin to the lanes with the row number above the byte, so equal
        // tails on different rows differ. Example: width 12 gives 36 bytes, so one chunk is read,
        // then bytes 32..35 go to lanes 0..3.
        for (; i < bytes; ++i) lane[i & 3] = mix(lane[i & 3], p[i] | uint64_t(y) << 8);
    }
    return mix(mix(mix(lane[0], lane[1]), lane[2]), lane[3]);
}

} // namespace

// The earlier steps' results of one temporal step for frames around the
// current one, valid for one program prefix.
struct TColorCorrectionMachine::TTemporalCache {
    // The program entries before the temporal step's own entry; Compile hands this cache on only
    // to a step with exactly this prefix.
    TVideoFilter_ColorCorrectionList Prefix;
    TImageCache Images{kTemporalCacheCapacity};
    // Digest of the frame each kept result was made from, by frame number.
    std::map<int64_t, uint64_t> Sources;

    void Clear() {
        Images.Clear();
        Sources.clear();
    }
};

struct TColorCorrectionMachine::TRunState {
    TDIB* Image = nullptr;
    const TDIB* Previous = nullptr;
    const TDIB* Next = nullptr;
    // Frame number of Image; only N - 1, N and N + 1 resolve to frames.
    int64_t N = 0;
    bool Interlaced = false;
    // While true, evaluation only adds progress units to Counted and writes no pixels.
    bool Counting = false;
    int32_t Counted = 0;
    TFilterRunContext Context;
    // Digests of the three given frames, made at first need.
    bool HaveFingerprints = false;
    uint64_t Fingerprints[3] = {};

    const TDIB* Frame(int64_t m) const {
        if (m == N) return Image;
        if (m == N - 1) return Previous;
        if (m == N + 1) return Next;
        return nullptr;
    }
    // Digest of the given frame m; false when m is not given.
    bool FingerprintOf(int64_t m, uint64_t& out) {
        if (!Frame(m)) return false;
        if (!HaveFingerprints) {
            // Taken before any step writes the image.
            Fingerprints[0] = Previous ? Fingerprint(*Previous, Interlaced) : 0;
            Fingerprints[1] = Fingerprint(*Image, Interlaced);
            Fingerprints[2] = Next ? Fingerprint(*Next, Interlaced) : 0;
            HaveFingerprints = true;
        }
        // m - N + 1 maps N - 1, N, N + 1 to 0, 1, 2. The 0 stored for a missing neighbour is never
        // returned, because Frame(m) fails first.
        out = Fingerprints[m - N + 1];
        return true;
    }
};

TColorCorrectionMachine::TColorCorrectionMachine() = default;
TColorCorrectionMachine::~TColorCorrectionMachine() = default;

// tables_ and temporal_ are kept; clearing compiled_ makes the next Run compile again.
void TColorCorrectionMachine::Clear() {
    added_.clear();
    program_.clear();
    steps_.clear();
    compiled_ = false;
}

void TColorCorrectionMachine::AddStep(const TVideoFilter_ColorCorrectionEntry& entry) {
    added_.push_back(entry);
    // Expanding can add several entries or none, so program_ and added_ need not have the same
    // length.
    ExpandColorCorrectionEntry(entry, program_);
    compiled_ = false;
}

void TColorCorrectionMachine::Compile() {
    ++compileCount_;
    const bool preview = PreviewMode;
    // Keep the tables some entry of the new program still uses.
    tables_.Retain([&](const TColorCorrectionMachine_Table& t) {
        if (t.Preview != preview) return false;
        for (const auto& e : program_) {
            if (e.Method != t.Method || e.ColorSpace == kFilterSpace) continue;
            for (const long double p : e.Params)
                if (std::fabs(p - t.Param) < TColorCorrectionMachine_TableList::kParamTolerance) return true;
        }
        return false;
    });

    steps_.clear();
    std::vector<std::unique_ptr<TTemporalCache>> caches;
    // Example: program [colour A, colour B, filter F, colour C] gives a run over A and B
    // (LastEntry 1), F alone (LastEntry 2) and a run over C (LastEntry 3).
    for (size_t i = 0; i < program_.size();) {
        TColorCorrectionMachine_CodeInfo step;
        if (program_[i].ColorSpace == kFilterSpace) {
            step.Method = program_[i].Method;
            step.Params = program_[i].Params;
            step.LastEntry = static_cast<int32_t>(i);
            ++i;
        } else {
            size_t end = i;
            while (end < program_.size() && program_[end].ColorSpace != kFilterSpace) ++end;
            step.Run = std::make_unique<TColorRun>(program_.data() + i, end - i, tables_, preview);
            step.LastEntry = static_cast<int32_t>(end - 1);
            i = end;
        }
        steps_.push_back(std::move(step));
    }
    // A temporal step keeps its cache while the entries before it stay the same.
    for (const auto& step : steps_) {
        if (step.Run || step.Method != VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D) {
            caches.push_back(nullptr);
            continue;
        }
        // The prefix stops before LastEntry, so changing only this step's own parameters keeps its
        // cache.
        const TVideoFilter_ColorCorrectionList prefix(program_.begin(), program_.begin() + step.LastEntry);
        std::unique_ptr<TTemporalCache> cache;
        // The first old cache with an equal prefix is moved out, so a second step with the same
        // prefix gets a new one; old caches left unmatched are destroyed when temporal_ is
        // replaced.
        for (auto& old : temporal_)
            if (old && old->Prefix == prefix) {
                cache = std::move(old);
                break;
            }
        if (!cache) {
            cache = std::make_unique<TTemporalCache>();
            cache->Prefix = prefix;
        }
        caches.push_back(std::move(cache));
    }
    temporal_ = std::move(caches);
    compiled_ = true;
}

bool TColorCorrectionMachine::HasProgram() const {
    return !program_.empty();
}

void TColorCorrectionMachine::ClearTemporalCache() {
    for (auto& cache : temporal_)
        if (cache) cache->Clear();
}

void TColorCorrectionMachine::Run(TDIB& image, const TColorCorrectionMachine_ProgressEvent& onProgress,
                                  const TDIB* previous, bool interlaced, uint32_t frameNumber,
                                  const TDIB* next) {
    if (!compiled_) Compile();
    // Pictures narrower than kMinWidth, or an empty program, are left untouched.
    if (image.Width() < kMinWidth || steps_.empty()) return;
    const auto sameSize = [&](const TDIB* other) {
        return other && other->Width() == image.Width() && other->Height() == image.Height() ? other
                                                                                             : nullptr;
    };
    TRunState state;
    state.Image = &image;
    state.Previous = sameSize(previous);
    state.Next = sameSize(next);
    // frameNumber is widened to 64 bits, so N - 1 at frame 0 is -1 and not a wrapped value.
    state.N = frameNumber;
    state.Interlaced = interlaced;
    state.Context.InterlaceImage = interlaced;
    const int32_t last = static_cast<int32_t>(steps_.size()) - 1;
    // With a progress handler, a counting pass first totals the work into Counted so the real pass
    // can report against a known Maximum.
    if (onProgress) {
        state.Context.OnProgress = [&](int32_t position, int32_t maximum) {
            onProgress(*this, position, maximum);
        };
        state.Counting = true;
        Evaluate(state, last, state.N, image);
        state.Counting = false;
        state.Context.Maximum = state.Counted;
    }
    Evaluate(state, last, state.N, image);
}

// Produces in target the result of steps 0..k for frame m; returns false when frame m is not among
// the three given, and then nothing is written.
bool TColorCorrectionMachine::Evaluate(TRunState& state, int32_t k, int64_t m, TDIB& target) {
    if (k < 0) {
        const TDIB* frame = state.Frame(m);
        if (!frame) return false;
        // At the top level target is the current image itself, so nothing is copied; cache items
        // get a copy of the source frame.
        if (!state.Counting && frame != &target) target = *frame;
        return true;
    }
    const TColorCorrectionMachine_CodeInfo& step = steps_[k];
    // A temporal step gathers its own inputs, including those for neighbour frames, instead of
    // running on top of step k - 1.
    if (step.Method == VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D && !step.Run)
        return EvaluateTemporal(state, k, m, target);

    const bool available = Evaluate(state, k - 1, m, target);
    if (!available) return false;
    if (step.Run) {
        if (!state.Counting)
            for (int32_t y = 0; y < target.Height(); ++y)
                step.Run->RunRow(target.ScanLine(y), target.Width());
        return true;
    }
    const int32_t p1 = TruncateParam(step.Params[0]);
    const int32_t p2 = TruncateParam(step.Params[1]);
    const int32_t p3 = TruncateParam(step.Params[2]);
    switch (step.Method) {
    case VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Edge:
        if (!state.Counting) GhostEdge(target, p1, p2);
        break;
    case VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Lum:
        if (!state.Counting) GhostLuminance(target, p1, p2);
        break;
    case VideoFilter_ColorCorrection_Method_Filter_EdgePower:
        if (state.Counting) break;
        if (p1 != 0) GhostEdge(target, 1, p1);
        if (p2 != 0) EdgeVertical(target, p2, p3 != 0);
        break;
    case VideoFilter_ColorCorrection_Method_Filter_NoiseReduction:
        // Only spatial noise reduction adds to Counted, one unit per image row, so Maximum is the
        // total row count of such steps.
        if (state.Counting)
            state.Counted += state.Image->Height();
        else
            SpatialNoiseReduction(target, nullptr, p1, p2, state.Context);
        break;
    default:
        // Not an image-processing method: the picture passes through.
        break;
    }
    return true;
}

// Fetches, or recomputes, the results of steps 0..k-1 for frames m, m - 1 and m + 1, then filters
// frame m with whichever neighbours exist.
bool TColorCorrectionMachine::EvaluateTemporal(TRunState& state, int32_t k, int64_t m, TDIB& target) {
    TTemporalCache& cache = *temporal_[k];
    const int64_t keys[3] = {m, m - 1, m + 1};
    TImageCacheItemRef items[3];
    bool available[3] = {};
    for (int32_t i = 0; i < 3; ++i) {
        // Frame numbers outside N - 1..N + 1 are never given, so for them only a kept result with
        // a matching digest can be used; otherwise Evaluate reports them unavailable.
        items[i] = cache.Images.AcquireFrame(keys[i]);
        TImageCacheItem& item = *items[i];
        uint64_t source = 0;
        const bool given = state.FingerprintOf(keys[i], source);
        // A kept result counts only while the frame it came from is still the one given.
        if (!item.Empty) {
            const auto it = cache.Sources.find(keys[i]);
            if (!given || it == cache.Sources.end() || it->second != source) item.Empty = true;
        }
        if (item.Empty) {
            available[i] = Evaluate(state, k - 1, keys[i], item.Image);
            // In the counting pass the item stays empty, so the real pass computes it.
            if (available[i] && !state.Counting) {
                item.Empty = false;
                cache.Sources[keys[i]] = source;
            }
        } else {
            available[i] = true;
        }
    }
    // Without the current frame's input the temporal step has nothing to filter.
    if (!available[0]) return false;
    const TColorCorrectionMachine_CodeInfo& step = steps_[k];
    const bool neighbour = available[1] || available[2];
    if (state.Counting) {
        if (neighbour) state.Counted += state.Image->Height();
        return true;
    }
    if (neighbour)
        TemporalNoiseReduction(target, items[0]->Image, available[1] ? &items[1]->Image : nullptr,
                               TruncateParam(step.Params[1]) != 0, TruncateParam(step.Params[0]),
                               available[2] ? &items[2]->Image : nullptr, state.Context);
    else
        target = items[0]->Image;
    return true;
}

} // namespace larkeen
