/*
 * Serves the reader plugin calls from two TDSGetSample decoders, one for video and one for audio.
 * Each is opened on its own, so a file with just one usable stream still opens. The read calls and
 * Losses take lock_. They are served from a current sample per stream plus the decoder's
 * one-sample look-ahead, and a request that goes backward or too far ahead drops that sample and
 * seeks. Video frames that cannot be produced come out black, and audio ranges with no data come
 * out as silence. TDShowReaderTraits binds the class to TCXReaderPlugin.
 */
#include "source/dshow/DSFilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Frames and samples a read may lie ahead of the queued sample before a seek
// is cheaper than decoding on.
constexpr int64_t kVideoReadAhead = 10;

const char* const kNoStreams = "ファイルにストリームが一つもありません";

// The file-type text: the extensions of the usual media files that FFmpeg
// reads, as many as the record's field holds.
const char* FileTypeText() {
    // The text is built once, on the first call. Because it is kept in a static string, the
    // returned pointer stays valid for the life of the program.
    static const std::string text = [] {
        std::string patterns;
        for (const std::string& ext : FFmpegMediaExtensions()) {
            const std::string pattern = (patterns.empty() ? "*." : ";*.") + ext;
            // The test uses >=, so the text stays strictly shorter than kCX_FileTypeLength. The
            // first extension that would not fit ends the list, and later ones are skipped.
            if (std::strlen("Media file|") + patterns.size() + pattern.size() >= kCX_FileTypeLength) break;
            patterns += pattern;
        }
        return "Media file|" + patterns;
    }();
    return text.c_str();
}

} // namespace

TCXData_DShow::TCXData_DShow(const std::string& fileName) {
    // Any other Exception leaves this stream absent without a loss entry.
    try {
        video_ = std::make_unique<TDSGetSample>(fileName, TFFMediaKind::Video);
    } catch (const EDSStreamLostError& e) {
        // A file without usable video may still have sound; the lost stream is told.
        openLosses_.push_back({kCX_StreamType_Video, e.what()});
    } catch (const Exception&) {
    }
    try {
        audio_ = std::make_unique<TDSGetSample>(fileName, TFFMediaKind::Audio);
    } catch (const EDSStreamLostError& e) {
        openLosses_.push_back({kCX_StreamType_Audio, e.what()});
    } catch (const Exception&) {
    }
    if (!video_ && !audio_) throw EDSGetSampleError(kNoStreams);
}

uint32_t TCXData_DShow::StreamFlags() const {
    return (video_ ? kCX_StreamType_Video : 0) | (audio_ ? kCX_StreamType_Audio : 0);
}

void TCXData_DShow::GetStreamInfo(int32_t streamType, TCX_StreamInfo& info) {
    if (streamType == kCX_StreamType_Video) {
        // GetStreamInfo dereferences the decoder for the asked type without a null check. Only
        // types reported by StreamFlags may be asked for.
        info.Length = static_cast<uint64_t>(video_->Count());
        // The exact fraction: every frame rate FFmpeg reports fits.
        info.Rate = static_cast<uint32_t>(video_->RateNum());
        info.Scale = static_cast<uint32_t>(video_->RateDen());
        info.Width = static_cast<uint32_t>(std::abs(video_->Info().Width));
        info.Height = static_cast<uint32_t>(std::abs(video_->Info().Height));
        info.BitCount = 24;
    } else {
        info.Length = static_cast<uint64_t>(audio_->Count());
        info.Rate = static_cast<uint32_t>(audio_->RateNum());
        // The audio rate is in samples per second. BlockAlign is 2 bytes per channel, matching the
        // 16-bit samples.
        info.Scale = 1;
        info.Channels = static_cast<uint32_t>(audio_->Info().Channels);
        info.BitsPerSample = 16;
        info.BlockAlign = static_cast<uint32_t>(audio_->BytesPerUnit());
    }
}

