#include "MPEGEncoder/stream/TempFile.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Starts at 0 and is never reset: names stay unique for the whole run.
std::atomic<int32_t> tempFileCounter{0};

} // namespace

std::string MakeTempFileName(const std::string& dir, const std::string& prefix, const std::string& ext) {
    std::string folder = DirectoryExists(dir) ? dir : GetSystemTempDirectory();
    folder = IncludeTrailingPathDelimiter(folder);
    for (;;) {
        // Atomic increments of a signed value wrap around in C++20.
        int32_t n = tempFileCounter.fetch_add(1) + 1;
        if (n < 0) return {};
        std::string name = folder + Format("%s_%d.%s", prefix.c_str(), n, ext.c_str());
        // O_EXCL both tests and claims the name in one step (and refuses symlinks).
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) return name; // the caller's create reports why the folder is unusable
    }
}

TTempFileStream::TTempFileStream() : fileName_(MakeTempFileName({}, "tmp", "tmp")) {
    open(fileName_, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!is_open()) {
        if (!fileName_.empty()) DeleteFile(fileName_); // the reserved name, if any
        throw EFCreateError(Format("Cannot create file %s", fileName_.c_str()));
    }
}

TTempFileStream::~TTempFileStream() {
    close();
    if (!fileName_.empty()) DeleteFile(fileName_);
}

} // namespace larkeen
