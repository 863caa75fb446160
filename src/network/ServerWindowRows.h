// The texts of the server window's rows, one row per open stream:
// "Remote address", "User name", "Type", "Frame count", "Position" and
// "Progress".
#pragma once

#include <array>
#include <string>

#include "network/NetworkEncode_Server.h"

namespace larkeen {

constexpr int kServerWindowColumns = 6;
extern const std::array<const char*, kServerWindowColumns> kServerWindowColumnNames;

// Position: frames / frames per second as "%.2f sec"; progress "%.1f%%"
// (at most 100), empty while unknown.
std::array<std::string, kServerWindowColumns> ServerWindowRowTexts(const TZOLPServerStreamInfo& info);

} // namespace larkeen
