// What the program tells about an MPEG file: the comment its encoder put into
// the video stream as user data, and one line per elementary stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

// The texts of the user-data fields of the first video stream up to its first
// picture, each up to its first zero byte, separated by an empty line; fields
// without text (binary rate fields) are left out. Line breaks become "\n".
// Errors end the reading quietly with what was gathered.
std::string ReadMPEGComment(TLargeStream& file);

// The one-line descriptions of the first video, MPEG audio and AC-3 stream,
// each followed by "\n"; a kind the file lacks is left out.
std::string DescribeMPEGStreams(TLargeStream& file);

// The information text of an MPEG file: the comment, and when there are
// stream lines too, an empty line, a row of "-" as long as the longest line,
// a line break and the stream lines. Empty when nothing could be described;
// a file that cannot be opened raises EFOpenError.
std::string BuildMPEGInformationText(const std::string& fileName);

// One stream of a multiplexed file, as the demultiplex tools list it.
struct TMPEGStreamEntry {
    int32_t Kind = -1; // MPEGStreamKind_*, -1 for other streams
    int32_t Index = 0;
    uint8_t StreamId = 0;
    uint8_t SubstreamId = 0;
    int64_t Packets = 0;
    int64_t Bytes = 0;
};

// Every distinct stream of the file in order of appearance (padding left out).
std::vector<TMPEGStreamEntry> ListMPEGStreams(TLargeStream& file);

} // namespace larkeen
