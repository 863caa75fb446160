// Byte streams with signed 64-bit positions and sizes, so that elementary and
// system streams beyond 2 GiB can be written, read back and patched.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Exceptions.h"

namespace larkeen {

constexpr uint16_t soFromBeginning = 0;
constexpr uint16_t soFromCurrent = 1;
constexpr uint16_t soFromEnd = 2;

class TLargeStream {
public:
    virtual ~TLargeStream() = default;

    // Remembers the position, seeks to the end for the size and seeks back.
    virtual int64_t GetSize();
    // Return the bytes transferred; short counts are not errors here.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // Why the last short Write happened, when the stream knows (a full disk);
    // empty otherwise.
    virtual std::string WriteFailureReason() const { return {}; }
    // The file the bytes go to, for messages; empty when there is none.
    virtual std::string WriteTargetName() const { return {}; }
    // origin is soFromBeginning, soFromCurrent or soFromEnd.
    virtual int64_t Seek(uint16_t origin, int64_t offset) = 0;

    int64_t GetPosition() { return Seek(soFromCurrent, 0); }
    void SetPosition(int64_t position) { Seek(soFromBeginning, position); }

    // Raise EReadError "Error reading from stream" / EWriteError "Error writing
    // to stream" when fewer than count bytes are transferred. A write error
    // names the file and the system's reason when the stream knows them:
    // "Error writing to file NAME (No space left on device)".
    void ReadBuffer(void* buffer, int32_t count);
    void WriteBuffer(const void* buffer, int32_t count);

    // count > 0 copies exactly count bytes (a short source raises EReadError),
    // count < 0 copies to the end of the source, count = 0 copies nothing.
    void CopyFrom(TLargeStream& source, int64_t count);
};

// Marks a stream that supports arbitrary seeking.
class TLargeRandomStream : public TLargeStream {};

// The message of a failed write to stream (see WriteBuffer).
std::string WriteErrorMessage(const TLargeStream& stream);

// Programming error: a seek origin other than 0, 1 or 2.
[[noreturn]] void AbstractSeekOrigin();

} // namespace larkeen
