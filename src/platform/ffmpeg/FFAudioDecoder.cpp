/*
 * Decodes wave-format audio through libavcodec and converts it with libswresample to interleaved
 * PCM at the source's rate and channel count. Open maps the wave tag to a codec and chooses
 * between a parser and fixed blocks. Decode feeds bytes either way through DecodePacket, whose
 * frames ReceiveAll hands to Append. The resampler is rebuilt whenever a frame's format, rate or
 * layout changes; Reset drops what it holds and the end of data flushes it. Rejected packets, and
 * frames the resampler cannot take, become silence of their length, so the output keeps its
 * timing.
 */
#include "platform/ffmpeg/FFAudioDecoder.h"

#include <algorithm>
#include <cstring>

#include "platform/ffmpeg/FFmpegInternal.h"

namespace larkeen {

namespace {

AVCodecID WaveCodecId(const TFFWaveSource& source) {
    const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
    // The RIFF tag table gives one codec per tag; the bit depth then picks among the sample
    // layouts that share that tag.
    AVCodecID id = av_codec_get_id(tags, source.FormatTag);
    // One tag stands for several sample layouts.
    if (id == AV_CODEC_ID_PCM_F32LE && source.BitsPerSample == 64) id = AV_CODEC_ID_PCM_F64LE;
    if (id == AV_CODEC_ID_PCM_S16LE) {
        switch (source.BitsPerSample) {
        case 8:
            id = AV_CODEC_ID_PCM_U8;
            break;
        case 24:
            id = AV_CODEC_ID_PCM_S24LE;
            break;
        case 32:
            id = AV_CODEC_ID_PCM_S32LE;
            break;
        default:
            break;
        }
    }
    return id;
}

AVSampleFormat OutputSampleFormat(int bits) {
    switch (bits) {
    case 8:
        return AV_SAMPLE_FMT_U8;
    case 16:
        return AV_SAMPLE_FMT_S16;
    default:
        // For 24 bits the resampler writes 32-bit samples and Append keeps bytes 1 to 3 of each.
        // For example, 0x12345678, stored little-endian as 78 56 34 12, becomes 56 34 12, the
        // value 0x123456.
        return AV_SAMPLE_FMT_S32; // 24-bit output keeps the top three bytes
    }
}

} // namespace

struct TFFAudioDecoder::TImpl {
    ffmpeg::TCodecContextPtr Context;
    ffmpeg::TParserPtr Parser; // null for block formats
    ffmpeg::TPacketPtr Packet;
    ffmpeg::TFramePtr Frame;
    ffmpeg::TSwrPtr Resampler;
    // What the resampler was set up for.
    int InFormat = -1;
    int InRate = 0;
    AVChannelLayout InLayout{};
    AVChannelLayout OutLayout{};
    int OutputBits = 16;
    // Bytes per output sample frame: channels times output bytes, so 6 for stereo 24-bit.
    int OutputAlign = 2;
    uint32_t OutputRate = 0;
    uint16_t BlockAlign = 1;
    int32_t BlockSamples = 0;
    int64_t Fed = 0; // bytes given to the parser since Reset
    // Byte offset of the packet whose sending yielded the first frame; -1 until then.
    int64_t Leading = -1;
    int32_t FirstFrameSamples = 0;
    int32_t LastFrameSamples = 0;
    bool Drained = false;
    std::vector<uint8_t> Converted; // 32-bit samples before packing to 24 bits

    ~TImpl() {
        av_channel_layout_uninit(&InLayout);
        av_channel_layout_uninit(&OutLayout);
    }

    void Silence(int64_t frames, std::vector<uint8_t>& output) const {
        if (frames <= 0) return;
        // Unsigned 8-bit silence is 0x80 and signed silence is 0; 100 frames of stereo 16-bit add
        // 400 bytes.
        output.insert(output.end(), static_cast<size_t>(frames * OutputAlign), OutputBits == 8 ? 0x80 : 0);
    }

    bool SetUpResampler(const AVFrame& frame) {
        // An unchanged format, rate and layout reuses the resampler, keeping the samples it
        // buffers.
        if (Resampler && frame.format == InFormat && frame.sample_rate == InRate &&
            av_channel_layout_compare(&frame.ch_layout, &InLayout) == 0)
            return true;
        Resampler.reset();
        av_channel_layout_uninit(&InLayout);
        if (av_channel_layout_copy(&InLayout, &frame.ch_layout) < 0) return false;
        // A layout with only a channel count gets the default layout for that count, so the
        // resampler has channel positions to map.
        if (InLayout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&InLayout, InLayout.nb_channels);
        SwrContext* swr = nullptr;
        if (swr_alloc_set_opts2(&swr, &OutLayout, OutputSampleFormat(OutputBits),
                                static_cast<int>(OutputRate), &InLayout,
                                static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr) < 0)
            return false;
        Resampler.reset(swr);
        if (swr_init(swr) < 0) {
            Resampler.reset();
            return false;
        }
        // The key is recorded only after init succeeds; after a failure Resampler is null and the
        // next frame sets it up afresh.
        InFormat = frame.format;
        InRate = frame.sample_rate;
        return true;
    }

