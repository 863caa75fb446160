/*
 * Opens an FFmpeg decoder for an AVI video stream by looking up its four-character code in
 * FFmpeg's RIFF tag table, then sets up the codec context from the stream's bitmap header and
 * passes the header's tail on as set-up data. After Open, coded frames go in through Send, Drain
 * marks the end of input, and Receive pulls pictures until it returns false. lastTag_ and drained_
 * carry state from call to call, and Flush resets both along with the codec.
 */
#include "platform/ffmpeg/FFVideoDecoder.h"

#include <algorithm>
#include <cstring>

#include "platform/ffmpeg/FFPictureImpl.h"
#include "platform/ffmpeg/FFmpegInternal.h"

namespace larkeen {

namespace {

constexpr size_t kBitmapInfoHeaderSize = 40;

// Builds the value byte by byte, so the header needs no alignment and the host's byte order does
// not matter.
uint32_t LE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

const AVCodec* FindDecoder(uint32_t fourcc) {
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecID id = av_codec_get_id(tags, fourcc);
    // Null when the code has no entry in FFmpeg's RIFF video tags, or when no decoder is built in
    // for the codec it maps to.
    return id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
}

} // namespace

struct TFFVideoDecoder::TImpl {
    ffmpeg::TCodecContextPtr Context;
    ffmpeg::TPacketPtr Packet;
    ffmpeg::TFramePtr Frame;
};

bool TFFVideoDecoder::CanDecode(uint32_t fourcc) {
    ffmpeg::InitLibrary();
    return FindDecoder(fourcc) != nullptr;
}

std::unique_ptr<TFFVideoDecoder> TFFVideoDecoder::Open(uint32_t fourcc, const uint8_t* format,
                                                       size_t formatSize) {
    ffmpeg::InitLibrary();
    // A shorter format cannot hold the width, height and bit count read at the offsets below.
    if (!format || formatSize < kBitmapInfoHeaderSize) return nullptr;
    const AVCodec* codec = FindDecoder(fourcc);
    if (!codec) return nullptr;
    const int32_t width = static_cast<int32_t>(LE32(format + 4));
    const int32_t height = static_cast<int32_t>(LE32(format + 8));
    const uint16_t bitCount = static_cast<uint16_t>(format[14] | format[15] << 8);
    // A negative height marks top-down rows and is made positive below; INT32_MIN is refused
    // because negating it overflows.
    if (width <= 0 || height == 0 || height == INT32_MIN) return nullptr;

    auto impl = std::make_unique<TImpl>();
    impl->Context.reset(avcodec_alloc_context3(codec));
    if (!impl->Context) return nullptr;
    AVCodecContext& c = *impl->Context;
    c.codec_type = AVMEDIA_TYPE_VIDEO;
    c.codec_tag = fourcc;
    c.width = width;
    c.height = height < 0 ? -height : height;
    c.bits_per_coded_sample = bitCount;
    // The header's tail is the codec's set-up data; uncompressed bottom-up rows
    // are announced the way FFmpeg's raw decoder expects.
    const uint8_t* extra = format + kBitmapInfoHeaderSize;
    size_t extraSize = formatSize - kBitmapInfoHeaderSize;
    static const uint8_t kBottomUp[] = "BottomUp";
    // Code 0 with a positive height is uncompressed bottom-up RGB. The marker replaces any tail,
    // and its sizeof counts the terminating zero.
    if (codec->id == AV_CODEC_ID_RAWVIDEO && fourcc == 0 && height > 0) {
        if (bitCount <= 8) return nullptr; // palettes are not carried over
        extra = kBottomUp;
        extraSize = sizeof(kBottomUp);
    }
    // A tail of 16 MiB or more is not passed on. The copy is zero-padded by
    // AV_INPUT_BUFFER_PADDING_SIZE bytes, as FFmpeg's decoders require.
    if (extraSize > 0 && extraSize < (1u << 24)) {
        c.extradata = static_cast<uint8_t*>(av_mallocz(extraSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c.extradata) return nullptr;
        std::memcpy(c.extradata, extra, extraSize);
        c.extradata_size = static_cast<int>(extraSize);
    }
    ffmpeg::SetDecoderThreads(c);
    if (avcodec_open2(&c, codec, nullptr) < 0) return nullptr;
    impl->Packet = ffmpeg::MakePacket();
    impl->Frame = ffmpeg::MakeFrame();
    return std::unique_ptr<TFFVideoDecoder>(new TFFVideoDecoder(std::move(impl)));
}

TFFVideoDecoder::TFFVideoDecoder(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}
TFFVideoDecoder::~TFFVideoDecoder() = default;

bool TFFVideoDecoder::IsDV() const {
    return impl_->Context->codec_id == AV_CODEC_ID_DVVIDEO;
}

void TFFVideoDecoder::Flush() {
    avcodec_flush_buffers(impl_->Context.get());
    lastTag_ = INT64_MIN / 2;
    drained_ = false;
}

bool TFFVideoDecoder::Send(const uint8_t* data, size_t size, int64_t tag) {
    // After Drain nothing more is accepted until Flush. The size bound keeps the int given to
    // av_new_packet from overflowing once padding is added.
    if (drained_ || !data || size == 0 || size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return false;
    AVPacket& packet = *impl_->Packet;
    av_packet_unref(&packet);
    if (av_new_packet(&packet, static_cast<int>(size)) < 0) return false;
    std::memcpy(packet.data, data, size);
    packet.pts = packet.dts = tag;
    const int result = avcodec_send_packet(impl_->Context.get(), &packet);
    av_packet_unref(&packet);
    return result >= 0;
}

void TFFVideoDecoder::Drain() {
    if (drained_) return;
    avcodec_send_packet(impl_->Context.get(), nullptr);
    drained_ = true;
}

bool TFFVideoDecoder::Receive(TFFPicture& picture, int64_t& tag) {
    AVFrame& frame = *impl_->Frame;
    if (avcodec_receive_frame(impl_->Context.get(), &frame) < 0) return false;
    // A decoder that reorders holds has_b_frames pictures back: the picture
    // that comes out while frame n is decoded is the one shown as frame
    // n − has_b_frames. Pictures the decoder drops (B-frames whose reference
    // went before a seek) leave no gap in this numbering.
    const bool known = lastTag_ > INT64_MIN / 2;
    // Example: with has_b_frames 2, the picture that comes out while frame 10 is decoded gets tag
    // 8. If lastTag_ were already 8, the max below raises it to 9.
    if (frame.pkt_dts != AV_NOPTS_VALUE)
        tag = frame.pkt_dts - impl_->Context->has_b_frames;
    else
        tag = known ? lastTag_ + 1 : frame.pts;
    // Pictures come out in display order, so their numbers only grow.
    if (known) tag = std::max(tag, lastTag_ + 1);
    lastTag_ = tag;
    // MakePicture takes its own reference, so the decoder's frame can be unreferenced and reused
    // on the next call.
    picture = MakePicture(frame);
    av_frame_unref(&frame);
    return true;
}

} // namespace larkeen
