/*
 * Keeps the process-wide MPEG pass-through opener behind a mutex, turns reader names into the MPEG
 * file name to try, and provides saturating 64-bit arithmetic for frame numbers and lengths.
 */
#include "source/ReaderSource.h"

#include <limits>
#include <mutex>

#include "platform/StrUtils.h"

namespace larkeen {

namespace {

constexpr char kMuxPrefix[] = "mux://";
// Six characters, because sizeof counts the terminating zero.
constexpr size_t kMuxPrefixLength = sizeof kMuxPrefix - 1;

std::mutex gOpenerLock;
TMPEGPassThroughOpener gOpener;

} // namespace

TMPEGPassThroughOpener SetMPEGPassThroughOpener(TMPEGPassThroughOpener opener) {
    std::lock_guard guard(gOpenerLock);
    std::swap(gOpener, opener);
    return opener;
}

bool MPEGPassThroughAvailable() {
    std::lock_guard guard(gOpenerLock);
    return static_cast<bool>(gOpener);
}

std::unique_ptr<TMPEGPassThroughStream> OpenMPEGPassThroughStream(const std::string& fileName,
                                                                  TMPEGPassThroughKind kind, int32_t index) {
    // The opener is copied under the lock and called after it is released, so a slow opener does
    // not block SetMPEGPassThroughOpener.
    TMPEGPassThroughOpener opener;
    {
        std::lock_guard guard(gOpenerLock);
        opener = gOpener;
    }
    if (!opener) throw EVideoError("MPEG stream pass-through is not available yet");
    auto stream = opener(fileName, kind, index);
    if (!stream)
        throw EVideoError(Format("The file \"%s\" cannot be opened or is unsupported", fileName.c_str()));
    return stream;
}

std::optional<std::string> MPEGPassThroughFileName(const std::string& name, bool allowPlainMPEG,
                                                   bool& hasPrefix) {
    const std::string trimmed = Trim(name);
    hasPrefix = StartsWithText(trimmed, kMuxPrefix);
    if (hasPrefix) return Trim(std::string_view(trimmed).substr(kMuxPrefixLength));
    if (allowPlainMPEG) return trimmed;
    return std::nullopt;
}

namespace readermath {

int64_t Add(int64_t a, int64_t b) {
    int64_t r;
    // On overflow the result sticks at the limit that b pushes toward: Add(INT64_MAX, 1) gives
    // INT64_MAX.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

int64_t Sub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

int64_t LastIndex(uint64_t length) {
    if (length == 0) return -1;
    // A length beyond the int64 range gives INT64_MAX - 1 as its last index.
    if (length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::numeric_limits<int64_t>::max() - 1;
    return static_cast<int64_t>(length) - 1;
}

} // namespace readermath

} // namespace larkeen
