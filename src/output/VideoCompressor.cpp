/*
 * Compresses 24-bit frames and hands each one out through OnCompressed as an AVI chunk, numbered
 * from 0 in input order. With handler 0 the frames pass through as uncompressed key frames.
 * Otherwise TFFVideoEncoder codes them, and queue_ records for every frame whether it was dropped,
 * so that dropped frames come out as empty chunks in their places among delayed packets. Finish
 * flushes the codec and checks that every frame put in came out; lock_ serialises CompressFrame
 * and Finish.
 */
#include "output/VideoCompressor.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "MPEGEncoder/video/FrameRateCodes.h"
#include "output/AVIFileWriter.h"
#include "output/OutputErrors.h"
#include "platform/StrUtils.h"
#include "platform/ffmpeg/FFVideoEncoder.h"

namespace larkeen {

// Starts from frameRate truncated to four decimals over 10000 and takes any offered fraction
// strictly closer. If an offered rate gives 30000/1001, then 29.97002997 becomes 30000/1001 rather
// than 299700/10000.
void ExactFrameRate(long double frameRate, uint32_t& rate, uint32_t& scale) {
    rate = static_cast<uint32_t>(std::trunc(frameRate * 10000));
    scale = 10000;
    for (int value : OfferedFrameRates()) {
        const std::optional<TFraction> f = MaterialFrameRateFraction(value);
        if (!f) continue;
        const long double fps = static_cast<long double>(f->Num) / f->Den;
        if (std::fabs(fps - frameRate) < std::fabs(static_cast<long double>(rate) / scale - frameRate)) {
            rate = static_cast<uint32_t>(f->Num);
            scale = static_cast<uint32_t>(f->Den);
        }
    }
}

TVFWVideoEncoder::TVFWVideoEncoder(int32_t width, int32_t height, const TVFWVideoEncoder_CodecInfo& info,
                                   long double frameRate)
    : info_(info), width_(width), height_(height) {
    // Sizes or frame rates of zero or less are refused.
    if (width <= 0 || height <= 0 || frameRate <= 0) throw EVFWVideoEncoderError(kVFWInitFailed);
    ExactFrameRate(frameRate, rate_, scale_);
    // The bytes of one uncompressed frame, also used as each pass-through chunk's size.
    frameSize_ = static_cast<uint32_t>(Stride()) * static_cast<uint32_t>(height);
    // With no codec, codec_ stays null and CompressFrame passes the pixels straight through.
    if (info_.CodecHandler == 0) {
        outputFormat_ = MakeBitmapInfoHeader(width, height);
        return;
    }
    const TVideoCompressorInfo* known = FindVideoCompressor(info_.CodecHandler);
    if (!known)
        throw EVFWVideoEncoderError(std::string(kVFWInitFailed) + ": no compressor for " +
                                    FourCCText(info_.CodecHandler));
    TFFVideoEncoderSettings s;
    s.EncoderName = known->Encoder;
    s.CodecTag = info_.CodecHandler;
    s.Width = width;
    s.Height = height;
    s.Rate = rate_;
    s.Scale = scale_;
    // Compressors without quality control get -1; otherwise a quality of 0 or less falls back to
    // kDefaultVideoQuality.
    s.Quality = known->SupportsQuality ? (info_.Quality > 0 ? info_.Quality : kDefaultVideoQuality) : -1;
    // DataRate counts 1024-byte units per second: 1000 gives 8,192,000 bit/s.
    s.BitRate = static_cast<int64_t>(info_.DataRate) * 1024 * 8;
    s.GopSize = info_.KeyFrameRate > 0 ? info_.KeyFrameRate : 0;
    s.Options.assign(info_.CodecState.begin(), info_.CodecState.end());
    std::string error;
    codec_ = TFFVideoEncoder::Open(s, error);
    if (!codec_)
        throw EVFWVideoEncoderError(std::string(kVFWInitFailed) + ": " + FourCCText(info_.CodecHandler) +
                                    ", " + error);
    outputFormat_ = MakeBitmapInfoHeader(width, height, codec_->BitCount(), info_.CodecHandler,
                                         static_cast<uint32_t>(width * height * 3));
    // The header's first field (its size) becomes 40 plus the codec's extra data, and the extra
    // data is appended after the 40 bytes.
    const std::vector<uint8_t> extra = codec_->ExtraData();
    const auto size = static_cast<uint32_t>(40 + extra.size());
    std::memcpy(outputFormat_.data(), &size, 4);
    outputFormat_.insert(outputFormat_.end(), extra.begin(), extra.end());
}

TVFWVideoEncoder::~TVFWVideoEncoder() = default;

// A key frame, whether the codec chose it or not, restarts the countdown at KeyFrameRate.
void TVFWVideoEncoder::Emit(const void* data, uint32_t size, uint32_t flags) {
    if (flags & VFW_KeyFrame) keyCountdown_ = info_.KeyFrameRate;
    if (OnCompressed) OnCompressed(*this, data, size, flags, framesOut_);
    ++framesOut_;
}

// Each queue entry stands for one frame put in, true when it was dropped. Dropped entries at the
// head are emitted as empty chunks before and after each packet, and each packet uses one entry; a
// packet with no entry left is an error. Used entries are erased only after more than 4096 of
// them.
void TVFWVideoEncoder::Collect() {
    for (;;) {
        while (queueHead_ < queue_.size() && queue_[queueHead_]) { // dropped frames in their place
            ++queueHead_;
            Emit(nullptr, 0, 0);
        }
        bool key = false;
        if (!codec_->Receive(packet_, key)) break;
        if (queueHead_ >= queue_.size()) throw EVFWVideoEncoderError(kVFWCompressFailed);
        ++queueHead_;
        Emit(packet_.data(), static_cast<uint32_t>(packet_.size()), key ? VFW_KeyFrame : 0);
    }
    if (queueHead_ > 4096) { // keep the queue short
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<ptrdiff_t>(queueHead_));
        queueHead_ = 0;
    }
}

