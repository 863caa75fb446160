// Files that must not outlive an abrupt end of the program: the temporary
// files an output is written to before it takes its target's place. A signal
// handler that ends the program at once calls RemovePartialFilesNow, which
// only unlinks (safe inside a signal handler).
#pragma once

#include <string>

namespace larkeen {

// Registers a file; false when the table is full (the file then simply is
// not removed on an abrupt end).
bool RegisterPartialFile(const std::string& name);
void UnregisterPartialFile(const std::string& name);
// Async-signal-safe: unlinks every registered file.
void RemovePartialFilesNow();

} // namespace larkeen
