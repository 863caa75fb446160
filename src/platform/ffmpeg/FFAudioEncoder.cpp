/*
 * Encodes interleaved 16-bit PCM with a libavcodec audio encoder chosen by name. Encode gathers
 * input in pending and sends only whole frames through SendFrame, which converts each sample to
 * the codec's sample format and layout. Drain appends every packet that is ready. Finish sends the
 * remainder, padded when the codec needs full frames, then drains the encoder completely.
 */
#include "platform/ffmpeg/FFAudioEncoder.h"

#include <algorithm>

#include "platform/ffmpeg/FFmpegInternal.h"

namespace larkeen {

using namespace ffmpeg;

namespace {

// Sample frames handed over at once to codecs without a frame size.
constexpr int32_t kFreeFrameSamples = 1024;

AVSampleFormat ChooseSampleFormat(const AVCodec& codec) {
    // Codecs that list no formats get packed 16-bit. Otherwise packed or planar 16-bit is
    // preferred, matching the input, and failing that the codec's first listed format is used.
    if (!codec.sample_fmts) return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = codec.sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16 || *f == AV_SAMPLE_FMT_S16P) return *f;
    return codec.sample_fmts[0];
}

} // namespace

struct TFFAudioEncoder::TImpl {
    TCodecContextPtr context;
    TFramePtr frame;
    TPacketPtr packet;
    std::vector<int16_t> pending; // interleaved samples short of a frame
    int32_t frameSamples = 0;
    int64_t pts = 0;
};

TFFAudioEncoder::TFFAudioEncoder(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}
TFFAudioEncoder::~TFFAudioEncoder() = default;

bool TFFAudioEncoder::Available(const std::string& encoderName) {
    return avcodec_find_encoder_by_name(encoderName.c_str()) != nullptr;
}

std::unique_ptr<TFFAudioEncoder> TFFAudioEncoder::Open(const TFFAudioEncoderSettings& s, std::string& error) {
    InitLibrary();
    const AVCodec* codec = avcodec_find_encoder_by_name(s.EncoderName.c_str());
    if (!codec || codec->type != AVMEDIA_TYPE_AUDIO) {
        error = "this libavcodec has no " + s.EncoderName + " encoder";
        return nullptr;
    }
    if (codec->id == AV_CODEC_ID_MP1 || codec->id == AV_CODEC_ID_MP2) {
        error = "MPEG audio Layer I and II are written by our own encoder";
        return nullptr;
    }
    auto impl = std::make_unique<TImpl>();
    impl->context.reset(avcodec_alloc_context3(codec));
    if (!impl->context) throw std::bad_alloc();
    AVCodecContext& c = *impl->context;
    c.sample_rate = static_cast<int>(s.SamplesPerSec);
    av_channel_layout_default(&c.ch_layout, s.Channels);
    c.sample_fmt = ChooseSampleFormat(*codec);
    // With a time base of one over the rate, pts counts sample frames, and SendFrame advances it
    // by frames.
    c.time_base = AVRational{1, c.sample_rate};
    if (s.BitRate > 0) c.bit_rate = s.BitRate;
    const int opened = avcodec_open2(&c, codec, nullptr);
    if (opened < 0) {
        error = s.EncoderName + " refused the format (" + ErrorText(opened) + ")";
        return nullptr;
    }
    // Codecs without a frame size take input in 1024-frame chunks.
    impl->frameSamples = c.frame_size > 0 ? c.frame_size : kFreeFrameSamples;
    impl->frame = MakeFrame();
    impl->packet = MakePacket();
    return std::unique_ptr<TFFAudioEncoder>(new TFFAudioEncoder(std::move(impl)));
}

