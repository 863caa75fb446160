// Operating-system files with 64-bit positions, and path helpers.
// A handle is a POSIX file descriptor; kInvalidHandle marks a failed open.
#pragma once

#include <cstdint>
#include <string>

namespace larkeen {

using THandle = int;
constexpr THandle kInvalidHandle = -1;

// Open modes of the large file streams: fmCreate makes a new, empty file with
// read and write access that nobody else may open; any other value opens an
// existing file with the access in bits 0-1 and the sharing in bits 4-6.
constexpr uint16_t fmCreate = 0xFFFF;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

// Sharing is enforced between processes and open handles with advisory locks:
// exclusive modes take an exclusive lock, "others may read" a shared one, the
// others none. A conflicting lock makes the open fail like a sharing violation.
THandle FileCreateHandle(const std::string& name);
THandle FileOpenHandle(const std::string& name, uint16_t mode);
void FileCloseHandle(THandle handle);
// Bytes transferred, 0 when the call fails.
int32_t FileReadHandle(THandle handle, void* buffer, int32_t count);
int32_t FileWriteHandle(THandle handle, const void* buffer, int32_t count);
// Origin 0 beginning, 1 current, 2 end; the new position or -1 on failure.
int64_t FileSeekHandle(THandle handle, int origin, int64_t offset);

bool FileExists(const std::string& name);
bool DirectoryExists(const std::string& name);
bool DeleteFile(const std::string& name);
bool ForceDirectories(const std::string& name);

constexpr char kPathDelim = '/';
std::string IncludeTrailingPathDelimiter(const std::string& dir);
// A relative name made absolute against the working folder; an absolute or
// empty name, or one when the working folder cannot be read, as it is.
std::string AbsoluteFileName(const std::string& name);
std::string ExtractFileName(const std::string& path);
std::string ExtractFilePath(const std::string& path); // with the trailing delimiter
std::string ExtractFileExt(const std::string& path);  // with the dot, or empty
std::string ChangeFileExt(const std::string& path, const std::string& ext);

// The system temporary folder ($TMPDIR, else /tmp), with a trailing delimiter.
std::string GetSystemTempDirectory();

} // namespace larkeen
