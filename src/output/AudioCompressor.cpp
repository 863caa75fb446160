/*
 * Converts PCM sample frames into a wave format chosen by a target record and hands the result on
 * in whole target blocks. The constructor checks the source against the target, picks one of three
 * paths and builds the completed target record: PCM is copied, MPEG Layer II goes to
 * TMPEGAudioEncoder writing into a TAudioCollectStream, and other tags go to TFFAudioEncoder.
 * Write fills buffer_ and calls Convert each time it is full. Convert runs the chosen path and
 * passes the output to Hand, which cuts it into target blocks for OnEncoded. Finish converts the
 * rest with the codec flushed, and lock_ serialises Write and Finish.
 */
#include "output/AudioCompressor.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/audio/AudioEncoder.h"
#include "output/Compressors.h"
#include "output/OutputErrors.h"
#include "platform/StrUtils.h"
#include "platform/ffmpeg/FFAudioEncoder.h"

namespace larkeen {

// Collects what our Layer II encoder writes, to be handed on as blocks.
class TAudioCollectStream : public TLargeStream {
public:
    // Convert swaps these bytes out after every conversion, so the collector only ever holds one
    // conversion's output.
    std::vector<uint8_t> Bytes;
    // Counts every byte ever written and is not reset by that swap, so it serves as the stream
    // position.
    int64_t Total = 0;
    // Write-only: nothing is ever read back.
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        if (count <= 0) return 0;
        const auto* p = static_cast<const uint8_t*>(buffer);
        Bytes.insert(Bytes.end(), p, p + count);
        Total += count;
        return count;
    }
    // Only a query of the current position (soFromCurrent with offset 0) is answered, with Total;
    // any real seek returns -1.
    int64_t Seek(uint16_t origin, int64_t offset) override {
        return origin == soFromCurrent && offset == 0 ? Total : -1;
    }
};

namespace {

// MPEG1WAVEFORMAT and MPEGLAYER3WAVEFORMAT fields.
constexpr uint16_t ACM_MPEG_LAYER2 = 2;
// Mode values for the Layer II extra bytes, one for one channel and one for stereo.
constexpr uint16_t ACM_MPEG_STEREO = 1, ACM_MPEG_SINGLECHANNEL = 8;
constexpr uint16_t ACM_MPEG_ID_MPEG1 = 0x10;
constexpr uint16_t MPEGLAYER3_ID_MPEG = 1;
constexpr uint32_t MPEGLAYER3_FLAG_PADDING_ISO = 0;
constexpr uint16_t kLameCodecDelay = 1393;

// The reason, when given, is added in parentheses on a new line after kACMOpenFailed; with an
// empty reason the bare message is raised.
[[noreturn]] void CannotOpen(const std::string& reason) {
    throw EACMEncoderError(reason.empty() ? std::string(kACMOpenFailed)
                                          : std::string(kACMOpenFailed) + "\r\n(" + reason + ")");
}

// Little-endian, low byte first: 0x1234 is stored as 34 12.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
// Two 16-bit halves, low half first.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, static_cast<uint16_t>(x));
    Put16(v, static_cast<uint16_t>(x >> 16));
}

// A complete record from its fields.
TWaveFormat Record(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytes, uint16_t blockAlign,
                   uint16_t bits, const std::vector<uint8_t>& extra) {
    // Lays out the 18-byte header (tag, channels, rate, average bytes, block align, bits, extra
    // size) and then the extra bytes, and parses them back through FromBytes; a record that does
    // not parse raises CannotOpen.
    std::vector<uint8_t> r;
    Put16(r, tag);
    Put16(r, channels);
    Put32(r, rate);
    Put32(r, avgBytes);
    Put16(r, blockAlign);
    Put16(r, bits);
    // The extra size field is cut to 16 bits.
    Put16(r, static_cast<uint16_t>(extra.size()));
    r.insert(r.end(), extra.begin(), extra.end());
    std::optional<TWaveFormat> f = TWaveFormat::FromBytes(r.data(), r.size());
    if (!f) CannotOpen("an inconsistent target format");
    return *f;
}

} // namespace

