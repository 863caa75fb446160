/*
 * Creates FFmpeg frames and packets, throwing bad_alloc instead of returning null, and holds the
 * once-per-process log setup, the decoder thread settings and the error-text helper.
 */
#include "platform/ffmpeg/FFmpegInternal.h"

#include <cstdlib>
#include <mutex>

namespace larkeen::ffmpeg {

TFramePtr MakeFrame() {
    TFramePtr frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    return frame;
}

TPacketPtr MakePacket() {
    TPacketPtr packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    return packet;
}

void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* level = std::getenv("LARKEEN_FFMPEG_LOG");
        // An unset or empty variable keeps logging quiet; otherwise atoi of its value gives the
        // level.
        av_log_set_level(level && *level ? std::atoi(level) : AV_LOG_QUIET);
    });
}

void SetDecoderThreads(AVCodecContext& context) {
    context.thread_count = 0; // one per core
    context.thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
}

std::string ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof(text));
    return text;
}

} // namespace larkeen::ffmpeg
