#include "platform/MemoryTuning.h"

#include <cstdlib> // defines __GLIBC__ on glibc systems

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace larkeen {

namespace {

// Blocks below this come from the heap and are reused (glibc's own ceiling
// for the threshold it otherwise moves by itself); larger ones are still
// mapped and unmapped one by one.
constexpr int kMapThresholdBytes = 32 << 20;
// Free memory at the top of the heap beyond this goes back to the system:
// twice the map threshold, as far as glibc's own moving rule would go.
constexpr int kTrimThresholdBytes = 2 * kMapThresholdBytes;

} // namespace

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
    mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
#endif
}

} // namespace larkeen
