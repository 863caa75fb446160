// The conversion behind TACMDecoder for every compressed wave format FFmpeg
// decodes (ADPCM, MPEG audio, A-law, µ-law, GSM, floating point, ...).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/ffmpeg/FFAudioDecoder.h"
#include "source/wave/ACMDecoder.h"

namespace larkeen {

namespace {

constexpr int64_t kMaxDestination = 32 << 20;

class TFFmpegACMStream : public TACMStream {
public:
    TFFmpegACMStream(std::unique_ptr<TFFAudioDecoder> decoder, const TWaveFormat& source,
                     const TWaveFormat& output)
        : decoder_(std::move(decoder)), source_(source), output_(output) {}

    int32_t DestinationSize(int32_t sourceBytes) override {
        if (sourceBytes <= 0) return 0;
        const int64_t align = source_.BlockAlign();
        int64_t frames;
        if (decoder_->BlockSamples() > 0) {
            frames = (sourceBytes / align + 2) * int64_t{decoder_->BlockSamples()};
        } else {
            // Room for a generous margin over the nominal byte rate (variable
            // rates, frames held back from the previous piece).
            const double seconds = static_cast<double>(sourceBytes) / source_.AvgBytesPerSec();
            frames =
                static_cast<int64_t>(seconds * source_.SamplesPerSec() * 4) + source_.SamplesPerSec() + 65536;
        }
        return static_cast<int32_t>(std::min(frames * output_.BlockAlign(), kMaxDestination));
    }

    bool Convert(const uint8_t* source, int32_t sourceBytes, uint8_t* destination, int32_t destinationSize,
                 uint32_t flags, int32_t& consumed, int32_t& produced) override {
        if (flags & kStart) {
            decoder_->Reset();
            pending_.clear();
        }
        decoder_->Decode(source, static_cast<size_t>(std::max(sourceBytes, 0)), (flags & kEnd) != 0,
                         pending_);
        // Whatever does not fit waits for the next conversion.
        const size_t align = output_.BlockAlign();
        const size_t n =
            std::min(pending_.size(), static_cast<size_t>(std::max(destinationSize, 0))) / align * align;
        if (n > 0) std::memcpy(destination, pending_.data(), n);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(n));
        consumed = sourceBytes;
        produced = static_cast<int32_t>(n);
        return true;
    }

    int32_t BlockSamples() const override { return decoder_->BlockSamples(); }

    int64_t RestartSample(int64_t sourceBytes) override {
        const int64_t leading = decoder_->LeadingBytes();
        if (leading < 0 || source_.AvgBytesPerSec() == 0) return -1;
        // The first frame found lies on the grid of frames that the nominal
        // byte rate draws; snap to it.
        const double samples =
            static_cast<double>(sourceBytes + leading) / source_.AvgBytesPerSec() * source_.SamplesPerSec();
        const int32_t frame = decoder_->FirstFrameSamples();
        if (frame <= 0) return std::llround(samples);
        return std::llround(samples / frame) * frame;
    }

private:
    std::unique_ptr<TFFAudioDecoder> decoder_;
    TWaveFormat source_;
    TWaveFormat output_;
    std::vector<uint8_t> pending_;
};

} // namespace

std::unique_ptr<TACMStream> OpenFFmpegACMStream(const TWaveFormat& source, const TWaveFormat& output) {
    if (output.FormatTag() != WAVE_FORMAT_PCM) return nullptr;
    TFFWaveSource wave;
    wave.FormatTag = source.EffectiveFormatTag();
    wave.Channels = source.Channels();
    wave.SamplesPerSec = source.SamplesPerSec();
    wave.AvgBytesPerSec = source.AvgBytesPerSec();
    wave.BlockAlign = source.BlockAlign();
    wave.BitsPerSample = source.BitsPerSample();
    // An extensible record's own fields come before the codec's bytes.
    const size_t skip = source.IsExtensible() ? sizeof(TWaveFormatExtensible) - sizeof(TWaveFormatEx) : 0;
    if (source.Extra().size() > skip)
        wave.CodecData.assign(source.Extra().begin() + skip, source.Extra().end());
    if (wave.FormatTag == 0 || output.Channels() != source.Channels() ||
        output.SamplesPerSec() != source.SamplesPerSec())
        return nullptr;
    auto decoder = TFFAudioDecoder::Open(wave, output.BitsPerSample());
    if (!decoder) return nullptr;
    return std::make_unique<TFFmpegACMStream>(std::move(decoder), source, output);
}

} // namespace larkeen