bool TFFAudioEncoder::SendFrame(const int16_t* samples, int32_t frames, std::vector<uint8_t>& output) {
    TImpl& m = *impl_;
    AVCodecContext& c = *m.context;
    AVFrame& f = *m.frame;
    av_frame_unref(&f);
    f.format = c.sample_fmt;
    f.nb_samples = frames;
    f.sample_rate = c.sample_rate;
    if (av_channel_layout_copy(&f.ch_layout, &c.ch_layout) < 0) return false;
    if (av_frame_get_buffer(&f, 0) < 0) return false;
    const int channels = c.ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(c.sample_fmt) != 0;
    const AVSampleFormat packed = av_get_packed_sample_fmt(c.sample_fmt);
    for (int ch = 0; ch < channels; ++ch) {
        for (int32_t i = 0; i < frames; ++i) {
            const int16_t v = samples[static_cast<size_t>(i) * channels + ch];
            // Planar formats put each channel in its own plane at index i; packed ones interleave
            // at i*channels+ch.
            const size_t at = planar ? static_cast<size_t>(i) : static_cast<size_t>(i) * channels + ch;
            uint8_t* plane = f.extended_data[planar ? ch : 0];
            switch (packed) {
            case AV_SAMPLE_FMT_S16:
                reinterpret_cast<int16_t*>(plane)[at] = v;
                break;
            case AV_SAMPLE_FMT_S32:
                // Scaled to the top of 32 bits: 16384 becomes 1073741824.
                reinterpret_cast<int32_t*>(plane)[at] = static_cast<int32_t>(v) * 65536;
                break;
            case AV_SAMPLE_FMT_FLT:
                // -32768 maps to -1.0, and 32767 to just under 1.
                reinterpret_cast<float*>(plane)[at] = static_cast<float>(v) / 32768.0f;
                break;
            case AV_SAMPLE_FMT_DBL:
                reinterpret_cast<double*>(plane)[at] = static_cast<double>(v) / 32768.0;
                break;
            case AV_SAMPLE_FMT_U8:
                // The high byte shifted to unsigned: -32768 gives 0, 0 gives 128, and 32767 gives
                // 255.
                plane[at] = static_cast<uint8_t>((v >> 8) + 128);
                break;
            default:
                // Any other sample format is not converted, and the frame fails.
                return false;
            }
        }
    }
    f.pts = m.pts;
    m.pts += frames;
    if (avcodec_send_frame(&c, &f) < 0) return false;
    return Drain(output);
}

bool TFFAudioEncoder::Drain(std::vector<uint8_t>& output) {
    TImpl& m = *impl_;
    for (;;) {
        const int r = avcodec_receive_packet(m.context.get(), m.packet.get());
        // EAGAIN means the encoder wants more input and EOF that it is fully drained; both end the
        // loop without error.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        output.insert(output.end(), m.packet->data, m.packet->data + m.packet->size);
        av_packet_unref(m.packet.get());
    }
}

bool TFFAudioEncoder::Encode(const int16_t* samples, int32_t frames, std::vector<uint8_t>& output) {
    TImpl& m = *impl_;
    const int channels = m.context->ch_layout.nb_channels;
    m.pending.insert(m.pending.end(), samples, samples + static_cast<size_t>(frames) * channels);
    // With 1152-frame stereo frames, a whole frame is 2304 values; 3000 new frames on an empty
    // pending send two frames and leave 696 frames behind.
    const size_t whole = static_cast<size_t>(m.frameSamples) * channels;
    size_t used = 0;
    while (m.pending.size() - used >= whole) {
        if (!SendFrame(m.pending.data() + used, m.frameSamples, output)) return false;
        used += whole;
    }
    // Consumed samples are erased once, after the loop, instead of once per frame.
    m.pending.erase(m.pending.begin(), m.pending.begin() + static_cast<ptrdiff_t>(used));
    return true;
}

bool TFFAudioEncoder::Finish(std::vector<uint8_t>& output) {
    TImpl& m = *impl_;
    AVCodecContext& c = *m.context;
    const int channels = c.ch_layout.nb_channels;
    if (!m.pending.empty()) {
        auto frames = static_cast<int32_t>(m.pending.size() / channels);
        // A short last frame is allowed when the codec has no fixed frame size or declares a small
        // or variable last frame. Otherwise the remainder is padded with zero samples to a whole
        // frame.
        const bool shortLast =
            c.frame_size == 0 ||
            (c.codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
        if (!shortLast) {
            m.pending.resize(static_cast<size_t>(m.frameSamples) * channels, 0);
            frames = m.frameSamples;
        }
        if (!SendFrame(m.pending.data(), frames, output)) return false;
        m.pending.clear();
    }
    const int r = avcodec_send_frame(&c, nullptr);
    // EOF means the encoder was already flushed, which is not treated as an error.
    if (r < 0 && r != AVERROR_EOF) return false;
    return Drain(output);
}

int32_t TFFAudioEncoder::FrameSamples() const {
    // The codec's own frame size, 0 for codecs without one, not the 1024-frame chunk used
    // internally.
    return impl_->context->frame_size;
}

int32_t TFFAudioEncoder::BlockAlign() const {
    return impl_->context->block_align;
}

int64_t TFFAudioEncoder::BitRate() const {
    return impl_->context->bit_rate;
}

std::vector<uint8_t> TFFAudioEncoder::ExtraData() const {
    const AVCodecContext& c = *impl_->context;
    if (!c.extradata || c.extradata_size <= 0) return {};
    return std::vector<uint8_t>(c.extradata, c.extradata + c.extradata_size);
}

} // namespace larkeen
