// The rules of the "Global settings" dialog, without a window: the
// processor boxes, which controls are usable, the prefetch size in MB, the
// bit-rate unit, and the checks OK makes before it takes the settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/driver/EnvironmentSettings.h"

namespace larkeen {

// Ticking or clearing one processor box: the bit is added to (or taken from)
// the requests, then the whole set is resolved against what the processor
// offers (a box whose prerequisites went is cleared too).
uint32_t ToggleCPURequest(uint32_t requests, uint32_t bit, bool ticked, uint32_t available);

// The multithreading controls: the pipeline boxes and "Prefetch video" need
// "Use multithreading"; the size and "Check free memory" need the prefetch too.
struct TMultithreadEnables {
    bool Pipelines = false;
    bool PrefetchBox = false;
    bool PrefetchSize = false;
};
TMultithreadEnables MultithreadEnablesFor(bool multithreading, bool prefetch);

// The prefetch size as the dialog shows it (MB, 0 to 1024) and as it is stored (bytes).
constexpr int kMaxFetchSizeMB = 1024;
int FetchSizeMB(int64_t bytes);
int64_t FetchSizeBytes(int megabytes);

// "Enter bit rates in bps instead of kbps": the edit step 1 or 1000.
int32_t BitRateEditStepFor(bool bitsPerSecond);
bool BitRateInBitsPerSecond(int32_t editStep);

// What OK refuses, with the reason naming the field and the file; none when
// the settings can be taken. A folder given must exist; an external encoder
// switched on needs a program file that exists.
std::optional<std::string> CheckEnvironmentOptions(const TEnvironmentSettings& settings);

} // namespace larkeen
