// What the frame and sample readers share: their errors, the kinds of source
// they open, and the hook through which MPEG elementary streams are opened for
// pass-through to the multiplexer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MPEGEncoder/stream/LargeStream.h"
#include "platform/Exceptions.h"

namespace larkeen {

// Raised by both readers, for audio failures too.
class EVideoError : public Exception {
public:
    using Exception::Exception;
};

// Raised by the readers' users when an audio source is missing.
class EAudioError : public Exception {
public:
    using Exception::Exception;
};

// How a reader's source was opened; stored as one byte.
enum TReaderSourceKind : uint8_t {
    ReaderSourceKind_None = 0,       // empty file name: nothing opened
    ReaderSourceKind_Plugin = 1,     // through the reader-plugin manager: frames or samples can be read
    ReaderSourceKind_MPEGStream = 2, // an MPEG elementary stream, only passed through, never decoded
};

// One elementary stream of an MPEG file (a plain elementary stream or one
// stream of a system stream), positioned at 0 and read by the multiplexer.
class TMPEGPassThroughStream : public TLargeRandomStream {
public:
    // The probed video stream is MPEG-2 (false for audio).
    virtual bool IsMPEG2() const = 0;
};

enum class TMPEGPassThroughKind { Video, Audio };

// Opens stream `index` of the kind in fileName, or raises. Installed by the
// system layer, which owns the demultiplexer.
using TMPEGPassThroughOpener = std::function<std::unique_ptr<TMPEGPassThroughStream>(
    const std::string& fileName, TMPEGPassThroughKind kind, int32_t index)>;

// Installs the opener (an empty function removes it); returns the previous one.
TMPEGPassThroughOpener SetMPEGPassThroughOpener(TMPEGPassThroughOpener opener);
bool MPEGPassThroughAvailable();
// Raises EVideoError "MPEG stream pass-through is not available yet" when no
// opener is installed; the opener's own errors pass through.
std::unique_ptr<TMPEGPassThroughStream> OpenMPEGPassThroughStream(const std::string& fileName,
                                                                  TMPEGPassThroughKind kind, int32_t index);

// The name of the MPEG file a reader should try: the rest of a "mux://" name
// (prefix in any case), trimmed; the whole trimmed name when plain MPEG files
// are allowed; nothing otherwise. hasPrefix tells which case applied.
std::optional<std::string> MPEGPassThroughFileName(const std::string& name, bool allowPlainMPEG,
                                                   bool& hasPrefix);

namespace readermath {

// Signed 64-bit arithmetic that saturates instead of overflowing: frame
// numbers and ranges come from callers and files.
int64_t Add(int64_t a, int64_t b);
int64_t Sub(int64_t a, int64_t b);
// Stream lengths are unsigned 64-bit; the last index as signed (-1 when empty).
int64_t LastIndex(uint64_t length);

} // namespace readermath

} // namespace larkeen
