// Times of the join: clock units of kMPEGClockUnitsPerSecond, written and read
// as "hh:mm:ss.ff" (hundredths) or frame numbers "#N".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "MPEGEncoder/system/Headers.h"

namespace larkeen {

// "hh:mm:ss.ff", hundredths rounded down.
std::string FormatJoinTime(int64_t clock);
inline double JoinClockSeconds(int64_t clock) {
    return static_cast<double>(clock) / static_cast<double>(kMPEGClockUnitsPerSecond);
}

// A time as the user gives it: "hh:mm:ss[.ff]", "mm:ss[.ff]", "ss[.ff]" (the
// fraction is a decimal fraction of a second) or "#N" (frame N, counted from
// 0 in display order). Empty text and anything else give nothing.
struct TJoinTimePoint {
    int64_t Clock = 0;  // for a time
    int64_t Frame = -1; // for a frame number
    bool IsFrame() const { return Frame >= 0; }
    // In clock units for a frame period (clock units).
    int64_t Resolve(int64_t framePeriod) const { return IsFrame() ? Frame * framePeriod : Clock; }
};
std::optional<TJoinTimePoint> ParseJoinTime(const std::string& text);

} // namespace larkeen
