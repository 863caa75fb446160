/*
 * Opens a media file with libavformat, picks one stream of the requested kind and decodes it with
 * libavcodec. It hands out pictures, or 16-bit interleaved PCM, with times in microseconds after
 * the file's start time. The constructor runs TImpl::Open and then Describe: Open chooses the
 * stream, discards every other stream and opens the decoder, and Describe fills Info and the
 * output channel layout. NextPicture and NextSamples pull frames through Receive, which reads
 * packets only when the decoder wants more and counts refused packets in Loss. Seek either reopens
 * the file (times at or before 0) or seeks the demuxer and flushes the decoder.
 */
#include "platform/ffmpeg/FFMediaSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/StrUtils.h"
#include "platform/ffmpeg/FFPictureImpl.h"
#include "platform/ffmpeg/FFmpegInternal.h"

namespace larkeen {

namespace {

// A rate counts only when both parts are positive and it is below 1000 per second: 30/1 passes,
// while 0/0 and 90000/1 fail.
bool ValidRate(AVRational r) {
    return r.num > 0 && r.den > 0 && av_q2d(r) < 1000.0;
}

// Any stream that is not video is called audio, as only those two kinds are ever asked for; yields
// for example "video stream #0 (h264)".
std::string DescribeStream(const AVStream& stream) {
    const char* kind = stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
    return Format("%s stream #%d (%s)", kind, stream.index, avcodec_get_name(stream.codecpar->codec_id));
}

} // namespace

// Per-source state; Format, Codec, Stream and StreamIndex are replaced together by Open and must
// stay consistent with one another.
struct TFFMediaSource::TImpl {
    std::string FileName;
    TFFMediaKind Kind = TFFMediaKind::Video;
    ffmpeg::TFormatContextPtr Format;
    ffmpeg::TCodecContextPtr Codec;
    AVStream* Stream = nullptr;
    int StreamIndex = -1;
    int64_t Origin = 0; // the file's start time, AV_TIME_BASE units
    TFFMediaInfo Info;
    ffmpeg::TPacketPtr Packet = ffmpeg::MakePacket();
    ffmpeg::TFramePtr Frame = ffmpeg::MakeFrame();
    bool InputEnded = false;
    bool Drained = false;
    // Audio conversion to interleaved 16-bit samples.
    ffmpeg::TSwrPtr Resampler;
    // The input format, rate and layout the current Resampler was built for; SetUpResampler
    // rebuilds it when a frame differs in any of them.
    int InFormat = -1;
    int InRate = 0;
    // The layouts may own allocated channel maps, hence the uninit calls in the destructor and
    // before each copy.
    AVChannelLayout InLayout{};
    AVChannelLayout OutLayout{};
    std::string StreamText;
    TFFDecodeLoss Loss;
    // Packets up to this decoding time stamp have been counted (a re-read
    // after a seek counts nothing twice).
    int64_t CountedUpTo = INT64_MIN;

    ~TImpl() {
        av_channel_layout_uninit(&InLayout);
        av_channel_layout_uninit(&OutLayout);
    }

