// An output file that appears only when it is complete: it is written under a
// temporary name in the target's folder and renamed over the target by
// Commit. Without Commit (an error, a stop) the temporary file is removed and
// an existing target is left as it was.
#pragma once

#include <memory>
#include <string>

#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/LargeWriteBufferStream.h"

namespace larkeen {

class TSafeOutputFile {
public:
    // Raises EFCreateError "Cannot create file %s" (the target's name) when the
    // folder is missing or not writable. A target that exists and is not a
    // regular file (a device, a pipe) is written directly.
    explicit TSafeOutputFile(const std::string& target);
    ~TSafeOutputFile();
    TSafeOutputFile(const TSafeOutputFile&) = delete;
    TSafeOutputFile& operator=(const TSafeOutputFile&) = delete;

    // The file behind a write buffer: small writes reach it in large blocks.
    TLargeRandomStream& Stream() { return *buffered_; }
    const std::string& Target() const { return target_; }
    // Where the data goes until Commit.
    const std::string& TemporaryName() const { return temporary_; }
    // True when the target is written directly (a device, a pipe).
    bool Direct() const { return temporary_ == target_; }
    // The bytes written so far; -1 when unknown (a pipe) or after Commit.
    int64_t Size();
    // Removes the temporary file now; an existing target stays as it was.
    void Discard();

    // Writes out the buffer, closes the file and renames it over the target.
    // Raises EWriteError when the last bytes cannot be written, EFCreateError
    // "Cannot create file %s" when the rename fails; either way the temporary
    // file is removed.
    void Commit();

private:
    std::string target_;
    std::string temporary_; // equal to target_ when written directly
    std::unique_ptr<TLargeFileStream> stream_;
    std::unique_ptr<TLargeWriteBufferStream> buffered_;
    bool committed_ = false;
};

} // namespace larkeen
