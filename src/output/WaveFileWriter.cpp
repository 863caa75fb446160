/*
 * Writes a wave file header with placeholder sizes, appends the sample data, and in Finish seeks
 * back to patch the sizes as plain RIFF or as RF64. The header is RIFF, WAVE, a 28-byte JUNK
 * chunk, fmt and data. Finish patches at the positions the constructor recorded while writing it,
 * so it relies on nothing else having been written to the stream in between.
 */
#include "output/WaveFileWriter.h"

#include "output/OutputErrors.h"
#include "source/avi/RIFFChunk.h"

namespace larkeen {

namespace {

// The "ds64" payload: RIFF size, data size, sample count (8 bytes each) and
// an empty table length.
constexpr int32_t kDs64Size = 28;

// Every write failure of the sink comes here, so each one reaches the caller as EExportFileError;
// an empty reason gives the bare message.
[[noreturn]] void RaiseWaveWrite(const std::string& reason) {
    const std::string text = "Error writing to the wave file";
    throw EExportFileError(reason.empty() ? text : text + " (" + reason + ")");
}

} // namespace

TWaveFileWriter::TWaveFileWriter(TLargeStream& stream, const TWaveFormat& format)
    : sink_(stream, RaiseWaveWrite), format_(format) {
    // The sizes are filled in at the end: a pipe is refused before anything is written.
    if (!sink_.Seekable()) RaiseWaveWrite("the output cannot seek");
    start_ = sink_.Position();
    const std::vector<uint8_t> record = format_.Bytes();
    sink_.FourCC(MakeFourCC("RIFF"));
    sink_.U32(0);
    sink_.FourCC(MakeFourCC("WAVE"));
    // The JUNK chunk reserves the space that Finish rewrites as ds64 when the file becomes RF64;
    // readers of a plain wave file skip it.
    junkPosition_ = sink_.Position();
    sink_.FourCC(MakeFourCC("JUNK"));
    sink_.U32(kDs64Size);
    sink_.Zeros(kDs64Size);
    sink_.FourCC(MakeFourCC("fmt "));
    sink_.U32(static_cast<uint32_t>(record.size()));
    sink_.Write(record.data(), static_cast<int64_t>(record.size()));
    // Chunks are word-aligned: an odd record, such as 18 + 1 bytes, gets a pad byte that is not
    // counted in its size.
    if (record.size() % 2) sink_.U8(0);
    dataHeaderPosition_ = sink_.Position();
    sink_.FourCC(MakeFourCC("data"));
    sink_.U32(0);
}

void TWaveFileWriter::Write(const void* data, int64_t size) {
    if (!data || size <= 0) return;
    sink_.Write(data, size);
    dataSize_ += size;
}

void TWaveFileWriter::Finish(int64_t rf64Threshold) {
    if (finished_) return;
    finished_ = true;
    if (dataSize_ % 2) sink_.U8(0);
    // The RIFF size covers everything after its own 8-byte header, the pad byte included: with an
    // 18-byte record the header is 82 bytes, so 1000 data bytes give 1074.
    const int64_t riffSize = sink_.Position() - start_ - 8;
    rf64_ = riffSize > rf64Threshold || dataSize_ > kMaxRIFFSize;
    if (!rf64_) {
        sink_.PatchU32(start_ + 4, static_cast<uint32_t>(riffSize));
        sink_.PatchU32(dataHeaderPosition_ + 4, static_cast<uint32_t>(dataSize_));
        return;
    }
    const uint32_t rf64 = MakeFourCC("RF64"), ds64 = MakeFourCC("ds64");
    sink_.Patch(start_, &rf64, 4);
    sink_.PatchU32(start_ + 4, 0xFFFFFFFFu);
    sink_.Patch(junkPosition_, &ds64, 4);
    sink_.PatchU64(junkPosition_ + 8, static_cast<uint64_t>(riffSize));
    sink_.PatchU64(junkPosition_ + 16, static_cast<uint64_t>(dataSize_));
    // The sample count is known only for PCM with a non-zero block size; otherwise 0 is stored.
    const int64_t samples =
        format_.BlockAlign() > 0 && format_.IsPCM() ? dataSize_ / format_.BlockAlign() : 0;
    sink_.PatchU64(junkPosition_ + 24, static_cast<uint64_t>(samples));
    sink_.PatchU32(dataHeaderPosition_ + 4, 0xFFFFFFFFu);
}

} // namespace larkeen
