// The simple tools of the MPEG tools window: one video and one audio stream
// multiplexed into a system stream, the streams of a file listed with their
// names and default output files, chosen streams written out, and the texts
// of a join list's rows. Library calls shared by the window and the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "MPEGEncoder/MPEGEncoderTypes.h"
#include "MPEGEncoder/system/Info.h"
#include "tools/MPEGJoin.h"

namespace larkeen {

// Multiplexes the first video stream of video and the first MPEG audio (or,
// failing that, AC-3) stream of audio into output, which appears only when
// the run succeeds. Either file may be empty, not both ("No input file name
// was specified"). onProgress gets the bytes written and may throw EAbort.
int64_t BasicMultiplexMPEG(const std::string& video, const std::string& audio, const std::string& output,
                           TMPEGSystemEncoder_StreamType type, const std::string& tempFolder,
                           const std::function<void(int64_t written)>& onProgress = {});

// One stream of a file as the demultiplex tools show it.
struct TMPEGDemuxEntry {
    TMPEGStreamEntry Entry;
    std::string Name;        // "video_stream 0x00", ...
    std::string Description; // the probe's, or why it could not be probed
    std::string DefaultFile; // the input's name with the stream's own ending
};
// Every stream of the file (the whole file is read). Raises for a file that
// cannot be opened; a file without streams gives an empty list.
std::vector<TMPEGDemuxEntry> ListMPEGDemuxEntries(const std::string& fileName);

// Writes the payload of each chosen stream to its file; every file appears
// only when all were written. onProgress gets the input bytes read and may
// throw EAbort.
struct TMPEGDemuxTarget {
    TMPEGStreamEntry Entry;
    std::string FileName;
};
void DemultiplexMPEGStreams(const std::string& input, const std::vector<TMPEGDemuxTarget>& targets,
                            const std::function<void(int64_t read)>& onProgress = {});

// "Basic demultiplex": the first video stream to videoOutput and the first
// audio stream (MPEG audio, else AC-3) to audioOutput; an empty name leaves
// that stream out. Raises when the file has neither asked-for stream.
void BasicDemultiplexMPEG(const std::string& input, const std::string& videoOutput,
                          const std::string& audioOutput,
                          const std::function<void(int64_t read)>& onProgress = {});

// The texts of a join list's columns: the start, the end ("(Last)" when
// open) and the state ("Excluded: reason" after a correcting check).
std::string JoinItemStartText(const TMPEGTool_CutItem& item);
std::string JoinItemEndText(const TMPEGTool_CutItem& item);
std::string JoinItemStateText(const TMPEGTool_CutItem& item);

// Moves the entry at from to the index to had (the entries between shift by
// one); the index where it ended up.
template <typename T>
int MoveListEntry(std::vector<T>& list, int from, int to) {
    const int n = static_cast<int>(list.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return from;
    T moved = std::move(list[static_cast<size_t>(from)]);
    list.erase(list.begin() + from);
    list.insert(list.begin() + to, std::move(moved));
    return to;
}

// Removes the entries at the given indexes (any order, repeats ignored).
template <typename T>
void RemoveListEntries(std::vector<T>& list, std::vector<int> indexes) {
    std::sort(indexes.rbegin(), indexes.rend());
    int last = -1;
    for (int index : indexes) {
        if (index == last || index < 0 || index >= static_cast<int>(list.size())) continue;
        list.erase(list.begin() + index);
        last = index;
    }
}

} // namespace larkeen
