#include "source/wave/WaveFile.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "MPEGEncoder/stream/LargeFileStream.h"
#include "source/avi/RIFFChunk.h"

namespace larkeen {

namespace {

constexpr uint32_t kRIFF = MakeFourCC("RIFF");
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
    TRIFFWalker walker(stream_, 0, stream_.GetSize());
    TRIFFChunk c;
    if (!walker.Next(c) || c.Id != kRIFF || c.ListType != kWAVE)
        throw EWaveFileError("This is not a wave file");
    walker.Descend(c);
    bool haveData = false;
    while (walker.Next(c) && c.Depth == 1) {
        if (c.Id == kFmt && !format_) {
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
            haveData = true;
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
