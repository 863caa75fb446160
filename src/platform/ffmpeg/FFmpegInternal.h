// FFmpeg declarations and small owners shared by the files of this folder.
// Only .cpp files in src/platform/ffmpeg include this header.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace larkeen::ffmpeg {

struct TCodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct TFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct TPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TParserFree {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct TSwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct TSwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct TFormatContextClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextFree>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFree>;
using TParserPtr = std::unique_ptr<AVCodecParserContext, TParserFree>;
using TSwsPtr = std::unique_ptr<SwsContext, TSwsFree>;
using TSwrPtr = std::unique_ptr<SwrContext, TSwrFree>;
using TFormatContextPtr = std::unique_ptr<AVFormatContext, TFormatContextClose>;

TFramePtr MakeFrame();
TPacketPtr MakePacket();

// Library set-up done once per process: FFmpeg's own console messages are
// silenced (seeks into compressed data make decoders complain about what they
// cannot use yet), unless LARKEEN_FFMPEG_LOG asks for them.
void InitLibrary();

// Decoder threads: all cores for codecs that decode frames in parallel.
void SetDecoderThreads(AVCodecContext& context);

std::string ErrorText(int error);

} // namespace larkeen::ffmpeg
