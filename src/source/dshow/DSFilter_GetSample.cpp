#include "source/dshow/DSFilter_GetSample.h"

#include <algorithm>

namespace larkeen {

namespace {

const char* const kCannotHandle = "このファイルは扱えません";

constexpr int64_t kMicroseconds = 1000000;

// numerator ÷ denominator rounded up, except that a value less than a tenth
// of a unit past a whole number counts as that number: timestamps stored at
// millisecond precision land a little off the frame grid.
int64_t UnitsUp(__int128 numerator, __int128 denominator) {
    __int128 q = numerator / denominator;
    __int128 r = numerator % denominator;
    if (r < 0) {
        r += denominator;
        --q;
    }
    if (r * 10 > denominator) ++q;
    return static_cast<int64_t>(q);
}

// numerator ÷ denominator rounded to the nearest.
int64_t UnitsNearest(__int128 numerator, __int128 denominator) {
    const __int128 n = numerator * 2 + denominator;
    const __int128 d = denominator * 2;
    __int128 q = n / d;
    if (n % d < 0) --q;
    return static_cast<int64_t>(q);
}

} // namespace

TDSGetSample::TDSGetSample(const std::string& fileName, TFFMediaKind kind) : kind_(kind) {
    try {
        source_ = std::make_unique<TFFMediaSource>(fileName, kind);
    } catch (const EFFmpegStreamError& e) {
        throw EDSStreamLostError(e.what());
    } catch (const EFFmpegError&) {
        throw EDSGetSampleError(kCannotHandle);
    }
    const TFFMediaInfo& info = source_->Info();
    if (kind == TFFMediaKind::Video) {
        if (info.RateNum > 0 && info.RateDen > 0) {
            rateNum_ = info.RateNum;
            rateDen_ = info.RateDen;
        } else {
            rateNum_ = 30;
            rateDen_ = 1;
            rateFromFormat_ = false;
        }
    } else {
        rateNum_ = info.SampleRate;
        rateDen_ = 1;
        bytesPerUnit_ = 2 * info.Channels;
    }
    if (info.EndTime != kFFNoTime && info.EndTime > 0)
        count_ = UnitsUp(static_cast<__int128>(info.EndTime) * rateNum_,
                         static_cast<__int128>(rateDen_) * kMicroseconds);
    if (rateNum_ <= 0 || count_ <= 0) throw EDSGetSampleError(kCannotHandle);
}

TDSGetSample::~TDSGetSample() = default;

int64_t TDSGetSample::UnitOf(int64_t time) const {
    const __int128 numerator = static_cast<__int128>(time) * rateNum_;
    const __int128 denominator = static_cast<__int128>(rateDen_) * kMicroseconds;
    if (kind_ == TFFMediaKind::Video) return UnitsUp(numerator, denominator);
    return UnitsNearest(numerator, denominator);
}

TDSSamplePtr TDSGetSample::Decode() {
    if (sourceEnded_) return nullptr;
    auto sample = std::make_shared<TDSSample>();
    int64_t time = kFFNoTime;
    const bool got = kind_ == TFFMediaKind::Video ? source_->NextPicture(sample->Picture, time)
                                                  : source_->NextSamples(sample->Data, time);
    if (!got) {
        sourceEnded_ = true;
        return nullptr;
    }
    sample->First = firstPending_;
    firstPending_ = false;
    int64_t position = time != kFFNoTime ? UnitOf(time) : nextPosition_;
    if (kind_ == TFFMediaKind::Audio && time != kFFNoTime && streamStart_ != INT64_MIN) {
        // Codecs with frames of one length put every frame on a grid from
        // the first; coarse timestamps (milliseconds) land beside it.
        const int64_t frame = source_->Info().FrameSize;
        if (frame > 0) {
            const int64_t offset = position - streamStart_;
            position =
                streamStart_ +
                (offset >= 0 ? (offset + frame / 2) / frame : -((-offset + frame / 2) / frame)) * frame;
        }
    }
    if (kind_ == TFFMediaKind::Audio) {
        sample->Units = static_cast<int64_t>(sample->Data.size()) / bytesPerUnit_;
        // Audio follows on from the previous block; coarse timestamps would
        // otherwise open gaps or overlaps of a few samples. Only a real gap
        // (more than 50 ms) moves it.
        if (!sample->First && (position - nextPosition_) * 20 <= rateNum_) position = nextPosition_;
    }
    sample->Position = position;
    nextPosition_ = position + sample->Units;
    if (streamStart_ == INT64_MIN) streamStart_ = position;
    sample->AtStreamStart = position == streamStart_;
    return sample;
}

TDSSamplePtr TDSGetSample::PeekSample() {
    if (queue_.empty()) {
        TDSSamplePtr sample = Decode();
        if (!sample) return nullptr;
        queue_.push_back(std::move(sample));
    }
    return queue_.front();
}

TDSSamplePtr TDSGetSample::TakeSample() {
    TDSSamplePtr sample = PeekSample();
    if (sample) queue_.pop_front();
    return sample;
}

void TDSGetSample::SeekTo(int64_t unit) {
    ++seekCount_;
    const int64_t time = static_cast<int64_t>(static_cast<__int128>(std::max<int64_t>(unit, 0)) * rateDen_ *
                                              kMicroseconds / rateNum_);
    // Seeking lands on a key frame at or before the time in most files; where
    // it lands after it, go back further.
    for (const int64_t margin :
         {int64_t{0}, 1 * kMicroseconds, 5 * kMicroseconds, 30 * kMicroseconds, time}) {
        const int64_t target = std::max<int64_t>(0, time - margin);
        queue_.clear();
        sourceEnded_ = false;
        firstPending_ = true;
        if (!source_->Seek(target)) {
            if (target > 0) continue;
            sourceEnded_ = true;
            return;
        }
        const TDSSamplePtr first = PeekSample();
        if (!first || first->Position <= unit || target == 0) return;
    }
}

} // namespace larkeen
