#include "source/wave/WaveFile.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "MPEGEncoder/stream/LargeFileStream.h"
#include "source/avi/RIFFChunk.h"

namespace larkeen {

namespace {

constexpr uint32_t kRIFF = MakeFourCC("RIFF");
// RF64: a wave file beyond 4 GiB whose 64-bit sizes are in a "ds64" chunk.
constexpr uint32_t kRF64 = MakeFourCC("RF64");
constexpr uint32_t kDs64 = MakeFourCC("ds64");
constexpr uint32_t kWAVE = MakeFourCC("WAVE");
constexpr uint32_t kFmt = MakeFourCC("fmt ");
constexpr uint32_t kData = MakeFourCC("data");
// Far above any real format record (extensible is 40 bytes).
constexpr int64_t kMaxFormatSize = 4096;

} // namespace

TWaveFileReader::TWaveFileReader(TLargeStream& stream) : stream_(stream) {
    Parse();
}

TWaveFileReader::TWaveFileReader(const std::string& fileName)
    : ownStream_(std::make_unique<TLargeFileStream>(fileName, fmOpenRead | fmShareDenyWrite)),
      stream_(*ownStream_) {
    Parse();
}

TWaveFileReader::~TWaveFileReader() = default;

void TWaveFileReader::Parse() {
    const int64_t fileSize = stream_.GetSize();
    uint8_t head[12];
    const bool rf64 = ReadAt(stream_, 0, head, 12) && GetLE32(head) == kRF64 && GetLE32(head + 8) == kWAVE;
    // An RF64 file's 32-bit sizes are placeholders: the walk covers the
    // whole file and the data size comes from "ds64".
    TRIFFWalker walker(stream_, rf64 ? 12 : 0, rf64 ? fileSize - 12 : fileSize);
    TRIFFChunk c;
    if (!rf64) {
        if (!walker.Next(c) || c.Id != kRIFF || c.ListType != kWAVE)
            throw EWaveFileError("This is not a wave file");
        walker.Descend(c);
    }
    const int depth = rf64 ? 0 : 1;
    bool haveData = false;
    int64_t ds64DataSize = -1;
    while (walker.Next(c) && c.Depth == depth) {
        if (rf64 && c.Id == kDs64 && c.DataSize >= 16) {
            uint8_t sizes[16];
            if (ReadAt(stream_, c.DataPosition, sizes, 16))
                ds64DataSize = static_cast<int64_t>(GetLE64(sizes + 8) & 0x7FFFFFFFFFFFFFFF);
        } else if (c.Id == kFmt && !format_) {
            if (c.DataSize > kMaxFormatSize) throw EWaveFileError("Invalid wave format");
            std::vector<uint8_t> bytes(static_cast<size_t>(c.DataSize));
            if (!ReadAt(stream_, c.DataPosition, bytes.data(), static_cast<int32_t>(bytes.size())))
                throw EWaveFileError("Invalid wave format");
            auto format = TWaveFormat::FromBytes(bytes.data(), bytes.size());
            if (!format) throw EWaveFileError("Invalid wave format");
            format_ = std::make_unique<TWaveFormat>(*format);
        } else if (c.Id == kData && !haveData) {
            dataPosition_ = c.DataPosition;
            dataSize_ = c.DataSize;
            if (rf64 && c.DeclaredSize == 0xFFFFFFFFu && ds64DataSize >= 0)
                dataSize_ = std::min(ds64DataSize, fileSize - c.DataPosition);
            haveData = true;
            // The data of an RF64 file runs past what a 32-bit size can say:
            // nothing after it is looked at.
            if (rf64) break;
        }
    }
    if (!format_) throw EWaveFileError("The wave file has no format");
    if (!haveData) throw EWaveFileError("The wave file has no data");
}

int32_t TWaveFileReader::ReadData(int64_t offset, void* buffer, int32_t count) {
    if (!buffer || offset < 0 || count <= 0 || offset >= dataSize_) return 0;
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, dataSize_ - offset));
    std::lock_guard guard(lock_);
    return ReadAt(stream_, dataPosition_ + offset, buffer, n) ? n : 0;
}

} // namespace larkeen
