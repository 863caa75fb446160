/*
 * Keeps per-source inverse-telecine measurements on disk behind a fixed 294-byte header. The
 * header is built from the source's name, size, modification time, frame range, position count and
 * field order. A caller builds the key from the file, turns it into header bytes, and passes those
 * same bytes to both load and save. Loading accepts a file only when its first 294 bytes equal
 * them; saving writes them followed by the flicker array and then the motion array. The position
 * count stored in the header fixes how many values each array must hold when read back.
 */
#include "filter/telecine/TelecineCache.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/Files.h"

namespace larkeen {

namespace {

constexpr size_t kNameField = 256; // length byte + up to 255 characters
constexpr double kSecondsPerDay = 86400.0;
constexpr double kUnixEpochDays = 25569.0; // 1 January 1970 in days since 30 December 1899
// Byte offset of Positions in the header: 1 version byte + 256 name bytes + four 8-byte fields
// (size, time, start, end) = 289. The int32 and the field-order byte then end the header at 294.
constexpr size_t kPositionsOffset = 289;

// Appends the value's bytes in machine order, the same order GetInt32 reads them in.
template <typename T>
void Put(std::vector<uint8_t>& out, T value) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T)); // little-endian machines only (x86-64, AArch64)
    out.insert(out.end(), raw, raw + sizeof(T));
}

int32_t GetInt32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

bool TelecineCacheKeyForFile(const std::string& fileName, int64_t rangeStart, int64_t rangeEnd,
                             int32_t positions, bool topFieldFirst, TTelecineCacheKey& key) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return false;
    key.SourceFileName = fileName;
    key.FileSize = st.st_size;
    // Seconds since 1970, including the nanosecond part, are turned into days and moved to the
    // 1899 base; a time of 86400 s gives 25570.0.
    key.ModifiedDays =
        (double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9) / kSecondsPerDay + kUnixEpochDays;
    key.RangeStart = rangeStart;
    key.RangeEnd = rangeEnd;
    key.Positions = positions;
    key.TopFieldFirst = topFieldFirst;
    return true;
}

std::vector<uint8_t> TelecineCacheHeader(const TTelecineCacheKey& key) {
    std::vector<uint8_t> out;
    out.reserve(kTelecineCacheHeaderSize);
    out.push_back(kTelecineCacheVersion);
    // The length must fit in one byte, so names longer than 255 bytes keep only their first 255.
    const size_t length = std::min<size_t>(key.SourceFileName.size(), kNameField - 1);
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), key.SourceFileName.begin(),
               key.SourceFileName.begin() + static_cast<ptrdiff_t>(length));
    // Pads the name field with zeros to a fixed 256 bytes after the version byte, so the fields
    // that follow sit at fixed offsets whatever the name length.
    out.resize(1 + kNameField, 0);
    Put<int64_t>(out, key.FileSize);
    Put<double>(out, key.ModifiedDays);
    Put<int64_t>(out, key.RangeStart);
    Put<int64_t>(out, key.RangeEnd);
    Put<int32_t>(out, key.Positions);
    out.push_back(key.TopFieldFirst ? 1 : 0);
    return out;
}

std::string TelecineCacheFileName(const std::string& folder, const std::string& sourceFileName,
                                  int64_t rangeStart, int64_t rangeEnd) {
    const std::string name = ExtractFileName(sourceFileName);
    // Drops the folder and the extension. Folder "/cache/", source "/v/clip.mpg" and range 0–1000
    // give "/cache/24fps-clip-0-1000.dat".
    const std::string base = name.substr(0, name.size() - ExtractFileExt(name).size());
    return folder + "24fps-" + base + "-" + std::to_string(rangeStart) + "-" + std::to_string(rangeEnd) +
           ".dat";
}

bool ParseTelecineCache(std::span<const uint8_t> bytes, std::span<const uint8_t> header,
                        std::vector<int32_t>& flicker, std::vector<int32_t>& motion) {
    // Checks that the header is exactly 294 bytes and the file at least that long before
    // comparing, so the comparison stays within both spans.
    if (header.size() != kTelecineCacheHeaderSize || bytes.size() < header.size()) return false;
    if (!std::equal(header.begin(), header.end(), bytes.begin())) return false;
    // The position count comes from the matching header, never from guesswork.
    const int32_t n = GetInt32(header.data() + kPositionsOffset);
    if (n < 0) return false;
    // Two int32 arrays take 8 bytes per position. This is computed in 64 bits so that n up to
    // INT32_MAX cannot overflow; n = 1000 needs 294 + 8000 bytes.
    const uint64_t arrays = uint64_t(n) * 8;
    // The subtraction cannot wrap because the first check guaranteed bytes is at least the header
    // size.
    if (bytes.size() - header.size() < arrays) return false;
    // Reads into local arrays and moves them out only after every check passes, so a rejected file
    // leaves the caller's arrays as they were.
    std::vector<int32_t> f(static_cast<size_t>(n)), m(static_cast<size_t>(n));
    const uint8_t* p = bytes.data() + header.size();
    for (int32_t i = 0; i < n; ++i) f[size_t(i)] = GetInt32(p + 4 * size_t(i));
    p += 4 * size_t(n);
    for (int32_t i = 0; i < n; ++i) m[size_t(i)] = GetInt32(p + 4 * size_t(i));
    // Negative values other than "not measured" are damage.
    for (int32_t i = 0; i < n; ++i)
        if (f[size_t(i)] < -1 || m[size_t(i)] < -1) return false;
    flicker = std::move(f);
    motion = std::move(m);
    return true;
}

std::vector<uint8_t> SerializeTelecineCache(std::span<const uint8_t> header,
                                            const std::vector<int32_t>& flicker,
                                            const std::vector<int32_t>& motion) {
    // The arrays are written without their lengths. They read back only when each holds exactly
    // the Positions count stored in the header.
    std::vector<uint8_t> out(header.begin(), header.end());
    out.reserve(out.size() + 4 * (flicker.size() + motion.size()));
    for (int32_t v : flicker) Put<int32_t>(out, v);
    for (int32_t v : motion) Put<int32_t>(out, v);
    return out;
}

bool LoadTelecineCache(const std::string& path, std::span<const uint8_t> header,
                       std::vector<int32_t>& flicker, std::vector<int32_t>& motion) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Reads the whole file; an empty or short file is then rejected by the parse.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseTelecineCache(bytes, header, flicker, motion);
}

bool SaveTelecineCache(const std::string& path, std::span<const uint8_t> header,
                       const std::vector<int32_t>& flicker, const std::vector<int32_t>& motion) {
    const std::string folder = ExtractFilePath(path);
    // An empty folder part means the current folder, which needs no creation.
    if (!folder.empty() && !DirectoryExists(folder) && !ForceDirectories(folder)) return false;
    const std::vector<uint8_t> bytes = SerializeTelecineCache(header, flicker, motion);
    const std::string temporary = path + ".tmp";
    {
        // The stream lives in an inner scope so it is closed before the rename below. The trunc
        // flag empties any temporary left by an earlier failed save.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A failed write leaves the stream failed, so this check covers the write as well as the
        // flush; the partial temporary is then removed.
        if (!out.flush()) {
            out.close();
            std::remove(temporary.c_str());
            return false;
        }
    }
    // The target is replaced only by a temporary that was written and flushed whole; if the rename
    // fails, the temporary is removed.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace larkeen
