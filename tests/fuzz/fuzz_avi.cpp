// AVI parsing, index walks, frame conversion and audio reads on arbitrary bytes.
#include <algorithm>
#include <vector>

#include "FuzzACMStream.h"
#include "FuzzInput.h"
#include "source/avi/AVIFile.h"
#include "source/avi/AVIVideoFormat.h"
#include "source/wave/ACMDecoder.h"
#include "source/wave/WaveFormat.h"

using namespace larkeen;

namespace {

// Runs one video stream's index at five frame numbers: the last, the first, the middle, one past
// the end and -1. Each number that resolves to a data frame is located, read whole and, when the
// format is recognised, converted into a 24-bit image.
void ExerciseVideo(TAVIFileReader& reader, int stream) {
    const auto format = TAVIVideoFormat::FromFormat(reader.Stream(stream).Format);
    const int64_t frames = reader.Length(stream);
    // The cut is applied before any reads, so the frame numbers frames - 1 and frames meet a
    // stream already passed through CutShort.
    reader.CutShort(stream, frames - 1);
    std::vector<uint8_t> chunk;
    std::vector<uint8_t> image;
    // The buffer holds three bytes per pixel, so a 320x240 format needs 230400 bytes. It is
    // multiplied in size_t to keep large dimensions from overflowing int. It stays empty for an
    // unrecognised format, and that skips the conversion.
    if (format) image.resize(static_cast<size_t>(format->Width()) * 3 * format->Height());
    for (int64_t n : {frames - 1, int64_t{0}, frames / 2, frames, int64_t{-1}}) {
        int64_t key = n;
        // The key-frame search result is ignored; only the data-frame search below decides whether
        // a read happens.
        reader.FindKey(stream, true, key);
        int64_t data = n;
        if (!reader.FindKey(stream, false, data)) continue;
        TAVIChunkLocation loc;
        // Chunks over 1 << 24 bytes are skipped, so a size field read from the input cannot drive
        // the resize below to a huge allocation.
        if (!reader.Locate(stream, data, loc) || loc.Size > (1u << 24)) continue;
        chunk.resize(loc.Size);
        int32_t bytes = 0;
        int64_t samples = 0;
        if (!reader.Read(stream, data, 1, chunk.data(), static_cast<int32_t>(chunk.size()), bytes, samples))
            continue;
        // Only the bytes actually read are converted, into rows of width * 3 bytes.
        if (format && !image.empty())
            format->Convert(chunk.data(), static_cast<size_t>(bytes), image.data(), format->Width() * 3);
    }
}

// Reads one audio stream twice without a decoder, then decodes it with TACMDecoder, whose OnRead
// pulls blocks back through reader.Read.
void ExerciseAudio(TAVIFileReader& reader, int stream) {
    const TAVIStream& s = reader.Stream(stream);
    const int64_t length = reader.Length(stream);
    reader.CutShort(stream, length - 1);
    std::vector<uint8_t> buffer(4096);
    int32_t bytes = 0;
    int64_t samples = 0;
    // The first read has no buffer and a capacity of 0; the second reads the same place into the
    // 4096-byte buffer. Both start a third of the way in.
    reader.Read(stream, length / 3, 1000, nullptr, 0, bytes, samples);
    reader.Read(stream, length / 3, 1000, buffer.data(), static_cast<int32_t>(buffer.size()), bytes, samples);

    const auto format = TWaveFormat::FromBytes(s.Format.data(), s.Format.size());
    // Decoding needs the stream's sample size to be the format's block size, because the decoder's
    // data size is length * SampleSize and OnRead hands it whole blocks.
    if (!format || format->BlockAlign() != s.SampleSize) return;
    try {
        TACMDecoder decoder(*format, length * s.SampleSize);
        decoder.OnRead = [&](TACMDecoder&, int32_t blocks, int32_t blockSize, void* out, int64_t position) {
            int32_t b = 0;
            int64_t n = 0;
            // Returns the sample count the reader reports, or 0 when the read fails.
            return reader.Read(stream, position, blocks, out, blocks * blockSize, b, n)
                       ? static_cast<int32_t>(n)
                       : 0;
        };
        int32_t delivered = 0;
        // Decoding starts at half the decoder's sample count.
        decoder.Read(buffer.data(), 1 << 20, static_cast<int32_t>(buffer.size()), decoder.SampleCount() / 2,
                     delivered);
    } catch (const EACMError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::RegisterFuzzACMStream();
    auto stream = fuzz::MakeStream(data, size);
    try {
        TAVIFileReader reader(*stream);
        for (int i = 0; i < reader.StreamCount(); ++i) {
            if (reader.Stream(i).IsAudio())
                ExerciseAudio(reader, i);
            else
                ExerciseVideo(reader, i);
        }
    } catch (const Exception&) {
    }
    return 0;
}