    // Converts the frame (or, with none, what the resampler holds back).
    void Append(const AVFrame* frame, std::vector<uint8_t>& output) {
        if (!Resampler) return;
        const int inSamples = frame ? frame->nb_samples : 0;
        // An upper bound on output for this input plus what is buffered; with no frame it asks how
        // much a flush can give.
        const int room = swr_get_out_samples(Resampler.get(), inSamples);
        if (room <= 0) return;
        // 24-bit output is converted into the Converted scratch buffer at offset 0 and packed
        // afterwards; other widths go straight onto the end of output.
        const int sampleBytes = OutputBits == 24 ? 4 * OutLayout.nb_channels : OutputAlign;
        std::vector<uint8_t>& target = OutputBits == 24 ? Converted : output;
        const size_t start = OutputBits == 24 ? 0 : output.size();
        target.resize(start + static_cast<size_t>(room) * sampleBytes);
        uint8_t* out = target.data() + start;
        const int got =
            swr_convert(Resampler.get(), &out, room,
                        frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inSamples);
        // Shrinks to what swr_convert really wrote; a negative result counts as nothing.
        target.resize(start + static_cast<size_t>(std::max(got, 0)) * sampleBytes);
        if (OutputBits == 24) {
            const size_t values = target.size() / 4;
            const size_t at = output.size();
            output.resize(at + values * 3);
            for (size_t i = 0; i < values; ++i) std::memcpy(&output[at + 3 * i], &target[4 * i + 1], 3);
        }
    }

    // Sends one packet and converts what comes out; a rejected packet
    // becomes `expected` frames of silence.
    void DecodePacket(const uint8_t* data, int size, int64_t start, int32_t expected,
                      std::vector<uint8_t>& output) {
        AVPacket& packet = *Packet;
        av_packet_unref(&packet);
        // av_new_packet allocates the padding libavcodec may read past the data, which the
        // caller's bytes need not have.
        if (av_new_packet(&packet, size) < 0) throw std::bad_alloc();
        std::memcpy(packet.data, data, static_cast<size_t>(size));
        const int sent = avcodec_send_packet(Context.get(), &packet);
        av_packet_unref(&packet);
        if (sent < 0) {
            // expected is counted at the codec's rate and the silence is rescaled to the output
            // rate, so 1152 frames at 22050 Hz with OutputRate 44100 give 2304.
            Silence(RateScaled(expected), output);
            return;
        }
        ReceiveAll(start, output);
    }

    int64_t RateScaled(int64_t frames) const {
        if (frames <= 0) return 0;
        const int rate = Context->sample_rate > 0 ? Context->sample_rate : static_cast<int>(OutputRate);
        return av_rescale(frames, OutputRate, rate);
    }

