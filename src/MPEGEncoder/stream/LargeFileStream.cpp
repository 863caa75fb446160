/*
 * Thin streams over platform file handles. The handle stream hands each read, write and seek to
 * one platform call and keeps the error of the last short write for messages. The file stream
 * opens or creates its handle before the base stream is built, throwing with the system's text,
 * and closes it when destroyed; the temporary file stream also deletes its file afterwards.
 */
#include "MPEGEncoder/stream/LargeFileStream.h"

#include <cerrno>
#include <cstring>

#include "platform/StrUtils.h"

namespace larkeen {

int32_t TLargeHandleStream::Read(void* buffer, int32_t count) {
    return FileReadHandle(handle_, buffer, count);
}

int32_t TLargeHandleStream::Write(const void* buffer, int32_t count) {
    // Cleared so that an errno left by an earlier call is not blamed for this write.
    errno = 0;
    const int32_t done = FileWriteHandle(handle_, buffer, count);
    // A write that takes nothing without an error means the device is full.
    if (done < count) writeErrno_ = errno != 0 ? errno : ENOSPC;
    return done;
}

std::string TLargeHandleStream::WriteFailureReason() const {
    return writeErrno_ != 0 ? std::string(std::strerror(writeErrno_)) : std::string();
}

int64_t TLargeHandleStream::Seek(uint16_t origin, int64_t offset) {
    // Unknown origins go to AbstractSeekOrigin rather than to the system.
    if (origin > soFromEnd) AbstractSeekOrigin();
    return FileSeekHandle(handle_, origin, offset);
}

namespace {

THandle OpenOrCreate(const std::string& fileName, uint16_t mode) {
    if (mode == fmCreate) {
        THandle h = FileCreateHandle(fileName);
        if (h == kInvalidHandle)
            throw EFCreateError(Format("Cannot create file %s (%s)", fileName.c_str(), std::strerror(errno)));
        return h;
    }
    THandle h = FileOpenHandle(fileName, mode);
    if (h == kInvalidHandle)
        throw EFOpenError(Format("Cannot open file %s (%s)", fileName.c_str(), std::strerror(errno)));
    return h;
}

} // namespace

TLargeFileStream::TLargeFileStream(const std::string& fileName, uint16_t mode)
    : TLargeHandleStream(OpenOrCreate(fileName, mode)), fileName_(fileName), shownName_(fileName) {}

TLargeFileStream::~TLargeFileStream() {
    CloseHandle();
}

void TLargeFileStream::CloseHandle() {
    if (handle_ != kInvalidHandle) FileCloseHandle(handle_);
    // Marked invalid so that a second call, as from a derived destructor and then this one, closes
    // nothing.
    handle_ = kInvalidHandle;
}

TLargeTempFileStream::TLargeTempFileStream(const std::string& fileName)
    : TLargeFileStream(fileName, fmCreate), deleteName_(fileName) {}

TLargeTempFileStream::~TLargeTempFileStream() {
    // The handle is closed before the delete, which a still-open file could prevent.
    CloseHandle();
    DeleteFile(deleteName_);
}

} // namespace larkeen
