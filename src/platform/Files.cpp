/*
 * Wraps POSIX descriptors for the large file streams. Opening maps the access and sharing bits of
 * the fm* modes onto open flags and non-blocking flock locks, and reads and writes loop until the
 * whole count is moved. The path helpers work on strings alone, with '/' as the only delimiter;
 * the existence checks are the exception and call stat.
 */
#include "platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace larkeen {

namespace {

// Sharing 0 and 1 take an exclusive lock, 2 a shared one, and 3, 4 or any other value none.
// LOCK_NB makes a conflicting lock fail at once instead of waiting, and the lock goes away when
// the descriptor is closed.
bool TakeShareLock(THandle fd, uint16_t share) {
    int op;
    switch (share) {
    case 0:
    case 1:
        op = LOCK_EX;
        break;
    case 2:
        op = LOCK_SH;
        break;
    default:
        return true;
    }
    return ::flock(fd, op | LOCK_NB) == 0;
}

} // namespace

THandle FileCreateHandle(const std::string& name) {
    // There is no O_TRUNC here: the file is emptied only after the lock is held. The mode 0666 is
    // reduced by the process umask.
    THandle fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return kInvalidHandle;
    // Lock before truncating so that a file someone else holds is left intact.
    // Devices such as /dev/null cannot be truncated and need not be.
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!TakeShareLock(fd, 0) || (regular && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return kInvalidHandle;
    }
    return fd;
}

THandle FileOpenHandle(const std::string& name, uint16_t mode) {
    int flags;
    switch (mode & 3) {
    case 0:
        flags = O_RDONLY;
        break;
    case 1:
        flags = O_WRONLY;
        break;
    case 2:
        flags = O_RDWR;
        break;
    default:
        // Access value 3 has no meaning and is refused.
        return kInvalidHandle;
    }
    THandle fd = ::open(name.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return kInvalidHandle;
    struct stat st;
    // A directory opens read-only without error, so it is refused here. The sharing comes from
    // bits 4-6: fmOpenRead | fmShareDenyWrite is 0x20, which gives 2 and a shared lock.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || !TakeShareLock(fd, (mode >> 4) & 7)) {
        ::close(fd);
        return kInvalidHandle;
    }
    return fd;
}

void FileCloseHandle(THandle handle) {
    if (handle != kInvalidHandle) ::close(handle);
}

int32_t FileReadHandle(THandle handle, void* buffer, int32_t count) {
    if (count <= 0) return 0;
    char* p = static_cast<char*>(buffer);
    int32_t done = 0;
    // Regular files return short counts only at the end; pipes may need more calls.
    while (done < count) {
        // An interrupted call is retried. End of file or an error stops the loop, and the bytes
        // moved so far are returned.
        ssize_t n = ::read(handle, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t FileWriteHandle(THandle handle, const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    const char* p = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(handle, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int64_t FileSeekHandle(THandle handle, int origin, int64_t offset) {
    // Any origin other than 0 or 1 counts as the end.
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(handle, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

bool FileExists(const std::string& name) {
    struct stat st;
    // Anything but a directory counts, devices and pipes included; stat follows symbolic links.
    return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& name) {
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& name) {
    return ::unlink(name.c_str()) == 0;
}

bool ForceDirectories(const std::string& name) {
    std::error_code ec;
    std::filesystem::create_directories(name, ec);
    // Success is judged by the folder existing afterwards, so a folder that already exists gives
    // true.
    return DirectoryExists(name);
}

std::string IncludeTrailingPathDelimiter(const std::string& dir) {
    if (!dir.empty() && dir.back() == kPathDelim) return dir;
    return dir + kPathDelim;
}

std::string AbsoluteFileName(const std::string& name) {
    if (name.empty() || name.front() == '/') return name;
    char cwd[4096];
    // A working folder longer than the 4096-byte buffer makes getcwd fail, and the name comes back
    // unchanged.
    if (!getcwd(cwd, sizeof cwd)) return name;
    return IncludeTrailingPathDelimiter(cwd) + name;
}

std::string ExtractFileName(const std::string& path) {
    size_t p = path.find_last_of(kPathDelim);
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string ExtractFilePath(const std::string& path) {
    size_t p = path.find_last_of(kPathDelim);
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtractFileExt(const std::string& path) {
    // Searching for the last dot or slash keeps a dot in a folder name from counting: "/a.b/c" has
    // no extension, and ChangeFileExt appends to it.
    size_t p = path.find_last_of("./");
    if (p == std::string::npos || path[p] != '.') return {};
    return path.substr(p);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    size_t p = path.find_last_of("./");
    if (p == std::string::npos || path[p] != '.') return path + ext;
    return path.substr(0, p) + ext;
}

std::string GetSystemTempDirectory() {
    const char* env = std::getenv("TMPDIR");
    // $TMPDIR is used only when it is set, non-empty and an existing folder.
    std::string dir = (env && *env && DirectoryExists(env)) ? env : "/tmp";
    return IncludeTrailingPathDelimiter(dir);
}

} // namespace larkeen