// PCM returns the source record unchanged. Other tags get average bytes of bitRate / 8, a block
// align of 1, no bits and no extra bytes; with bitRate 0, MP3 takes its 192000 default, which
// gives 24000 bytes/s. A negative rate is treated as 0.
std::vector<uint8_t> MakeAudioTargetFormat(uint16_t tag, const TWaveFormat& source, int32_t bitRate) {
    if (tag == WAVE_FORMAT_PCM) return source.Bytes();
    const TAudioFormatInfo* info = FindAudioFormat(tag);
    if (bitRate <= 0 && info) bitRate = info->DefaultBitRate;
    std::vector<uint8_t> r;
    Put16(r, tag);
    Put16(r, source.Channels());
    Put32(r, source.SamplesPerSec());
    Put32(r, static_cast<uint32_t>(std::max(bitRate, 0) / 8));
    Put16(r, 1);
    Put16(r, 0);
    Put16(r, 0);
    return r;
}

TACMEncoder::TACMEncoder(const TWaveFormat& source, std::span<const uint8_t> target) : source_(source) {
    if (!source_.IsPCM()) CannotOpen("the source is not PCM");
    std::optional<TWaveFormat> asked = TWaveFormat::FromBytes(target.data(), target.size());
    if (!asked) CannotOpen("the target format record is damaged");
    const uint16_t tag = asked->EffectiveFormatTag();
    // Rate and channel count must match, since no path resamples or remixes.
    if (asked->SamplesPerSec() != source_.SamplesPerSec() || asked->Channels() != source_.Channels())
        CannotOpen(Format("the target's %u Hz, %u channels differ from the source's %u Hz, %u channels",
                          asked->SamplesPerSec(), asked->Channels(), source_.SamplesPerSec(),
                          source_.Channels()));
    const TAudioFormatInfo* info = FindAudioFormat(tag);
    if (!info) CannotOpen(Format("no encoder for wave format 0x%04X", tag));
    // The asked average byte rate is used only for formats with a choice of rates. MP3 asked at
    // 16000 bytes/s gets 128000 bit/s. IMA ADPCM has a default of 0, so it gets 0.
    const int32_t bitRate = static_cast<int32_t>(asked->AvgBytesPerSec()) * 8 > 0 && info->DefaultBitRate > 0
                                ? static_cast<int32_t>(asked->AvgBytesPerSec()) * 8
                                : info->DefaultBitRate;
    const uint16_t channels = source_.Channels();
    const uint32_t rate = source_.SamplesPerSec();
    // A PCM target must keep the sample size; the target then equals the source and Convert just
    // copies.
    if (tag == WAVE_FORMAT_PCM) {
        if (asked->BitsPerSample() != source_.BitsPerSample()) CannotOpen("PCM of another sample size");
        target_ = source_;
    } else {
        if (source_.BitsPerSample() != 16) CannotOpen("the source is not 16-bit PCM");
        if (tag == WAVE_FORMAT_MPEG) {
            TMPEGAudioEncoderParams p;
            p.StreamType = MPEGAudioEncoder_StreamType_MPEG1_Layer2;
            p.SamplingFrequency = static_cast<int32_t>(rate);
            p.ChannelMode =
                channels == 1 ? MPEGAudioEncoder_ChannelMode_Mono : MPEGAudioEncoder_ChannelMode_Stereo;
            p.BitRate = bitRate;
            // The collector must exist before the encoder, because the encoder writes into it;
            // errors raised while opening become CannotOpen.
            collect_ = std::make_unique<TAudioCollectStream>();
            try {
                layer2_ = std::make_unique<TMPEGAudioEncoder>(*collect_, p);
            } catch (const EMPEGAudioEncoderError& e) {
                CannotOpen(e.what());
            }
            // Layer II extra bytes in order: layer, bit rate, mode, mode extension, emphasis,
            // flags and two zero 32-bit fields (22 bytes).
            std::vector<uint8_t> extra;
            Put16(extra, ACM_MPEG_LAYER2);
            Put32(extra, static_cast<uint32_t>(bitRate));
            Put16(extra, channels == 1 ? ACM_MPEG_SINGLECHANNEL : ACM_MPEG_STEREO);
            Put16(extra, 0); // mode extension
            Put16(extra, 1); // no emphasis
            Put16(extra, ACM_MPEG_ID_MPEG1);
            Put32(extra, 0);
            Put32(extra, 0);
            // With a block align of 1, every coded byte is its own block, so Hand passes
            // everything on; 224000 bit/s gives 28000 bytes/s.
            target_ = Record(tag, channels, rate, static_cast<uint32_t>(bitRate / 8), 1, 0, extra);
        } else {
            TFFAudioEncoderSettings s;
            s.EncoderName = info->Encoder;
            s.Channels = channels;
            s.SamplesPerSec = rate;
            // Fixed-rate formats pass a bit rate of 0.
            s.BitRate = info->DefaultBitRate > 0 ? bitRate : 0;
            std::string error;
            ff_ = TFFAudioEncoder::Open(s, error);
            if (!ff_) CannotOpen(std::string(info->Name) + ": " + error);
            std::vector<uint8_t> extra;
            switch (tag) {
            case WAVE_FORMAT_ALAW:
            case WAVE_FORMAT_MULAW:
                // One byte per sample and channel: at 44100 Hz stereo, average 88200 bytes/s with
                // a block align of 2.
                target_ = Record(tag, channels, rate, rate * channels, channels, 8, extra);
                break;
            case WAVE_FORMAT_IMA_ADPCM:
            case WAVE_FORMAT_ADPCM: {
                // The block size and samples per block come from the opened codec. The average
                // rate is rate * block / samples, worked in 64 bits: 44100 Hz with 2048-byte
                // blocks of 2041 samples gives 44251 bytes/s.
                const int32_t block = ff_->BlockAlign();
                const int32_t samples = ff_->FrameSamples();
                if (block <= 0 || samples <= 0) CannotOpen("the codec states no block size");
                // IMA ADPCM stores the samples per block as its extra bytes, while MS ADPCM takes
                // the codec's extra data.
                if (tag == WAVE_FORMAT_IMA_ADPCM)
                    Put16(extra, static_cast<uint16_t>(samples));
                else
                    extra = ff_->ExtraData();
                target_ = Record(tag, channels, rate,
                                 static_cast<uint32_t>(static_cast<int64_t>(rate) * block / samples),
                                 static_cast<uint16_t>(block), 4, extra);
                break;
            }
            case WAVE_FORMAT_MPEGLAYER3:
                Put16(extra, MPEGLAYER3_ID_MPEG);
                Put32(extra, MPEGLAYER3_FLAG_PADDING_ISO);
                // Block size 144 * bitRate / rate in whole bytes (192000 bit/s at 44100 Hz gives
                // 626), then one frame per block and kLameCodecDelay.
                Put16(extra, static_cast<uint16_t>(144 * bitRate / static_cast<int32_t>(rate)));
                Put16(extra, 1);
                Put16(extra, kLameCodecDelay);
                target_ = Record(tag, channels, rate, static_cast<uint32_t>(bitRate / 8), 1, 0, extra);
                break;
            default: // coded frames of varying size: byte blocks
                // The average byte rate is taken from the bit rate the opened encoder reports.
                target_ = Record(tag, channels, rate, static_cast<uint32_t>(ff_->BitRate() / 8), 1, 0, extra);
                break;
            }
        }
    }
    // Whole source blocks, just under one second.
    const int32_t align = source_.BlockAlign();
    // The largest whole number of source blocks below one second's bytes, and at least one block.
    // At 44100 Hz 16-bit stereo, (176400 - 4 + 1) / 4 = 44099 blocks, which is 176396 bytes.
    const size_t capacity =
        static_cast<size_t>(align) *
        std::max<int64_t>(1, (static_cast<int64_t>(source_.AvgBytesPerSec()) - align + 1) / align);
    buffer_.assign(capacity, 0);
}

