// The measurement cache of inverse telecine: one file per source and frame
// range ("24fps-NAME-START-END.dat" in the analysis cache folder) holding the
// flicker and motion values. A file is used only when its 294-byte header
// matches the source (name, size, modification time, range, field order)
// exactly; anything else (missing, damaged, short) is ignored and rebuilt.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace larkeen {

constexpr uint8_t kTelecineCacheVersion = 3;
constexpr size_t kTelecineCacheHeaderSize = 294;

struct TTelecineCacheKey {
    std::string SourceFileName; // stored up to 255 bytes
    int64_t FileSize = 0;
    double ModifiedDays = 0; // days since 30 December 1899, UTC
    int64_t RangeStart = 0, RangeEnd = 0;
    int32_t Positions = 0;
    bool TopFieldFirst = true;
};

// The key of a file on disk (size and st_mtim); false when it cannot be examined.
bool TelecineCacheKeyForFile(const std::string& fileName, int64_t rangeStart, int64_t rangeEnd,
                             int32_t positions, bool topFieldFirst, TTelecineCacheKey& key);

std::vector<uint8_t> TelecineCacheHeader(const TTelecineCacheKey& key);

// The cache file of a source: "24fps-%s-%d-%d.dat" (name without folder and
// extension) in `folder` (with a trailing "/").
std::string TelecineCacheFileName(const std::string& folder, const std::string& sourceFileName,
                                  int64_t rangeStart, int64_t rangeEnd);

// Reads the arrays when `bytes` starts with `header` and holds both arrays
// whole (extra bytes are ignored); otherwise false and the arrays untouched.
bool ParseTelecineCache(std::span<const uint8_t> bytes, std::span<const uint8_t> header,
                        std::vector<int32_t>& flicker, std::vector<int32_t>& motion);
std::vector<uint8_t> SerializeTelecineCache(std::span<const uint8_t> header,
                                            const std::vector<int32_t>& flicker,
                                            const std::vector<int32_t>& motion);

// File forms; failures are reported by the result, never raised.
bool LoadTelecineCache(const std::string& path, std::span<const uint8_t> header,
                       std::vector<int32_t>& flicker, std::vector<int32_t>& motion);
// Creates the folder when missing; writes through a temporary file and a rename.
bool SaveTelecineCache(const std::string& path, std::span<const uint8_t> header,
                       const std::vector<int32_t>& flicker, const std::vector<int32_t>& motion);

} // namespace larkeen
