// The analyses of a job's sources that the filter dialogs and the command
// line start: the inverse-telecine pattern search, the scene-change scan
// that fills the forced-picture list, and the audio peak scan behind volume
// normalisation. Each opens the job's sources as the encode would (same
// source ranges) and reports progress through a callback that may interrupt.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/job/MPEGEncodeJob.h"
#include "filter/telecine/TelecineEditor.h"
#include "source/plugin/CXPluginList.h"

namespace larkeen {

// Work done and to do; false interrupts.
using TAnalysisProgress = std::function<bool(int64_t done, int64_t total)>;

// ---- Inverse telecine ---------------------------------------------------------

struct TTelecineAnalysisOptions {
    bool Fixed = false; // "Fixed-sequence 3:2 pulldown" instead of the automatic search
    TTelecineMethod Method = TelecineMethod_RemoveStripes;
    uint8_t DeinterlaceType = 0; // for positions that still comb
    std::string CacheFolder;     // with a trailing "/"; empty: no measurement cache
    TAnalysisProgress Progress;
};

struct TTelecineAnalysis {
    bool Completed = false;    // false: interrupted
    bool CacheLoaded = false;  // the measures came from the cache file
    std::string CacheFileName; // empty without a cache folder
    std::string Marks;         // one character per field position ("0", "1", "2")
    int32_t FrameRate1 = 4, FrameRate2 = 5;
    std::optional<int32_t> TimingError; // first bad position
    std::vector<TMPEGEncodeJob_Source_Video_DeinterlaceExItem> Items;
};

// Raises the readers' errors, or EMPEGEncodeJobDataReaderError "Cannot read
// video" for a job without a readable video source.
TTelecineAnalysis AnalyzeTelecine(const TMPEGEncodeJob& job, const TTelecineAnalysisOptions& options,
                                  TCXPluginList& plugins = TCXPluginList::GetPluginList());

// One list entry per marked position, in position order.
std::vector<TMPEGEncodeJob_Source_Video_DeinterlaceExItem>
TelecineListFromMarks(const TTelecineEditor& editor);
// Stores the list, its ratio and switches inverse telecine on.
void StoreTelecineAnalysis(TMPEGEncodeJob_Source_Video& video, const TTelecineAnalysis& analysis);

// ---- Scene changes ------------------------------------------------------------

struct TSceneScan {
    bool Completed = false;
    std::vector<int64_t> Frames; // I-picture frames, 0 first
};

// Every picture of the video source (after inverse telecine when it is on)
// measured against its neighbours; frame 0 and each scene change with the
// given sensitivity (0..150) are listed.
TSceneScan ScanSceneChanges(const TMPEGEncodeJob& job, int32_t sensitivity, const TAnalysisProgress& progress,
                            TCXPluginList& plugins = TCXPluginList::GetPluginList());
// Replaces the forced-picture list with I pictures at the frames and switches it on.
void StoreSceneChanges(TMPEGEncodeJob_Source_Video& video, const TSceneScan& scan);

// ---- Volume normalisation -------------------------------------------------------

struct TAudioPeak {
    bool Completed = false;
    int64_t Peak = 0;      // largest absolute sample of any channel
    int64_t FullScale = 0; // 128, 32768, 2^23 or 2^31 by sample size
    int64_t SampleFrames = 0;
    uint32_t SamplesPerSec = 0;
};

// Reads the audio source's whole range in blocks of 32768 bytes. Raises
// EMPEGEncodeJobDataReaderError "There is no support for this sound format."
// for sample sizes other than 8, 16, 24 and 32 bits, "Cannot read audio"
// without a readable audio source.
TAudioPeak MeasureAudioPeak(const TMPEGEncodeJob& job, const TAnalysisProgress& progress,
                            TCXPluginList& plugins = TCXPluginList::GetPluginList());
// The volume factor that brings the peak to `percent` of full scale (0..100);
// raises EMPEGEncodeJobDataReaderError "Volume must be given as 0-100%" outside.
double NormalizedVolume(const TAudioPeak& peak, double percent);
// Sets Volume and switches the volume effect on.
void StoreNormalizedVolume(TMPEGEncodeJob_Source_Audio_Effect& effect, double volume);

} // namespace larkeen
