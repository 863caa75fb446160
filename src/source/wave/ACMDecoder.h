// Audio to PCM with random access by sample position. PCM sources pass
// straight through; other formats go through a conversion stream found among
// the registered stream factories (or, failing those, FFmpeg's decoders),
// decoded into a window that follows the reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Sync.h"
#include "source/wave/WaveFormat.h"

namespace larkeen {

class EACMError : public Exception {
    using Exception::Exception;
};
class EACMDecoderError : public EACMError {
    using EACMError::EACMError;
};

// One conversion from a source format to PCM, like an audio compression
// manager stream.
class TACMStream {
public:
    static constexpr uint32_t kStart = 0x10; // first block after a seek: reset the decoder state
    static constexpr uint32_t kEnd = 0x20;   // the source data ends with this block

    virtual ~TACMStream() = default;
    // Destination bytes enough for converting sourceBytes; <= 0 when unknown.
    virtual int32_t DestinationSize(int32_t sourceBytes) = 0;
    // Converts whole source blocks; false on failure. consumed and produced are
    // byte counts; produced never exceeds destinationSize.
    virtual bool Convert(const uint8_t* source, int32_t sourceBytes, uint8_t* destination,
                         int32_t destinationSize, uint32_t flags, int32_t& consumed, int32_t& produced) = 0;
    // Sample frames each source block decodes to, when that is fixed; 0 when
    // the stream cannot tell (the average byte rate then places the blocks).
    virtual int32_t BlockSamples() const { return 0; }
    // After a conversion flagged kStart that began at source byte sourceBytes:
    // the output sample frame its first output belongs to; -1 when unknown.
    virtual int64_t RestartSample(int64_t sourceBytes) { return -1; }
};

// The FFmpeg conversion for the pair of formats, or null.
std::unique_ptr<TACMStream> OpenFFmpegACMStream(const TWaveFormat& source, const TWaveFormat& output);

// Returns a stream for the pair of formats, or null when it cannot convert it.
using TACMStreamFactory =
    std::function<std::unique_ptr<TACMStream>(const TWaveFormat& source, const TWaveFormat& output)>;

// Decoder back ends register here; the newest registration is asked first.
int RegisterACMStreamFactory(TACMStreamFactory factory);
void UnregisterACMStreamFactory(int id);

class TACMDecoder {
public:
    // Reads `blocks` source blocks of `blockSize` bytes starting at source block
    // `blockPosition` into buffer; returns the number of blocks read.
    using TReadEvent = std::function<int32_t(TACMDecoder& sender, int32_t blocks, int32_t blockSize,
                                             void* buffer, int64_t blockPosition)>;

    // sourceBytes is the length of the source data. Raises EACMDecoderError.
    TACMDecoder(const TWaveFormat& source, int64_t sourceBytes);
    ~TACMDecoder();
    TACMDecoder(const TACMDecoder&) = delete;
    TACMDecoder& operator=(const TACMDecoder&) = delete;

    // Delivers up to `frames` sample frames from output position `position`,
    // cut to the buffer and to SampleCount; true when at least one was delivered.
    bool Read(void* buffer, int32_t frames, int32_t bufferSize, int64_t position, int32_t& delivered);

    int64_t SampleCount() const { return sampleCount_; }
    const TWaveFormat& SourceFormat() const { return source_; }
    const TWaveFormat& OutputFormat() const { return output_; }
    bool IsPassThrough() const { return !stream_; }

    TReadEvent OnRead;

private:
    void Restart(int64_t position);
    // Decodes the next piece; false when the source has no more data.
    bool DecodeForward();

    TWaveFormat source_;
    TWaveFormat output_;
    int64_t sourceBytes_ = 0;
    int64_t sampleCount_ = 0;
    std::unique_ptr<TACMStream> stream_;
    int32_t blockSamples_ = 0;
    std::vector<uint8_t> sourceBuffer_;
    std::vector<uint8_t> destinationBuffer_;
    int64_t sourcePosition_ = 0;
    int64_t windowStart_ = 0;
    int64_t windowLength_ = 0;
    // The next conversion starts the codec afresh (at the start or after a
    // restart); the window it produces still has to be placed.
    bool startPending_ = true;
    bool labelPending_ = true;
    int64_t restartBytes_ = 0;
    TCriticalSection lock_;
};

} // namespace larkeen
