// larkeen-cli join and cut: parts of MPEG files into one system stream.
#pragma once

#include <string>
#include <vector>

#include "tools/MPEGJoin.h"

namespace larkeen {

// A piece as the command line gives it: FILE, or FILE@START-END with START
// and END as hh:mm:ss[.ff] (decimal fraction of a second) or #N (frame N);
// either side may be empty (from the start, to the end). A word that names an
// existing file is always the whole file. Raises ECliUsageError.
TMPEGTool_CutItem ParseJoinPiece(const std::string& word);

// join [--type TYPE] [--temp DIR] [--correct] [-q] -o OUTPUT PIECE...
int RunJoinCommand(const std::vector<std::string>& args);
// cut [--type TYPE] [--temp DIR] [-q] FILE START END -o OUTPUT
int RunCutCommand(const std::vector<std::string>& args);

} // namespace larkeen
