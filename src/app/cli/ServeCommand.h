// larkeen-cli serve: the encode server without a window. It runs until
// Ctrl-C or SIGTERM and logs connections, logins, streams and errors, one
// line each.
#pragma once

#include <string>
#include <vector>

#include "network/NetworkEncode_Server.h"

namespace larkeen {

// Raises ECliUsageError for a malformed command line.
TZOLPServerOptions ParseServeArgs(const std::vector<std::string>& args);

// Runs the server until SIGINT or SIGTERM; returns the exit code. Start-up
// errors ("Unable to use port %d") are raised.
int RunEncodeServer(TZOLPServerOptions options);

int RunServeCommand(const std::vector<std::string>& args);

} // namespace larkeen
