// Join and cut: concatenates parts of several MPEG files into one system
// stream. The video is copied picture by picture behind headers of the
// join's own, the audio frame by frame with encoded silence where a piece has
// none, and both are multiplexed anew into the chosen stream type. A library
// call: the command line, the desktop program and the tests share it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MPEGEncoder/MPEGEncoderTypes.h"
#include "tools/JoinTime.h"

namespace larkeen {

// One piece of a join: a file and the part of it to take.
struct TMPEGTool_CutItem {
    std::string FileName;
    TJoinTimePoint Start;              // from the first picture shown; default 0
    std::optional<TJoinTimePoint> End; // none: to the end ("(Last)")
    // Set by a correcting check: the piece is left out, and why.
    bool Excluded = false;
    std::string ExcludedReason;
    // Figures of the last run, in output seconds and pictures.
    double OutputStart = 0, OutputEnd = 0;
    int64_t Pictures = 0;
    int64_t DroppedPictures = 0;
    bool HasAudio = false;
};
using TMPEGTool_CutList = std::vector<TMPEGTool_CutItem>;

struct TMPEGJoinProgress {
    double Fraction = 0; // 0..1 of the whole run
    std::string
        Text; // "Now seeking... a.mpg(1)", "12.5 sec total... a.mpg(1)", "Outputting to file... 3.2 MB"
    int64_t InputBytes = 0; // bytes of the pieces read so far in the current pass
};

struct TMPEGJoinOptions {
    TMPEGSystemEncoder_StreamType StreamType = MPEGSystemEncoder_StreamType_MPEG1;
    // Folder for the temporary files; empty: the system's ($TMPDIR).
    std::string TempFolder;
    // Leave out pieces that fail the checks (marking them Excluded) instead
    // of refusing the join.
    bool Correct = false;
    // Called now and then; may throw EAbort to stop (nothing is left behind).
    std::function<void(const TMPEGJoinProgress&)> OnProgress;
    std::function<void(const std::string&)> OnLog;
};

struct TMPEGJoinResult {
    int64_t Pictures = 0;
    double Seconds = 0;
    int64_t AudioFrames = 0, SilentFrames = 0;
    int64_t Bytes = 0;
    std::string Warning; // the multiplexer's, e.g. after buffer underflows
};

// The compatibility checks alone (every file is opened). With correct, a
// piece that fails is marked Excluded with the reason; otherwise the first
// failure raises EMPEGCutError naming the file.
void CheckMPEGJoinList(TMPEGTool_CutList& list, TMPEGSystemEncoder_StreamType type, bool correct);

// Checks the list and writes the join to output, which appears only when the
// run succeeds (it is written under a temporary name beside it first).
// Raises EMPEGCutError (bad pieces), the system layer's errors, file errors,
// or EAbort when stopped.
TMPEGJoinResult RunMPEGJoin(TMPEGTool_CutList& list, const std::string& output,
                            const TMPEGJoinOptions& options);

// The stream type a join of this file most likely wants: Video-CD or Super
// Video CD for files in CD sectors, else MPEG-1 System or MPEG-2 Program by
// the video's kind.
TMPEGSystemEncoder_StreamType GuessMPEGJoinStreamType(const std::string& fileName);

} // namespace larkeen
