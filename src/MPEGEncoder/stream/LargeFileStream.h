// Streams over operating-system files: a borrowed handle, a named file and a
// temporary file that is deleted with its stream.
#pragma once

#include <cstdint>
#include <string>

#include "MPEGEncoder/stream/LargeStream.h"
#include "platform/Files.h"

namespace larkeen {

// Wraps an open handle; the caller keeps ownership and closes it.
class TLargeHandleStream : public TLargeRandomStream {
public:
    explicit TLargeHandleStream(THandle handle) : handle_(handle) {}
    TLargeHandleStream(const TLargeHandleStream&) = delete;
    TLargeHandleStream& operator=(const TLargeHandleStream&) = delete;

    // One system call each: the bytes transferred, 0 on failure.
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // The system's text for the last short write ("No space left on device").
    std::string WriteFailureReason() const override;
    // The new position, or -1 when the system refuses the seek.
    int64_t Seek(uint16_t origin, int64_t offset) override;

    THandle Handle() const { return handle_; }

protected:
    THandle handle_;

private:
    int writeErrno_ = 0;
};

// mode fmCreate (0xFFFF) makes a new, empty file (EFCreateError "Cannot create
// file %s"); any other mode opens an existing file with the access in bits 0-1
// and the sharing in bits 4-6 (EFOpenError "Cannot open file %s").
class TLargeFileStream : public TLargeHandleStream {
public:
    TLargeFileStream(const std::string& fileName, uint16_t mode);
    ~TLargeFileStream() override;

    const std::string& FileName() const { return fileName_; }
    std::string WriteTargetName() const override { return shownName_; }
    // The name messages give (a temporary file stands in for its target).
    void SetShownName(const std::string& name) { shownName_ = name; }

protected:
    void CloseHandle();

private:
    std::string fileName_;
    std::string shownName_;
};

// Created empty like fmCreate; closed and deleted on destruction.
class TLargeTempFileStream : public TLargeFileStream {
public:
    explicit TLargeTempFileStream(const std::string& fileName);
    ~TLargeTempFileStream() override;

private:
    std::string deleteName_;
};

} // namespace larkeen