TACMEncoder::~TACMEncoder() = default;

// Whole target blocks go to OnEncoded with position_ as the number of the first block. Bytes short
// of a block stay in coded_ and are joined to the next call's output.
void TACMEncoder::Hand(const uint8_t* data, size_t size) {
    const int32_t block = target_.BlockAlign();
    coded_.insert(coded_.end(), data, data + size);
    const int64_t blocks = static_cast<int64_t>(coded_.size()) / block;
    if (blocks <= 0) return;
    if (OnEncoded) OnEncoded(*this, blocks, coded_.data(), block, position_);
    position_ += blocks;
    coded_.erase(coded_.begin(), coded_.begin() + static_cast<ptrdiff_t>(blocks * block));
}

void TACMEncoder::Convert(bool final) {
    const int32_t align = source_.BlockAlign();
    // fill_ is always a whole number of frames, because Write copies whole frames into a buffer
    // sized in whole blocks.
    const auto frames = static_cast<int32_t>(fill_ / static_cast<size_t>(align));
    std::vector<uint8_t> out;
    if (layer2_) {
        if (frames > 0) {
            TAudioSampleBlock block;
            block.Format = AudioFormat_PCM16;
            block.SamplingRate = static_cast<int32_t>(source_.SamplesPerSec());
            block.Channels = source_.Channels();
            block.Data = buffer_.data();
            block.Count = frames;
            layer2_->EncodeSamples(block);
        }
        if (final) layer2_->Finish();
        // Takes whatever the encoder wrote during this call and leaves the collector empty.
        out.swap(collect_->Bytes);
    } else if (ff_) {
        // A failure to encode or to flush is raised as kACMEncodeFailed.
        if (frames > 0 && !ff_->Encode(reinterpret_cast<const int16_t*>(buffer_.data()), frames, out))
            throw EACMEncoderError(kACMEncodeFailed);
        if (final && !ff_->Finish(out)) throw EACMEncoderError(kACMEncodeFailed);
    } else {
        // PCM path: the buffered bytes are passed on as they are.
        out.assign(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(fill_));
    }
    // The buffer is emptied before Hand runs OnEncoded.
    fill_ = 0;
    if (!out.empty()) Hand(out.data(), out.size());
}

