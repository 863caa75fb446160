/*
 * Wraps a libavcodec encoder chosen by name. Open picks the input pixel format, sets rate control
 * from bit rate or quality, applies the user's options, and prepares one reusable frame plus a
 * converter from 24-bit BGR when the formats differ. Send flips the bottom-up rows into that
 * frame, numbers it and submits it. When the encoder refuses input until its output is read, coded
 * packets are moved to the waiting queue. Receive hands out queued packets before asking the
 * encoder, so packets leave in coding order.
 */
#include "platform/ffmpeg/FFVideoEncoder.h"

#include <algorithm>
#include <deque>

#include "platform/ffmpeg/FFmpegInternal.h"

namespace larkeen {

using namespace ffmpeg;

namespace {

// Input layouts tried first, in order: any of them keeps 24-bit pictures
// exact, so lossless codecs stay lossless.
constexpr AVPixelFormat kExactFormats[] = {AV_PIX_FMT_BGR24, AV_PIX_FMT_BGR0,   AV_PIX_FMT_BGRA,
                                           AV_PIX_FMT_RGB24, AV_PIX_FMT_0RGB32, AV_PIX_FMT_GBRP};

// The preference list drives the outer loop, so its order wins over the codec's: for a codec
// listing YUV420P and then BGR0, BGR0 is chosen. Without an exact match the codec's first format
// is used, and YUV420P when it lists none.
AVPixelFormat ChooseFormat(const AVCodec& codec) {
    if (!codec.pix_fmts) return AV_PIX_FMT_YUV420P;
    for (AVPixelFormat wanted : kExactFormats)
        for (const AVPixelFormat* f = codec.pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
            if (*f == wanted) return wanted;
    return codec.pix_fmts[0];
}

// Codecs whose rate control takes a fixed quantiser 1..31.
bool TakesQuantiser(AVCodecID id) {
    return id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MSMPEG4V3 ||
           id == AV_CODEC_ID_H263 || id == AV_CODEC_ID_H263P || id == AV_CODEC_ID_FLV1;
}

} // namespace

struct TFFVideoEncoder::TImpl {
    TCodecContextPtr context;
    TFramePtr frame;
    TPacketPtr packet;
    TSwsPtr sws;
    int quality = 0; // lambda for quantiser codecs, 0 otherwise
    int64_t pts = 0;
    // Packets taken out early because the encoder wanted room for a frame.
    std::deque<std::pair<std::vector<uint8_t>, bool>> waiting;