const TDSSample* TCXData_DShow::LocateVideo(int64_t f) {
    // The current sample is kept when f is at or after it. It is also kept when it opens the
    // stream, so frames before the first timestamp show it. It is also kept when it is the first
    // sample after a seek and f is at or past that seek's target. Otherwise the decoder seeks.
    if (!videoCurrent_) videoCurrent_ = video_->TakeSample();
    TDSSamplePtr next = video_->PeekSample();
    const bool onward = videoCurrent_ && (f >= videoCurrent_->Position || videoCurrent_->AtStreamStart ||
                                          (videoCurrent_->First && f >= videoSeekTarget_));
    // A jump far forward seeks instead of decoding. With the next sample at 100, f = 111 seeks,
    // while f = 110 decodes onward.
    if (!onward || (next && f > next->Position + kVideoReadAhead)) {
        videoCurrent_.reset();
        videoSeekTarget_ = f;
        video_->SeekTo(f);
    }
    // Samples are dropped until the current one covers f, meaning current.Position <= f <
    // next.Position. The first sample after a seek is also accepted when it starts past f. The
    // last sample, which has no next, serves every later frame.
    for (;;) {
        if (!videoCurrent_) videoCurrent_ = video_->TakeSample();
        if (!videoCurrent_) break;
        next = video_->PeekSample();
        if (!next) break;
        if ((videoCurrent_->First || videoCurrent_->Position <= f) && f < next->Position) break;
        videoCurrent_.reset();
    }
    return videoCurrent_.get();
}

bool TCXData_DShow::ReadVideo(const TCX_ReadVideo& request, const TCX_ReadOption&) {
    std::lock_guard guard(lock_);
    const int64_t f = request.Frame;
    const int32_t width = std::abs(video_->Info().Width);
    const int32_t height = std::abs(video_->Info().Height);
    if (f < 0 || f >= video_->Count()) return false;
    // The pitch may be negative, but its magnitude must hold one row of width × 3 bytes.
    if (std::abs(static_cast<int64_t>(request.Pitch)) < int64_t{width} * 3) return false;

    const TDSSample* sample = LocateVideo(f);
    auto* top = static_cast<uint8_t*>(request.Buffer);
    // A failed conversion also falls through to the black frame.
    if (sample && converter_.ToBGR24(sample->Picture, top, request.Pitch, width, height)) return true;
    // Past the end of what the file holds: black.
    for (int32_t y = 0; y < height; ++y) std::memset(top + int64_t{request.Pitch} * y, 0, size_t(width) * 3);
    return true;
}

bool TCXData_DShow::ReadVideoPlanes(int64_t f, TYUVSourceFrame& out) {
    std::lock_guard guard(lock_);
    out = TYUVSourceFrame{};
    // Unlike ReadVideo, this checks for a missing video stream.
    if (!video_ || f < 0 || f >= video_->Count()) return false;
    const TDSSample* sample = LocateVideo(f);
    TFFPlanes planes;
    // A picture of another size than the stream's is scaled by the RGB read.
    if (!sample || !PlanesOf(sample->Picture, planes) || planes.Width != std::abs(video_->Info().Width) ||
        planes.Height != std::abs(video_->Info().Height))
        return false;
    out.ChromaFormat = planes.ChromaFormat;
    out.Width = planes.Width;
    out.Height = planes.Height;
    for (int i = 0; i < 3; ++i) {
        out.Plane[i] = planes.Data[i];
        out.Pitch[i] = planes.Pitch[i];
    }
    out.FullRange = planes.FullRange;
    out.BT709 = planes.BT709;
    out.Owner = std::make_shared<const TFFPicture>(sample->Picture);
    return true;
}