    void ReceiveAll(int64_t start, std::vector<uint8_t>& output) {
        AVFrame& frame = *Frame;
        while (avcodec_receive_frame(Context.get(), &frame) >= 0) {
            if (frame.nb_samples > 0) {
                if (Leading < 0) {
                    // Clamped at 0 so the leading byte count is never negative.
                    Leading = std::max<int64_t>(start, 0);
                    FirstFrameSamples = frame.nb_samples;
                }
                LastFrameSamples = frame.nb_samples;
                // A frame the resampler cannot be set up for becomes silence of its length at the
                // output rate.
                if (SetUpResampler(frame))
                    Append(&frame, output);
                else
                    Silence(RateScaled(frame.nb_samples), output);
            }
            av_frame_unref(&frame);
        }
    }
};

std::unique_ptr<TFFAudioDecoder> TFFAudioDecoder::Open(const TFFWaveSource& source, int outputBits) {
    ffmpeg::InitLibrary();
    // Zero channels, rate or block size cannot be decoded, and only the four output widths have a
    // sample format.
    if (source.Channels == 0 || source.SamplesPerSec == 0 || source.BlockAlign == 0) return nullptr;
    if (outputBits != 8 && outputBits != 16 && outputBits != 24 && outputBits != 32) return nullptr;
    const AVCodecID id = WaveCodecId(source);
    if (id == AV_CODEC_ID_NONE) return nullptr;
    // Raw AAC frames cannot be told apart once their chunks are joined.
    if (id == AV_CODEC_ID_AAC && !source.CodecData.empty()) return nullptr;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return nullptr;

    auto impl = std::make_unique<TImpl>();
    impl->Context.reset(avcodec_alloc_context3(codec));
    if (!impl->Context) return nullptr;
    AVCodecContext& c = *impl->Context;
    c.codec_type = AVMEDIA_TYPE_AUDIO;
    c.codec_tag = source.FormatTag;
    // The rate is clamped to the largest value the int field can hold.
    c.sample_rate = static_cast<int>(std::min<uint32_t>(source.SamplesPerSec, INT32_MAX));
    av_channel_layout_default(&c.ch_layout, source.Channels);
    c.block_align = source.BlockAlign;
    c.bit_rate = static_cast<int64_t>(source.AvgBytesPerSec) * 8;
    c.bits_per_coded_sample = source.BitsPerSample;
    if (!source.CodecData.empty()) {
        c.extradata =
            static_cast<uint8_t*>(av_mallocz(source.CodecData.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c.extradata) return nullptr;
        std::memcpy(c.extradata, source.CodecData.data(), source.CodecData.size());
        c.extradata_size = static_cast<int>(source.CodecData.size());
    }
    if (avcodec_open2(&c, codec, nullptr) < 0) return nullptr;

    impl->Parser.reset(av_parser_init(id));
    if (!impl->Parser) {
        // Without a parser the format is handled as fixed blocks. The block's duration in sample
        // frames becomes BlockSamples, or 0 when it cannot be told.
        impl->BlockSamples = av_get_audio_frame_duration(&c, source.BlockAlign);
        if (impl->BlockSamples <= 0) impl->BlockSamples = 0;
    }
    impl->Packet = ffmpeg::MakePacket();
    impl->Frame = ffmpeg::MakeFrame();
    impl->OutputBits = outputBits;
    impl->OutputAlign = source.Channels * (outputBits / 8);
    impl->OutputRate = source.SamplesPerSec;
    impl->BlockAlign = source.BlockAlign;
    av_channel_layout_default(&impl->OutLayout, source.Channels);
    return std::unique_ptr<TFFAudioDecoder>(new TFFAudioDecoder(std::move(impl)));
}

TFFAudioDecoder::TFFAudioDecoder(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}
TFFAudioDecoder::~TFFAudioDecoder() = default;

int32_t TFFAudioDecoder::BlockSamples() const {
    return impl_->BlockSamples;
}

int64_t TFFAudioDecoder::LeadingBytes() const {
    return impl_->Leading;
}

int32_t TFFAudioDecoder::FirstFrameSamples() const {
    return impl_->FirstFrameSamples;
}

void TFFAudioDecoder::Reset() {
    TImpl& d = *impl_;
    avcodec_flush_buffers(d.Context.get());
    // The parser holds the bytes of an unfinished frame, so it is replaced rather than kept.
    if (d.Parser) d.Parser.reset(av_parser_init(d.Context->codec_id));
    if (d.Resampler) {
        // Drop what the resampler holds back from before the seek.
        d.Resampler.reset();
        d.InFormat = -1;
    }
    d.Fed = 0;
    d.Leading = -1;
    d.FirstFrameSamples = 0;
    d.Drained = false;
}

void TFFAudioDecoder::Decode(const uint8_t* data, size_t size, bool endOfData, std::vector<uint8_t>& output) {
    TImpl& d = *impl_;
    if (d.Drained) {
        // After the flush at endOfData, the decoder only accepts data again once its buffers are
        // flushed.
        avcodec_flush_buffers(d.Context.get());
        d.Drained = false;
    }
    if (d.Parser) {
        while (size > 0) {
            uint8_t* packet = nullptr;
            int packetSize = 0;
            // av_parser_parse2 takes an int size, so input goes in slices of at most 1 MiB.
            const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 20));
            const int used = av_parser_parse2(d.Parser.get(), d.Context.get(), &packet, &packetSize, data,
                                              chunk, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) break;
            d.Fed += used;
            data += used;
            size -= static_cast<size_t>(used);
            // Fed already includes this call's bytes, so Fed minus packetSize is taken as the
            // packet's starting byte since Reset.
            if (packetSize > 0)
                d.DecodePacket(packet, packetSize, d.Fed - packetSize, d.Parser->duration, output);
            else if (used == 0)
                break;
        }
        if (endOfData) {
            uint8_t* packet = nullptr;
            int packetSize = 0;
            // Parsing an empty input at the end releases the frame the parser still holds.
            av_parser_parse2(d.Parser.get(), d.Context.get(), &packet, &packetSize, nullptr, 0,
                             AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (packetSize > 0)
                d.DecodePacket(packet, packetSize, d.Fed - packetSize, d.Parser->duration, output);
        }
    } else {
        // Samples of one sample frame per block (companded and floating-point
        // formats) go in large packets, coded blocks one at a time.
        const size_t align = d.BlockAlign;
        const size_t step =
            d.BlockSamples == 1 ? std::max<size_t>(align, (64 * 1024) / align * align) : align;
        while (size >= align) {
            const size_t n = std::min(step, size / align * align);
            const int32_t expected =
                d.BlockSamples > 0 ? static_cast<int32_t>(d.BlockSamples * (n / align)) : d.LastFrameSamples;
            d.DecodePacket(data, static_cast<int>(n), d.Fed, expected, output);
            d.Fed += static_cast<int64_t>(n);
            data += n;
            size -= n;
        }
    }
    if (endOfData) {
        // A null packet puts the decoder into draining mode; ReceiveAll collects the rest, and
        // Append with no frame empties the resampler.
        avcodec_send_packet(d.Context.get(), nullptr);
        d.ReceiveAll(d.Fed, output);
        d.Append(nullptr, output);
        d.Drained = true;
    }
}

} // namespace larkeen
