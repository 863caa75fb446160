/*
 * Decodes wave data to PCM and gives random access by output sample position. Stream factories sit
 * in a mutex-guarded registry; the newest is asked first, and the FFmpeg stream is the last
 * resort. The constructor picks the PCM output format, counts samples and sizes both buffers once.
 * Read either passes PCM straight through OnRead or copies from a decoded window in
 * destinationBuffer_. DecodeForward moves that window ahead piece by piece, and Restart moves it
 * back to just before the wanted position when that position lies behind it or too far ahead.
 */
#include "source/wave/ACMDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

namespace larkeen {

namespace {

const char* const kInitError = "An error occurred while trying to initialize ACM";
const char* const kOpenError = "Unable to open ACM";
const char* const kDecodeError = "An error occurred while trying to decode the audio";

// One second of any real compressed format is far below this (uncompressed
// 8 channels of 32-bit samples at 192 kHz make 6 MB).
constexpr int64_t kMaxSourceCapacity = 16 << 20;
constexpr int32_t kMaxDestinationCapacity = 64 << 20;

// Each entry has an id, so unregistering removes exactly the one registration it was given for.
struct TFactoryList {
    std::mutex Lock;
    int NextId = 1;
    std::vector<std::pair<int, TACMStreamFactory>> Items;
};

TFactoryList& Factories() {
    static TFactoryList list;
    return list;
}

// The factories are copied newest first under the lock and then called without it, so a factory
// never runs while the registry is locked.
std::unique_ptr<TACMStream> OpenStream(const TWaveFormat& source, const TWaveFormat& output) {
    std::vector<TACMStreamFactory> factories;
    {
        std::lock_guard guard(Factories().Lock);
        for (auto it = Factories().Items.rbegin(); it != Factories().Items.rend(); ++it)
            factories.push_back(it->second);
    }
    for (const auto& factory : factories)
        if (auto stream = factory(source, output)) return stream;
    return OpenFFmpegACMStream(source, output);
}

} // namespace

// Ids start at 1 and only ever increase, so an id is never handed out twice.
int RegisterACMStreamFactory(TACMStreamFactory factory) {
    std::lock_guard guard(Factories().Lock);
    const int id = Factories().NextId++;
    Factories().Items.emplace_back(id, std::move(factory));
    return id;
}

// An unknown id removes nothing.
void UnregisterACMStreamFactory(int id) {
    std::lock_guard guard(Factories().Lock);
    auto& items = Factories().Items;
    items.erase(
        std::remove_if(items.begin(), items.end(), [id](const auto& item) { return item.first == id; }),
        items.end());
}

TACMDecoder::TACMDecoder(const TWaveFormat& source, int64_t sourceBytes)
    : source_(source), output_(source), sourceBytes_(std::max<int64_t>(sourceBytes, 0)) {
    if (source_.IsPCM()) {
        // Extensible PCM holds the same bytes as plain PCM: only the record changes.
        output_ = TWaveFormat::MakePCM(source_.Channels(), source_.SamplesPerSec(), source_.BitsPerSample());
        // For example, 1,000,000 bytes of 16-bit stereo (block align 4) give 250,000 frames.
        sampleCount_ = sourceBytes_ / output_.BlockAlign();
        return;
    }

    // Compressed samples decode to at least 16 bits: 4-bit ADPCM and 8-bit
    // companded formats carry more than 8 bits of PCM.
    if (source_.BitsPerSample() > 64) throw EACMDecoderError(kOpenError);
    // This rounds to the nearest byte and then clamps: 4 bits gives 8 and then 16, 20 gives 24, 32
    // stays 32, and 64 is clamped to 32.
    int bits = (source_.BitsPerSample() + 4) / 8 * 8;
    bits = std::clamp(bits, 16, 32);
    // The PCM record must be able to describe the result.
    const int64_t outputAlign = int64_t{source_.Channels()} * (bits / 8);
    // BlockAlign has to fit in 16 bits and the byte rate in 32 bits.
    if (outputAlign > 0xFFFF || outputAlign * source_.SamplesPerSec() > 0xFFFFFFFF)
        throw EACMDecoderError(kOpenError);
    output_ = TWaveFormat::MakePCM(source_.Channels(), source_.SamplesPerSec(), static_cast<uint16_t>(bits));
    // The sample count and the buffer size below both divide by this rate.
    if (source_.AvgBytesPerSec() == 0) throw EACMDecoderError(kOpenError);

    stream_ = OpenStream(source_, output_);
    if (!stream_) throw EACMDecoderError(kOpenError);
    blockSamples_ = std::max(stream_->BlockSamples(), 0);
    if (blockSamples_ > 0)
        sampleCount_ = sourceBytes_ / source_.BlockAlign() * blockSamples_;
    else
        // Only whole blocks are ever read, so a piece at the end that is
        // shorter than a block is left out of the count too.
        sampleCount_ = std::llround(static_cast<double>(sourceBytes_ - sourceBytes_ % source_.BlockAlign()) /
                                    source_.AvgBytesPerSec() * output_.SamplesPerSec());

    // Whole source blocks, just under one second.
    const int64_t align = source_.BlockAlign();
    const int64_t sourceCapacity =
        align * std::max<int64_t>((static_cast<int64_t>(source_.AvgBytesPerSec()) - align + 1) / align, 1);
    if (sourceCapacity > kMaxSourceCapacity) throw EACMDecoderError(kInitError);
    // The stream sizes the destination for one full source buffer, so a single conversion always
    // fits into it.
    const int32_t destinationCapacity = stream_->DestinationSize(static_cast<int32_t>(sourceCapacity));
    if (destinationCapacity <= 0 || destinationCapacity > kMaxDestinationCapacity)
        throw EACMDecoderError(kInitError);
    sourceBuffer_.assign(static_cast<size_t>(sourceCapacity), 0);
    destinationBuffer_.assign(static_cast<size_t>(destinationCapacity), 0);
}

TACMDecoder::~TACMDecoder() = default;

void TACMDecoder::Restart(int64_t position) {
    const double rate = source_.SamplesPerSec();
    const int64_t align = source_.BlockAlign();
    // Decoding starts 0.4 s of samples before the wanted position, clamped at 0; at 44100 Hz, a
    // seek to 100000 starts at 82360.
    const int64_t start = std::max<int64_t>(0, static_cast<int64_t>(position - 0.4 * rate));
    // The window is emptied so the next DecodeForward keeps windowStart_ as it is set here, and
    // both flags make that conversion reset the codec and place the window.
    windowLength_ = 0;
    startPending_ = true;
    labelPending_ = true;
    // The window is labelled from the block decoding really starts at, not
    // from the wanted position, or its samples would sit up to a block late.
    if (blockSamples_ > 0) {
        // With 1017-frame blocks, 82360 falls in block 80, so decoding starts at block 80 and the
        // window at frame 81360.
        const int64_t block = start / blockSamples_;
        sourcePosition_ = block * align;
        windowStart_ = block * blockSamples_;
    } else {
        // Without a fixed block size, the average byte rate gives the byte offset, which is then
        // rounded down to a whole block.
        const int64_t bytes =
            std::max<int64_t>(0, static_cast<int64_t>(start / rate * source_.AvgBytesPerSec()));
        sourcePosition_ = bytes - bytes % align;
        windowStart_ =
            static_cast<int64_t>(static_cast<double>(sourcePosition_) / source_.AvgBytesPerSec() * rate);
    }
}

bool TACMDecoder::DecodeForward() {
    const bool starting = startPending_;
    // The new window starts where the previous one ended.
    windowStart_ += windowLength_;
    windowLength_ = 0;

    const int32_t align = source_.BlockAlign();
    const int64_t wanted = std::min<int64_t>(sourceBytes_ - sourcePosition_, sourceBuffer_.size());
    const int32_t blocks = static_cast<int32_t>(std::max<int64_t>(wanted, 0) / align);
    int32_t got = 0;
    if (blocks > 0 && OnRead)
        got = OnRead(*this, blocks, align, sourceBuffer_.data(), sourcePosition_ / align);
    // The reader's count is clamped, so a short read or a bad return can only shrink the piece.
    got = std::clamp(got, 0, blocks);
    const int32_t bytes = got * align;
    // At the end of the data the window stays empty and the call reports that nothing more can be
    // read.
    if (bytes <= 0) return false;

    uint32_t flags = 0;
    if (starting) flags |= TACMStream::kStart;
    startPending_ = false;
    // A trailing piece shorter than a block is never read: the data ends here.
    if (sourcePosition_ + bytes + align > sourceBytes_) flags |= TACMStream::kEnd;
    int32_t consumed = 0;
    int32_t produced = 0;
    const bool ok =
        stream_->Convert(sourceBuffer_.data(), bytes, destinationBuffer_.data(),
                         static_cast<int32_t>(destinationBuffer_.size()), flags, consumed, produced);
    // Output that breaks the stream's promises throws, rather than being treated as a short read.
    if (!ok || consumed <= 0 || consumed > bytes || produced < 0 ||
        produced > static_cast<int32_t>(destinationBuffer_.size()))
        throw EACMDecoderError(kDecodeError);
    windowLength_ = produced / output_.BlockAlign();
    // restartBytes_ records the source byte where the kStart conversion began.
    if (starting) restartBytes_ = sourcePosition_;
    // The window is labelled by the first conversion after a restart that produces output, which
    // can come later than the kStart one.
    if (labelPending_ && windowLength_ > 0) {
        // Frames found by parsing start where the stream found the first one.
        if (blockSamples_ == 0) {
            const int64_t first = stream_->RestartSample(restartBytes_);
            if (first >= 0) windowStart_ = first;
        }
        labelPending_ = false;
    }
    // The source moves on by what the stream consumed, which may be less than what was read.
    sourcePosition_ += consumed;
    return true;
}

bool TACMDecoder::Read(void* buffer, int32_t frames, int32_t bufferSize, int64_t position,
                       int32_t& delivered) {
    delivered = 0;
    if (!buffer || bufferSize <= 0 || position < 0) return false;
    // The count is limited by the frames asked for, the frames the buffer can hold and the frames
    // left before SampleCount.
    int64_t count = std::min<int64_t>(frames, bufferSize / output_.BlockAlign());
    if (position >= sampleCount_) return false;
    count = std::min<int64_t>(count, sampleCount_ - position);
    if (count <= 0) return false;

    std::lock_guard guard(lock_);
    if (!stream_) {
        if (!OnRead) return false;
        // In pass-through mode a sample position is used directly as the block position, with the
        // output block alignment as the block size.
        const int32_t n = OnRead(*this, static_cast<int32_t>(count), output_.BlockAlign(), buffer, position);
        delivered = std::clamp<int32_t>(n, 0, static_cast<int32_t>(count));
        return delivered > 0;
    }

    auto* out = static_cast<uint8_t*>(buffer);
    const int32_t outAlign = output_.BlockAlign();
    // A target no more than 0.1 s past the window (4410 frames at 44100 Hz) is reached by decoding
    // on; anything further, or anything behind the window, restarts.
    const double forwardReach = 0.1 * source_.SamplesPerSec();
    int64_t p = position;
    int64_t left = count;
    while (left > 0) {
        const int64_t windowEnd = windowStart_ + windowLength_;
        if (p < windowStart_ || p >= windowEnd) {
            // Here p < windowEnd can only mean p lies before windowStart_.
            if (p < windowEnd || static_cast<double>(p - windowEnd) > forwardReach) Restart(p);
            while (windowStart_ + windowLength_ <= p) {
                if (!DecodeForward()) {
                    windowLength_ = 0;
                    break;
                }
            }
            // When the data runs out, the loop stops and whatever was already copied is returned.
            if (windowLength_ == 0) break;
        }
        const int64_t n = std::min(left, windowStart_ + windowLength_ - p);
        if (n <= 0) break;
        // The copy starts (p − windowStart_) frames into the window.
        std::memcpy(out, destinationBuffer_.data() + (p - windowStart_) * outAlign,
                    static_cast<size_t>(n * outAlign));
        out += n * outAlign;
        p += n;
        left -= n;
        delivered += static_cast<int32_t>(n);
    }
    return delivered > 0;
}

} // namespace larkeen