bool TCXData_DShow::ReadAudio(TCX_ReadAudio& request) {
    std::lock_guard guard(lock_);
    request.Read = 0;
    const int64_t s = request.Start;
    const int64_t count = audio_->Count();
    const int64_t align = audio_->BytesPerUnit();
    // A start out of range, or a zero count, succeeds with Read left at 0.
    if (s < 0 || s >= count || request.Count == 0) return true;
    // Never more than asked, than the buffer holds or than the stream has.
    const int64_t limit = std::min({int64_t{request.Count}, count - s, int64_t{request.BufferSize} / align});
    if (limit <= 0) return true;

    if (!audioCurrent_) audioCurrent_ = audio_->TakeSample();
    TDSSamplePtr next = audio_->PeekSample();
    const bool onward = audioCurrent_ && (s >= audioCurrent_->Position || audioCurrent_->AtStreamStart ||
                                          (audioCurrent_->First && s >= audioSeekTarget_));
    // A jump back, or a jump more than a quarter second past the next block, seeks. At 48000 Hz
    // that is 12000 samples.
    if (!onward || (next && s > next->Position + audio_->RateNum() / 4)) {
        audioCurrent_.reset();
        // An eighth of a second early, so the decoder has settled by s.
        audioSeekTarget_ = std::max<int64_t>(0, s - (audio_->RateNum() >> 3));
        audio_->SeekTo(audioSeekTarget_);
    }

    auto* out = static_cast<uint8_t*>(request.Buffer);
    int64_t delivered = 0;
    while (delivered < limit) {
        const int64_t d = s + delivered;
        const uint8_t* source = nullptr;
        int64_t available = 0;
        // For position d, a gap before the current block yields silence up to that block. Inside
        // the block, its bytes are copied. Past the last block, silence runs to the end. Otherwise
        // the current block is dropped and the next one taken.
        for (;;) {
            if (!audioCurrent_) audioCurrent_ = audio_->TakeSample();
            if (!audioCurrent_) {
                // Once the decoder has ended, the rest of the range is silence.
                available = count - d;
                break;
            }
            next = audio_->PeekSample();
            const TDSSample& c = *audioCurrent_;
            if (d < c.Position) {
                available = c.Position - d;
                break;
            }
            if (d < c.Position + c.Units) {
                source = c.Data.data() + (d - c.Position) * align;
                available = c.Position + c.Units - d;
                break;
            }
            if (!next) {
                available = count - d;
                break;
            }
            audioCurrent_.reset();
        }
        const int64_t t = std::min(available, limit - delivered);
        if (t <= 0) break;
        uint8_t* target = out + delivered * align;
        if (source)
            std::memcpy(target, source, static_cast<size_t>(t * align));
        else
            std::memset(target, 0, static_cast<size_t>(t * align));
        delivered += t;
    }
    // Read counts sample units, not bytes.
    request.Read = static_cast<uint32_t>(delivered);
    return true;
}

std::vector<TCXReaderHandle::TLoss> TCXData_DShow::Losses() {
    std::lock_guard guard(lock_);
    std::vector<TLoss> losses = openLosses_;
    for (const TDSGetSample* g : {video_.get(), audio_.get()}) {
        // Streams that lost no packets add no entry.
        if (!g || g->DecodeLoss().Packets == 0) continue;
        const TFFDecodeLoss& loss = g->DecodeLoss();
        const bool audio = g == audio_.get();
        std::string text =
            Format("%lld packets of the %s", static_cast<long long>(loss.Packets), g->StreamText().c_str());
        const int64_t end = g->Info().EndTime;
        // Durations are in microseconds, and the lost duration is capped at the stream's end time.
        if (loss.Duration > 0 && end != kFFNoTime && end > 0)
            text += Format(", %.2f s of its %.2f s,", std::min(loss.Duration, end) / 1e6, end / 1e6);
        text += Format(" could not be decoded (%s) and %s", loss.Reason.c_str(),
                       audio ? "became silence" : "show the neighbouring pictures");
        losses.push_back({audio ? kCX_StreamType_Audio : kCX_StreamType_Video, text});
    }
    return losses;
}

int64_t TCXData_DShow::SeekCount(int32_t streamType) const {
    const TDSGetSample* g = streamType == kCX_StreamType_Video ? video_.get() : audio_.get();
    return g ? g->SeekCount() : 0;
}

namespace {

struct TDShowReaderTraits {
    static constexpr uint32_t kStreamTypes = kCX_StreamType_Both;
    static constexpr bool kReadDataEx = false;
    static constexpr const char* kName = "DirectShow multimedia file reader";
    // Calling FileTypeText here builds the text during static initialisation.
    static inline const char* const kFileType = FileTypeText();
    static std::unique_ptr<TCXReaderHandle> Open(const char* fileName) {
        return std::make_unique<TCXData_DShow>(fileName);
    }
};

using TDShowReaderPlugin = TCXReaderPlugin<TDShowReaderTraits>;

} // namespace

const TCX_PluginClass kCXPluginClass_DShow = {&TDShowReaderPlugin::GetPluginInfo,
                                              &TDShowReaderPlugin::GetPluginFunc,
                                              &TDShowReaderPlugin::GetPluginFuncEx,
                                              0,
                                              -2,
                                              "DSHOW"};

} // namespace larkeen