void TVFWVideoEncoder::CompressFrame(const uint8_t* pixels, uint32_t flags) {
    std::lock_guard guard(lock_);
    if (finished_) throw EVFWVideoEncoderError(kVFWCompressFailed);
    // The first frame and forced key frames are never dropped.
    if ((flags & VFWFrame_ForceKey) || framesIn_ == 0) flags &= ~VFWFrame_Dropped;
    ++framesIn_;
    const bool dropped = (flags & VFWFrame_Dropped) != 0;
    if (!codec_) {
        // Uncompressed frames are always key frames; a dropped one is a null, zero-byte chunk.
        Emit(dropped ? nullptr : pixels, dropped ? 0 : frameSize_, VFW_KeyFrame);
        --keyCountdown_;
        return;
    }
    // A key frame is asked for once the countdown reaches 0. With KeyFrameRate 25 and no key
    // frames chosen by the codec, every 25th frame asks for one.
    const bool keyDue = keyCountdown_ <= 0 || (flags & VFWFrame_ForceKey);
    if (keyDue) keyCountdown_ = info_.KeyFrameRate;
    // The entry is queued before sending, so a packet the codec returns at once finds it; dropped
    // frames are queued but never sent.
    queue_.push_back(dropped);
    if (!dropped && !codec_->Send(pixels, Stride(), keyDue)) throw EVFWVideoEncoderError(kVFWCompressFailed);
    Collect();
    --keyCountdown_;
}

void TVFWVideoEncoder::Finish() {
    std::lock_guard guard(lock_);
    if (finished_) return;
    finished_ = true;
    if (!codec_) return;
    // Flushing releases the packets the codec held back, and Collect emits them with any dropped
    // frames left in the queue.
    if (!codec_->Flush()) throw EVFWVideoEncoderError(kVFWCompressFailed);
    Collect();
    // Every frame put in must have come out.
    if (framesOut_ != framesIn_) throw EVFWVideoEncoderError(kVFWCompressFailed);
}

std::string DescribeVideoFormat(int32_t width, int32_t height, int32_t bitCount,
                                const TVFWVideoEncoder_CodecInfo& info) {
    // Unknown or unavailable compressors read as "Indistinct format"; known ones show their short
    // name.
    if (info.CodecHandler == 0) return Format("Uncompressed, %dx%d %dbit", width, height, bitCount);
    const TVideoCompressorInfo* known = FindVideoCompressor(info.CodecHandler);
    if (!known || !VideoCompressorAvailable(*known))
        return Format("Indistinct format, %dx%d %dbit", width, height, bitCount);
    return Format("%s, %dx%d %dbit", known->ShortName, width, height, bitCount);
}

} // namespace larkeen
