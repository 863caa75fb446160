// larkeen-cli commands that read MPEG files: "info" and "demux".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "MPEGEncoder/MPEGEncoderTypes.h"

namespace larkeen {

// info FILE: prints the information text; "Invalid MPEG file" and exit code 1
// when the file cannot be described.
int RunInfoCommand(const std::vector<std::string>& args);
// demux [--list] FILE [OUTPUT_BASE]: lists the streams of a file and, unless
// --list, writes each to its own file named after OUTPUT_BASE (default: FILE
// without its extension).
int RunDemuxCommand(const std::vector<std::string>& args);

// mux [--type TYPE] [--two-pass] [--all] [--temp DIR] -o OUTPUT STREAM...: multiplexes
// elementary streams (or the first stream of MPEG files) into a system stream.
int RunMuxCommand(const std::vector<std::string>& args);

// The system stream type of a command-line name: es, mpeg1, mpeg1vbr, vcd,
// vcd-nonstandard, program, svcd.
std::optional<TMPEGSystemEncoder_StreamType> ParseSystemStreamTypeName(const std::string& name);

} // namespace larkeen
