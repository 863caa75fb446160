// larkeen-cli batch: runs a batch list (one progress bar per job and an
// overall line, the results list at the end and in a result-log file), or
// edits a list without the window.
#pragma once

#include <string>
#include <vector>

namespace larkeen {

int RunBatchCommand(const std::vector<std::string>& args);

} // namespace larkeen