    // Moves one coded frame from the encoder to the waiting list.
    bool TakeOne() {
        // Copies the bytes and the key flag, then unreferences the packet so it can be reused;
        // false when the encoder has nothing ready.
        if (avcodec_receive_packet(context.get(), packet.get()) < 0) return false;
        waiting.emplace_back(std::vector<uint8_t>(packet->data, packet->data + packet->size),
                             (packet->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_unref(packet.get());
        return true;
    }
};

TFFVideoEncoder::TFFVideoEncoder(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}
TFFVideoEncoder::~TFFVideoEncoder() = default;

bool TFFVideoEncoder::Available(const std::string& encoderName) {
    return avcodec_find_encoder_by_name(encoderName.c_str()) != nullptr;
}

std::unique_ptr<TFFVideoEncoder> TFFVideoEncoder::Open(const TFFVideoEncoderSettings& s, std::string& error) {
    InitLibrary();
    const AVCodec* codec = avcodec_find_encoder_by_name(s.EncoderName.c_str());
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) {
        error = "this libavcodec has no " + s.EncoderName + " encoder";
        return nullptr;
    }
    if (codec->id == AV_CODEC_ID_MPEG1VIDEO || codec->id == AV_CODEC_ID_MPEG2VIDEO) {
        error = "MPEG-1 and MPEG-2 video are written by our own encoder";
        return nullptr;
    }
    auto impl = std::make_unique<TImpl>();
    impl->context.reset(avcodec_alloc_context3(codec));
    // An allocation failure is thrown rather than reported through error.
    if (!impl->context) throw std::bad_alloc();
    AVCodecContext& c = *impl->context;
    c.width = s.Width;
    c.height = s.Height;
    // time_base is one frame's duration, so the pts counter in Send, which grows by one per frame,
    // puts each frame in its own slot.
    c.time_base = AVRational{static_cast<int>(s.Scale), static_cast<int>(s.Rate)};
    c.framerate = AVRational{static_cast<int>(s.Rate), static_cast<int>(s.Scale)};
    c.pix_fmt = ChooseFormat(*codec);
    c.codec_tag = s.CodecTag;
    c.max_b_frames = 0; // AVI keeps frames in coding order: no reordering
    c.thread_count = 0; // as many as the machine has
    if (s.GopSize > 0) c.gop_size = s.GopSize;
    if (c.pix_fmt == AV_PIX_FMT_YUVJ420P || c.pix_fmt == AV_PIX_FMT_YUVJ422P ||
        c.pix_fmt == AV_PIX_FMT_YUVJ444P)
        c.color_range = AVCOL_RANGE_JPEG;
    if (s.BitRate > 0) {
        c.bit_rate = s.BitRate;
    } else if (s.Quality >= 0 && TakesQuantiser(codec->id)) {
        // Quality 0..10000 maps linearly onto quantisers 31..1: 10000 gives 1, 5000 gives 16, 0
        // gives 31. Values out of range are clamped.
        const int q = std::clamp(31 - s.Quality * 30 / 10000, 1, 31);
        c.flags |= AV_CODEC_FLAG_QSCALE;
        c.global_quality = FF_QP2LAMBDA * q;
        // Lowers qmin when needed, so the codec's minimum does not push the chosen quantiser up.
        c.qmin = std::min(c.qmin, q);
        impl->quality = c.global_quality;
    } else if (s.Quality >= 0 && codec->id == AV_CODEC_ID_H264) {
        // The same mapping onto the private crf option, 51..0: quality 5000 gives crf 26.
        const std::string crf = std::to_string(std::clamp(51 - s.Quality * 51 / 10000, 0, 51));
        if (c.priv_data) av_opt_set(c.priv_data, "crf", crf.c_str(), 0);
    }
    AVDictionary* options = nullptr;
    if (!s.Options.empty() && av_dict_parse_string(&options, s.Options.c_str(), "=", ":", 0) < 0) {
        av_dict_free(&options);
        error = "the codec options \"" + s.Options + "\" are not name=value pairs";
        return nullptr;
    }
    // avcodec_open2 removes the options it used from the dictionary, so the entries left
    // afterwards are the unknown ones. A failed open is reported ahead of them.
    const int opened = avcodec_open2(&c, codec, &options);
    std::string unknown;
    for (const AVDictionaryEntry* e = nullptr; (e = av_dict_get(options, "", e, AV_DICT_IGNORE_SUFFIX));)
        unknown += (unknown.empty() ? "" : ", ") + std::string(e->key);
    av_dict_free(&options);
    if (opened < 0) {
        error = s.EncoderName + " refused the settings (" + ErrorText(opened) + ")";
        return nullptr;
    }
    if (!unknown.empty()) {
        error = s.EncoderName + " has no option " + unknown;
        return nullptr;
    }
    impl->frame = MakeFrame();
    impl->frame->format = c.pix_fmt;
    impl->frame->width = c.width;
    impl->frame->height = c.height;
    impl->frame->color_range = c.color_range;
    // The planes are allocated once here; Send refills them for every frame.
    if (av_frame_get_buffer(impl->frame.get(), 0) < 0) throw std::bad_alloc();
    impl->packet = MakePacket();
    if (c.pix_fmt != AV_PIX_FMT_BGR24) {
        impl->sws.reset(sws_getContext(c.width, c.height, AV_PIX_FMT_BGR24, c.width, c.height, c.pix_fmt,
                                       SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!impl->sws) {
            error = "no conversion of 24-bit pictures for " + s.EncoderName;
            return nullptr;
        }
    }
    return std::unique_ptr<TFFVideoEncoder>(new TFFVideoEncoder(std::move(impl)));
}

bool TFFVideoEncoder::Send(const uint8_t* pixels, int32_t stride, bool key) {
    TImpl& m = *impl_;
    AVCodecContext& c = *m.context;
    // The encoder may still reference the previous picture's buffer; if so, this gives the frame a
    // private one before it is overwritten.
    if (av_frame_make_writable(m.frame.get()) < 0) return false;
    // Bottom-up rows: start at the last one and walk back.
    const uint8_t* top = pixels + static_cast<ptrdiff_t>(stride) * (c.height - 1);
    const int backwards = -stride;
    if (m.sws) {
        const uint8_t* src[4] = {top, nullptr, nullptr, nullptr};
        const int srcStride[4] = {backwards, 0, 0, 0};
        sws_scale(m.sws.get(), src, srcStride, 0, c.height, m.frame->data, m.frame->linesize);
    } else {
        for (int y = 0; y < c.height; ++y)
            std::copy_n(top - static_cast<ptrdiff_t>(stride) * y, c.width * 3,
                        m.frame->data[0] + static_cast<ptrdiff_t>(m.frame->linesize[0]) * y);
    }
    m.frame->pts = m.pts++;
    m.frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    m.frame->key_frame = key ? 1 : 0;
    m.frame->quality = m.quality;
    for (;;) {
        const int r = avcodec_send_frame(&c, m.frame.get());
        if (r != AVERROR(EAGAIN)) return r >= 0;
        // The encoder's output is full: make room, keeping the coded frames in order.
        if (!m.TakeOne()) return false;
    }
}

bool TFFVideoEncoder::Flush() {
    for (;;) {
        const int r = avcodec_send_frame(impl_->context.get(), nullptr);
        // AVERROR_EOF, which comes from an encoder that was already flushed, counts as success.
        if (r != AVERROR(EAGAIN)) return r >= 0 || r == AVERROR_EOF;
        if (!impl_->TakeOne()) return false;
    }
}

bool TFFVideoEncoder::Receive(std::vector<uint8_t>& data, bool& key) {
    TImpl& m = *impl_;
    // Queued packets come out before fresh ones; the result is false only when both the queue and
    // the encoder are empty.
    if (m.waiting.empty() && !m.TakeOne()) return false;
    data = std::move(m.waiting.front().first);
    key = m.waiting.front().second;
    m.waiting.pop_front();
    return true;
}

std::vector<uint8_t> TFFVideoEncoder::ExtraData() const {
    const AVCodecContext& c = *impl_->context;
    if (!c.extradata || c.extradata_size <= 0) return {};
    return std::vector<uint8_t>(c.extradata, c.extradata + c.extradata_size);
}

uint16_t TFFVideoEncoder::BitCount() const {
    const int bits = impl_->context->bits_per_coded_sample;
    // A codec that leaves bits_per_coded_sample unset is reported as 24, the depth of the input.
    return static_cast<uint16_t>(bits > 0 ? bits : 24);
}

} // namespace larkeen