    // Runs again on an open source when Seek goes to the start, so the old decoder and demuxer are
    // released first. A file that cannot be opened or probed raises EFFmpegError; a chosen stream
    // whose decoder cannot be set up raises EFFmpegStreamError through Undecodable.
    void Open() {
        Codec.reset();
        Format.reset();
        AVFormatContext* format = nullptr;
        int result = avformat_open_input(&format, FileName.c_str(), nullptr, nullptr);
        if (result < 0) throw EFFmpegError(ffmpeg::ErrorText(result));
        Format.reset(format);
        result = avformat_find_stream_info(format, nullptr);
        if (result < 0) throw EFFmpegError(ffmpeg::ErrorText(result));

        const AVMediaType type = Kind == TFFMediaKind::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
        const AVCodec* decoder = nullptr;
        // Also sets decoder for the chosen stream; negative when there is no stream of the type or
        // no decoder for the best one.
        StreamIndex = av_find_best_stream(format, type, -1, -1, &decoder, 0);

        // Cover pictures are no video.
        if (StreamIndex >= 0 && (format->streams[StreamIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            // The first other stream of the kind that is no attached picture and has a decoder is
            // taken instead; the loop stops as soon as StreamIndex turns non-negative.
            StreamIndex = -1;
            for (unsigned i = 0; i < format->nb_streams && StreamIndex < 0; ++i) {
                const AVStream* s = format->streams[i];
                if (s->codecpar->codec_type == type && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
                    (decoder = avcodec_find_decoder(s->codecpar->codec_id)) != nullptr)
                    StreamIndex = static_cast<int>(i);
            }
        }
        if (StreamIndex < 0 || !decoder) {
            // A stream of the kind that is there but passed over is a lost
            // stream, not a file without one.
            for (unsigned i = 0; i < format->nb_streams; ++i) {
                const AVStream& s = *format->streams[i];
                if (s.codecpar->codec_type != type || (s.disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
                // The cause is chosen by elimination: with a decoder present, audio is put down to
                // a missing channel count or rate, video to a failed open.
                const char* why = !avcodec_find_decoder(s.codecpar->codec_id) ? "no decoder for it"
                                  : type == AVMEDIA_TYPE_AUDIO ? "no channel count or sampling rate"
                                                               : "it cannot be opened";
                throw EFFmpegStreamError(
                    larkeen::Format("the %s cannot be decoded (%s)", DescribeStream(s).c_str(), why));
            }
            // Reached only when the file has no stream of the kind except attached pictures.
            throw EFFmpegError("No stream to decode");
        }
        // Lets the demuxer skip every other stream's packets; Receive still checks stream_index.
        for (unsigned i = 0; i < format->nb_streams; ++i)
            format->streams[i]->discard =
                static_cast<int>(i) == StreamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        Stream = format->streams[StreamIndex];
        StreamText = DescribeStream(*Stream);

        Codec.reset(avcodec_alloc_context3(decoder));
        if (!Codec) throw std::bad_alloc();
        result = avcodec_parameters_to_context(Codec.get(), Stream->codecpar);
        if (result < 0) Undecodable(ffmpeg::ErrorText(result));
        // Lets the decoder read packet stamps in the stream's time base, which FrameTime's rescale
        // from Stream->time_base assumes.
        Codec->pkt_timebase = Stream->time_base;
        if (Kind == TFFMediaKind::Video) ffmpeg::SetDecoderThreads(*Codec);
        result = avcodec_open2(Codec.get(), decoder, nullptr);
        if (result < 0) Undecodable(ffmpeg::ErrorText(result));

        // A negative start time clamps to 0, so frames stamped before 0 come out with negative
        // times.
        Origin = format->start_time != AV_NOPTS_VALUE ? std::max<int64_t>(format->start_time, 0) : 0;
        // A fresh decoder: end flags and any resampler of the previous one no longer apply.
        InputEnded = Drained = false;
        Resampler.reset();
        InFormat = -1;
    }

    [[noreturn]] void Undecodable(const std::string& why) const {
        throw EFFmpegStreamError(
            larkeen::Format("the %s cannot be decoded (%s)", StreamText.c_str(), why.c_str()));
    }

    // A packet the decoder refused, counted unless it was read before.
    void NoteRefused(const AVPacket& packet, int error) {
        // A stamp at or below CountedUpTo was met on an earlier read, so a re-read after a seek
        // adds nothing; packets with no stamp cannot be matched and count on each read.
        if (packet.size <= 0) return; // an empty packet (side data only) carries no sound or picture
        const int64_t stamp = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
        if (stamp != AV_NOPTS_VALUE) {
            if (stamp <= CountedUpTo) return;
            CountedUpTo = stamp;
        }
        ++Loss.Packets;
        if (packet.duration > 0)
            Loss.Duration += av_rescale_q(packet.duration, Stream->time_base, AV_TIME_BASE_Q);
        // Only the first refusal's reason is kept.
        if (Loss.Reason.empty()) Loss.Reason = ffmpeg::ErrorText(error);
    }

    // Raising the mark here too means a packet accepted once and refused on a later re-read is not
    // counted.
    void NoteAccepted(const AVPacket& packet) {
        const int64_t stamp = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
        if (stamp != AV_NOPTS_VALUE) CountedUpTo = std::max(CountedUpTo, stamp);
    }

    // Called once by the constructor after Open, since it reads Stream and Codec; throws through
    // Undecodable when the stream lacks a size or sample format.
    void Describe() {
        const AVCodecParameters& p = *Stream->codecpar;
        Info = {};
        if (Kind == TFFMediaKind::Video) {
            AVRational rate = Stream->avg_frame_rate;
            if (!ValidRate(rate)) rate = Stream->r_frame_rate;
            // Phone and camera files carry a nominal rate (30/1) with an
            // average a little off it (2500/83); the nominal one is what the
            // material was shot at and what the encode should keep.
            if (ValidRate(Stream->r_frame_rate) &&
                std::abs(av_q2d(rate) / av_q2d(Stream->r_frame_rate) - 1.0) < 0.01)
                rate = Stream->r_frame_rate;
            if (ValidRate(rate)) {
                // Brings the rate to lowest terms within int32 range, e.g. 60000/2000 becomes
                // 30/1.
                av_reduce(&Info.RateNum, &Info.RateDen, rate.num, rate.den, INT32_MAX);
            }
            Info.Width = p.width;
            Info.Height = p.height;
            if (Info.Width <= 0 || Info.Height <= 0) Undecodable("no picture size");
        } else {
            Info.SampleRate = p.sample_rate;
            Info.Channels = p.ch_layout.nb_channels;
            // Zero when the codec's frames vary in length.
            Info.FrameSize = Codec->frame_size > 0 ? Codec->frame_size : 0;
            if (Info.SampleRate <= 0 || Info.Channels <= 0 || Info.Channels > 64)
                Undecodable("no sample format");
            // Output always uses the default layout for the stream's channel count, so the
            // resampler reorders channels but keeps their number.
            av_channel_layout_default(&OutLayout, Info.Channels);
        }
        // End = stream start plus duration, in microseconds, less Origin: start 0, duration 441000
        // at 1/44100, origin 0 gives 10,000,000. The file's duration is only a fallback and is
        // taken as is.
        if (Stream->duration != AV_NOPTS_VALUE && Stream->duration > 0) {
            const int64_t start = Stream->start_time != AV_NOPTS_VALUE
                                      ? Stream->start_time
                                      : av_rescale_q(Origin, AV_TIME_BASE_Q, Stream->time_base);
            Info.EndTime = av_rescale_q(start + Stream->duration, Stream->time_base, AV_TIME_BASE_Q) - Origin;
        } else if (Format->duration != AV_NOPTS_VALUE && Format->duration > 0) {
            Info.EndTime = Format->duration;
        }
    }

    // For example a stamp of 180000 at 1/90000 with origin 0 gives 2,000,000 microseconds.
    int64_t FrameTime(const AVFrame& frame) const {
        if (frame.best_effort_timestamp == AV_NOPTS_VALUE) return kFFNoTime;
        return av_rescale_q(frame.best_effort_timestamp, Stream->time_base, AV_TIME_BASE_Q) - Origin;
    }

    // The next decoded frame into Frame; false at the end.
    bool Receive() {
        // Asks the decoder first and reads a packet only on EAGAIN; after the input ends, one null
        // packet starts draining, and Drained keeps it from being sent twice. Any other receive
        // error, including end of stream, returns false.
        for (;;) {
            // Drops the previous frame's reference before each receive.
            av_frame_unref(Frame.get());
            const int result = avcodec_receive_frame(Codec.get(), Frame.get());
            if (result >= 0) return true;
            if (result != AVERROR(EAGAIN)) return false;
            if (InputEnded) {
                if (Drained) return false;
                avcodec_send_packet(Codec.get(), nullptr);
                Drained = true;
                continue;
            }
            const int read = av_read_frame(Format.get(), Packet.get());
            if (read < 0) {
                // EAGAIN from the reader means retry; any other error, end of file included, ends
                // the input.
                if (read != AVERROR(EAGAIN)) InputEnded = true;
                continue;
            }
            // A packet the decoder rejects is left out, and counted.
            if (Packet->stream_index == StreamIndex) {
                const int sent = avcodec_send_packet(Codec.get(), Packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN))
                    NoteRefused(*Packet, sent);
                else
                    NoteAccepted(*Packet);
            }
            // Every packet is released after its turn, whether sent, refused or from another
            // stream.
            av_packet_unref(Packet.get());
        }
    }

    // Keeps the current resampler while the frame's format, rate and layout match; otherwise
    // builds one from the frame to S16 at Info.SampleRate in OutLayout.
    bool SetUpResampler(const AVFrame& frame) {
        if (Resampler && frame.format == InFormat && frame.sample_rate == InRate &&
            av_channel_layout_compare(&frame.ch_layout, &InLayout) == 0)
            return true;
        Resampler.reset();
        av_channel_layout_uninit(&InLayout);
        if (av_channel_layout_copy(&InLayout, &frame.ch_layout) < 0) return false;
        // An unspecified order is replaced by the default layout for its channel count so
        // swresample can map the channels.
        if (InLayout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&InLayout, InLayout.nb_channels);
        SwrContext* swr = nullptr;
        if (swr_alloc_set_opts2(&swr, &OutLayout, AV_SAMPLE_FMT_S16, Info.SampleRate, &InLayout,
                                static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr) < 0)
            return false;
        Resampler.reset(swr);
        // The context is dropped on failure, so the next frame tries to build one again.
        if (swr_init(swr) < 0) {
            Resampler.reset();
            return false;
        }
        InFormat = frame.format;
        InRate = frame.sample_rate;
        return true;
    }
};

TFFMediaSource::TFFMediaSource(const std::string& fileName, TFFMediaKind kind)
    : impl_(std::make_unique<TImpl>()) {
    ffmpeg::InitLibrary();
    impl_->FileName = fileName;
    impl_->Kind = kind;
    impl_->Open();
    impl_->Describe();
}

TFFMediaSource::~TFFMediaSource() = default;

const TFFMediaInfo& TFFMediaSource::Info() const {
    return impl_->Info;
}

const std::string& TFFMediaSource::StreamText() const {
    return impl_->StreamText;
}

const TFFDecodeLoss& TFFMediaSource::DecodeLoss() const {
    return impl_->Loss;
}

// Video only; the picture holds its own reference to the frame, so the next Receive can reuse
// Frame.
bool TFFMediaSource::NextPicture(TFFPicture& picture, int64_t& time) {
    TImpl& d = *impl_;
    if (d.Kind != TFFMediaKind::Video || !d.Receive()) return false;
    time = d.FrameTime(*d.Frame);
    picture = MakePicture(*d.Frame);
    return true;
}

bool TFFMediaSource::NextSamples(std::vector<uint8_t>& pcm, int64_t& time) {
    TImpl& d = *impl_;
    if (d.Kind != TFFMediaKind::Audio) return false;
    // Two bytes a sample for each channel, e.g. 4 bytes a sample frame for stereo.
    const int frameBytes = 2 * d.Info.Channels;
    for (;;) {
        if (!d.Receive()) return false;
        const AVFrame& frame = *d.Frame;
        // Empty frames and frames whose resampler cannot be built are skipped, not treated as
        // failures.
        if (frame.nb_samples <= 0 || !d.SetUpResampler(frame)) continue;
        // An upper bound on output for this frame plus what the resampler still holds; pcm is
        // trimmed to what was written.
        const int room = swr_get_out_samples(d.Resampler.get(), frame.nb_samples);
        if (room <= 0) continue;
        pcm.resize(static_cast<size_t>(room) * frameBytes);
        uint8_t* out = pcm.data();
        const int got = swr_convert(d.Resampler.get(), &out, room,
                                    const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
        // A frame that yields no output is skipped and decoding goes on.
        if (got <= 0) continue;
        pcm.resize(static_cast<size_t>(got) * frameBytes);
        time = d.FrameTime(frame);
        return true;
    }
}

bool TFFMediaSource::Seek(int64_t time) {
    TImpl& d = *impl_;
    if (time <= 0) {
        // The start is had by opening the file again: decoding then begins
        // exactly as it first did, with the priming samples some formats
        // drop at the start, which a seek would not drop again.
        try {
            d.Open();
        } catch (const EFFmpegError&) {
            return false;
        }
        return true;
    }
    // Microseconds to the stream's time base: 2,000,000 with origin 0 at 1/90000 gives 180000.
    const int64_t target = av_rescale_q(time + d.Origin, AV_TIME_BASE_Q, d.Stream->time_base);
    // The maximum is the target, so the demuxer lands at or before it; av_seek_frame backward is
    // the fallback.
    int result = avformat_seek_file(d.Format.get(), d.StreamIndex, INT64_MIN, target, target, 0);
    if (result < 0) result = av_seek_frame(d.Format.get(), d.StreamIndex, target, AVSEEK_FLAG_BACKWARD);
    if (result < 0) return false;
    // Flushing drops frames from before the seek; the flags let Receive read again, and the
    // resampler is rebuilt from the next frame.
    avcodec_flush_buffers(d.Codec.get());
    d.InputEnded = d.Drained = false;
    d.Resampler.reset();
    d.InFormat = -1;
    return true;
}

} // namespace larkeen

namespace larkeen {

// Keeps an extension only when the linked libavformat knows its demuxer by name, so the list
// follows the build; the table order is kept.
std::vector<std::string> FFmpegMediaExtensions() {
    ffmpeg::InitLibrary();
    // Each extension with the demultiplexer that reads it.
    static const char* const kCandidates[][2] = {
        {"avi", "avi"},       {"mpg", "mpeg"},         {"mpeg", "mpeg"}, {"mp4", "mov"},
        {"m4v", "mov"},       {"mov", "mov"},          {"qt", "mov"},    {"mkv", "matroska"},
        {"webm", "matroska"}, {"wmv", "asf"},          {"asf", "asf"},   {"flv", "flv"},
        {"ogv", "ogg"},       {"ogg", "ogg"},          {"ts", "mpegts"}, {"m2ts", "mpegts"},
        {"mts", "mpegts"},    {"vob", "mpeg"},         {"dv", "dv"},     {"3gp", "mov"},
        {"m2v", "mpegvideo"}, {"y4m", "yuv4mpegpipe"}, {"mp3", "mp3"},   {"mp2", "mp3"},
        {"m4a", "mov"},       {"aac", "aac"},          {"ac3", "ac3"},   {"flac", "flac"},
        {"oga", "ogg"},       {"opus", "ogg"},         {"wma", "asf"},   {"mka", "matroska"},
        {"wav", "wav"},       {"aif", "aiff"},         {"aiff", "aiff"}, {"au", "au"},
    };
    std::vector<std::string> result;
    for (const auto& c : kCandidates)
        if (av_find_input_format(c[1])) result.emplace_back(c[0]);
    return result;
}

} // namespace larkeen
