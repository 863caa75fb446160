/*
 * Turns one stream's status into the six cell texts of a server window row, in the order of the
 * column names.
 */
#include "network/ServerWindowRows.h"

#include <algorithm>

#include "platform/StrUtils.h"

namespace larkeen {

const std::array<const char*, kServerWindowColumns> kServerWindowColumnNames = {
    "Remote address", "User name", "Type", "Frame count", "Position", "Progress"};

std::array<std::string, kServerWindowColumns> ServerWindowRowTexts(const TZOLPServerStreamInfo& info) {
    // Without a positive rate the position shows 0; 250 frames at 25 per second give "10.00 sec".
    const double seconds = info.FramesPerSecond > 0 ? info.FramesEncoded / info.FramesPerSecond : 0;
    const std::string progress =
        info.Progress < 0 ? std::string() : Format("%.1f%%", std::min(info.Progress, 100.0));
    return {
        info.Peer, info.User, info.DisplayName, Format("%d", info.FramesEncoded), Format("%.2f sec", seconds),
        progress};
}

} // namespace larkeen
