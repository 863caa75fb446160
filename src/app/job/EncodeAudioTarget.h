// How much audio an encode hands over by the end of output frame t: the sample
// frames up to the end of that frame's time, less one.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace larkeen {

inline int64_t EncodeAudioTarget(int64_t frames, long double frameRate, int64_t samplesPerSec) {
    if (frameRate <= 0) return 0;
    const long double samples = std::trunc(static_cast<long double>(frames) / frameRate * samplesPerSec);
    return std::max<int64_t>(0, static_cast<int64_t>(samples) - 1);
}

} // namespace larkeen
