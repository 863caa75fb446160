// Unique temporary file names and a small self-deleting scratch file.
#pragma once

#include <fstream>
#include <string>

namespace larkeen {

// A new name "<dir>/<prefix>_<n>.<ext>", n from one process-wide counter that
// every prefix shares. A missing or non-folder dir falls back to the system
// temporary folder. The name is reserved by creating the file empty, so that
// other threads and other processes using the same folder never get it; the
// caller owns (and deletes) that file. Empty once the counter has wrapped.
std::string MakeTempFileName(const std::string& dir, const std::string& prefix, const std::string& ext);

// A binary read/write file in the system temporary folder ("tmp_<n>.tmp"),
// deleted when the object goes away. For small scratch data that does not need
// 64-bit positions. Creation failure raises EFCreateError.
class TTempFileStream : public std::fstream {
public:
    TTempFileStream();
    ~TTempFileStream() override;
    TTempFileStream(const TTempFileStream&) = delete;
    TTempFileStream& operator=(const TTempFileStream&) = delete;

    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
};

} // namespace larkeen
