/*
 * Implements the shared helpers of the stream base. GetSize is found by seeking. ReadBuffer and
 * WriteBuffer are all-or-nothing and turn short counts into exceptions. The write error message is
 * built from the stream's reason and target name. Copies between streams go in 4096-byte steps.
 */
#include "MPEGEncoder/stream/LargeStream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace larkeen {

int64_t TLargeStream::GetSize() {
    int64_t pos = Seek(soFromCurrent, 0);
    int64_t size = Seek(soFromEnd, 0);
    // The position is restored so that asking for the size does not move the stream.
    Seek(soFromBeginning, pos);
    return size;
}

void TLargeStream::ReadBuffer(void* buffer, int32_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Error reading from stream");
}

void TLargeStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count == 0 || Write(buffer, count) == count) return;
    throw EWriteError(WriteErrorMessage(*this));
}

std::string WriteErrorMessage(const TLargeStream& stream) {
    const std::string reason = stream.WriteFailureReason();
    const std::string name = stream.WriteTargetName();
    std::string text =
        name.empty() ? std::string("Error writing to stream") : "Error writing to file " + name;
    if (!reason.empty()) text += " (" + reason + ")";
    return text;
}

void TLargeStream::CopyFrom(TLargeStream& source, int64_t count) {
    constexpr int32_t kStep = 4096;
    char buffer[kStep];
    if (count > 0) {
        while (count > 0) {
            int32_t n = static_cast<int32_t>(std::min<int64_t>(kStep, count));
            source.ReadBuffer(buffer, n);
            WriteBuffer(buffer, n);
            count -= n;
        }
    } else if (count < 0) {
        for (;;) {
            // This is a plain Read: a short or empty read is the normal end of the source here,
            // not an error.
            int32_t n = source.Read(buffer, kStep);
            if (n <= 0) break;
            WriteBuffer(buffer, n);
        }
    }
}

void AbstractSeekOrigin() {
    // Ends the process at once instead of raising an exception, so no caller can continue past it.
    std::fputs("Abstract error: invalid seek origin\n", stderr);
    std::abort();
}

} // namespace larkeen