// A null pointer or a count of zero or less does nothing, and a Write after Finish raises. Data
// larger than the free space is copied in pieces, with a conversion each time the buffer fills;
// the remainder waits for the next Write or for Finish.
void TACMEncoder::Write(const void* frames, int32_t count) {
    if (!frames || count <= 0) return;
    std::lock_guard guard(lock_);
    if (finished_) throw EACMEncoderError(kACMEncodeFailed);
    const auto* p = static_cast<const uint8_t*>(frames);
    size_t bytes = static_cast<size_t>(count) * source_.BlockAlign();
    while (bytes > 0) {
        const size_t n = std::min(bytes, buffer_.size() - fill_);
        std::memcpy(buffer_.data() + fill_, p, n);
        fill_ += n;
        p += n;
        bytes -= n;
        if (fill_ == buffer_.size()) Convert(false);
    }
}

// Calling it twice is harmless; the first call converts the partly filled buffer with final set,
// which flushes the encoder.
void TACMEncoder::Finish() {
    std::lock_guard guard(lock_);
    if (finished_) return;
    finished_ = true;
    Convert(true);
}

// Damaged records read "Unknown format". PCM shows its sample size. Other formats with a sample
// size show it (ADPCM 4, A-law 8); the rest show AvgBytesPerSec * 8 / 1000 as kBit/s, so 24000
// bytes/s reads 192.
std::string DescribeAudioFormat(std::span<const uint8_t> bytes) {
    std::optional<TWaveFormat> f = TWaveFormat::FromBytes(bytes.data(), bytes.size());
    if (!f) return "Unknown format";
    // Three decimals of kHz: 44100 reads "44.100 kHz" and 8000 reads "8.000 kHz".
    const std::string rate = Format("%u.%03u kHz", f->SamplesPerSec() / 1000, f->SamplesPerSec() % 1000);
    const char* channels = f->Channels() == 1 ? "Mono" : f->Channels() == 2 ? "Stereo" : "";
    // One channel is Mono and two are Stereo; any other count reads as "N channels".
    const std::string layout = *channels ? std::string(channels) : Format("%u channels", f->Channels());
    const uint16_t tag = f->EffectiveFormatTag();
    if (tag == WAVE_FORMAT_PCM)
        return Format("PCM, %s, %u Bit, %s", rate.c_str(), f->BitsPerSample(), layout.c_str());
    const TAudioFormatInfo* info = FindAudioFormat(tag);
    // Tags not in the table are named by their hex value.
    const std::string name = info ? info->Name : Format("Format 0x%04X", tag);
    if (f->BitsPerSample() > 0)
        return Format("%s, %s, %u Bit, %s", name.c_str(), rate.c_str(), f->BitsPerSample(), layout.c_str());
    return Format("%s, %u kBit/s, %s, %s", name.c_str(), f->AvgBytesPerSec() * 8 / 1000, rate.c_str(),
                  layout.c_str());
}

} // namespace larkeen
