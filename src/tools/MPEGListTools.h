// The list tools: every stream of MPEG files as a list to multiplex anew
// (each stream keeps its ids), and the names the demultiplex tool gives the
// streams of a file and the files it writes them to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "MPEGEncoder/MPEGEncoderTypes.h"
#include "MPEGEncoder/system/Info.h"
#include "MPEGEncoder/system/Probe.h"

namespace larkeen {

// One stream of the multiplex list.
struct TMPEGListItem {
    std::string FileName;
    int32_t Kind = -1; // MPEGStreamKind_*
    int32_t Index = 0; // number within its kind in the file
    uint8_t StreamId = 0, SubstreamId = 0;
    TMPEGStreamFormat Format; // its "Details"
};

// Every video, MPEG audio and AC-3 stream of a file in order of appearance,
// probed; an elementary-stream file is one item. Raises for a file that is
// not MPEG ("Invalid MPEG system stream") or cannot be opened.
std::vector<TMPEGListItem> ListMPEGFileStreams(const std::string& fileName);

// Multiplexes the items in order, each with its own stream and substream id
// (two items with one id are refused by the multiplexer), into output, which
// appears only when the run succeeds. onProgress may throw EAbort. Returns
// the bytes written.
int64_t MultiplexMPEGList(const std::vector<TMPEGListItem>& items, const std::string& output,
                          TMPEGSystemEncoder_StreamType type, const std::string& tempFolder,
                          const std::function<void(int64_t written)>& onProgress = {});

// "video_stream 0x00", "audio_stream 0x01", "private_stream_1 (0x80)",
// "private_stream_2", "padding_stream" or "Unknown stream (0xfa)".
std::string MPEGDemuxStreamName(uint8_t streamId, uint8_t substreamId);
// The default output name of a stream: base (the input without its
// extension) with ".m1v" for the first stream of its kind, "-01.mp2" for a
// later one, "-private_81.dat" for private stream 1 of no known kind and
// "-0xbf.dat" for other ids. extension is the probed one (empty: unknown).
std::string MPEGDemuxFileName(const std::string& base, const TMPEGStreamEntry& entry,
                              const std::string& extension, bool firstOfKind);

} // namespace larkeen
