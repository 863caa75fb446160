/*
 * Turns incoming frames into an MPEG video stream: each frame is brought to the padded picture
 * format, typed I, P or B by the GOP counters, and collected into segments, normally one GOP each.
 * Prepare puts a segment into coding order and links its references, then the pipeline runs
 * Analyse (motion decision and rate weights) and Code (budget, then each picture through rate
 * control and the syntax writer). The last anchor of every segment is carried into the next as its
 * forward reference. A two-pass encode first runs the same path into a counting writer, keeping
 * one record per segment, and then codes each segment at its allocated rate.
 */
#include "MPEGEncoder/video/VideoEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/TempFile.h"
#include "MPEGEncoder/video/MotionDecision.h"
#include "MPEGEncoder/video/VideoParamCheck.h"
#include "MPEGEncoder/video/VideoPipeline.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

const char* TypeName(uint8_t type) {
    return type == MPEGVideoPictureType_I ? "I" : type == MPEGVideoPictureType_P ? "P" : "B";
}

TMPEGVideoStreamValues Checked(TMPEGVideoEncoderParams& params) {
    return CheckParams(params);
}

} // namespace

// values_ comes from CheckParams run on the copy params_, which it takes by non-const reference,
// so the objects built below see the checked copy and not the caller's params.
TMPEGVideoEncoder::TMPEGVideoEncoder(TLargeStream* output, const TMPEGVideoEncoderParams& params)
    : output_(output), params_(params), values_(Checked(params_)), kernelIsa_(EnabledKernelIsa()),
      funcs_(MPEGEncoderFuncSetForIsa(kernelIsa_)), writer_(output), steps_(values_.AnalysisNeeded) {
    syntax_ = std::make_unique<TMPEGVideoSyntaxWriter>(params_, values_, funcs_, &writer_);
    rate_ = std::make_unique<TMPEGVideoRateControl>(syntax_->State(),
                                                    [this](const std::string& t) { LogLine(t); });
    decision_ = std::make_unique<TMPEGVideoMacroblockDecision>(
        params_, TMotionKernels(funcs_, Sad16x16x4For(kernelIsa_), Sad16x8x4For(kernelIsa_)));
    gopI_ = params_.GOP_I_FrameCount;
    gopP_ = params_.GOP_P_FrameCount;
    divisor_ = values_.FrameRateDivisor;
    // B pictures are turned off when a GOP has no P pictures or when each coded frame stands for
    // several display slots (divisor_ above 1); the slots between anchors are then filled by
    // WriteRepeats.
    gopB_ = (gopP_ == 0 || divisor_ > 1) ? 0 : params_.GOP_B_FrameCount;
    // Pictures per GOP; with I=1, P=4, B=2 this is (3*4+1)*1 = 13, and 15 once the two leading B
    // pictures of a non-edit GOP are added on the next line.
    gopSize_ = ((gopB_ + 1) * gopP_ + 1) * gopI_;
    if (!params_.GOP_BitStreamForEdit && gopB_ > 0) gopSize_ += gopB_ * gopI_;
    // Real-time modes always run both stages on the caller's thread.
    threaded_ = (params_.AnalysisThreadCount > 0 || params_.UseEncodePipeline) &&
                !IsRealTimeMode(params_.RateControlMode);
    ResetState(false);
}

TMPEGVideoEncoder::~TMPEGVideoEncoder() {
    // The pipeline goes first because its stages call back into this object.
    pipeline_.reset();
    if (!recordFileName_.empty()) std::remove(recordFileName_.c_str());
}

void TMPEGVideoEncoder::GetParams(TMPEGVideoEncoderParams& dest) {
    dest = params_;
}
int32_t TMPEGVideoEncoder::FrameCount() {
    return static_cast<int32_t>(pictures_);
}
long double TMPEGVideoEncoder::FrameRate() {
    return values_.CodedFrameRate;
}
bool TMPEGVideoEncoder::NeedsAnalysis() {
    return values_.AnalysisNeeded;
}
void TMPEGVideoEncoder::GetImageFormat(TYUVImageFormat& dest) {
    dest = syntax_->State().PictureFormat;
}

void TMPEGVideoEncoder::LogLine(const std::string& text) {
    if (!analysing_) Log(text);
}

int32_t TMPEGVideoEncoder::EffectiveNotifyMode() const {
    return NotifyMode == 1 && threaded_ ? 10 : NotifyMode;
}

void TMPEGVideoEncoder::DrainPipeline() {
    if (pipeline_) pipeline_->Drain();
}

void TMPEGVideoEncoder::ResetState(bool analysis) {
    // A fresh pipeline for every pass: nothing is in flight here, and an
    // earlier failure must not outlive its pass.
    // Without threads the pipeline runs both stages on the caller's thread.
    pipeline_.reset();
    pipeline_ = std::make_unique<TMPEGVideoPipeline>(
        threaded_ ? params_.AnalysisThreadCount : 0, threaded_ && params_.UseEncodePipeline,
        [this](TMPEGVideoFrameInfoList& s) { Analyse(s); }, [this](TMPEGVideoFrameInfoList& s) { Code(s); },
        [this] { Progress(); }, &pipelineTimes_);
    analysing_ = analysis;
    // Analysis passes write into the counting writer so nothing reaches the output; rate control
    // restarts from that writer's current bit count.
    syntax_->SetBitWriter(analysis ? &countingWriter_ : &writer_);
    syntax_->State().Reset();
    rate_->Reset(syntax_->BitWriter()->BitCount());
    section_ = rate_->InitialSection();
    if (analysis) {
        // The analysis pass codes at a fixed 80% of the target rate, e.g. 4,000,000 bit/s for a
        // 5,000,000 target.
        section_.Fashion = TMPEGVideoRateFashion::BitRate;
        section_.BitRate = static_cast<int64_t>(0.8 * params_.BitRate);
    }
    pending_ = TMPEGVideoFrameInfoList{};
    firstGOP_ = true;
    iLeft_ = gopI_;
    pLeft_ = bLeft_ = 0;
    nextDisplay_ = 0;
    sourceTime_ = 0;
    carried_.reset();
    sequence_ = 0;
    previewCountdown_ = 0;
    pictures_ = 0;
    // Final statistics count from here, so bits from an earlier pass are excluded.
    streamStart_ = syntax_->BitWriter()->BitCount();
    totalBits_ = 0;
    lastAnchorDisplay_ = -1;
    anyCoded_ = false;
    gopBits_ = gopPictures_ = 0;
    waitingNotifications_.clear();
    nextNotification_ = 0;
    nextRecord_ = 0;
}

void TMPEGVideoEncoder::Start() {
    steps_.Start();
    ResetState(false);
}

void TMPEGVideoEncoder::BeginAnalysis() {
    steps_.BeginAnalysis();
    ResetState(true);
    records_.clear();
    // Any earlier record file is removed before a new name is made.
    if (!recordFileName_.empty()) std::remove(recordFileName_.c_str());
    recordFileName_ = MakeTempFileName(WorkFolder, "vbr", "tmp");
}

void TMPEGVideoEncoder::AnalyzeFrame(const TFrameSource& frame) {
    // When steps_ reports that analysis begins with this frame, the BeginAnalysis reset is done
    // here, keeping a record file name that already exists.
    if (steps_.AnalyzeFrame()) {
        ResetState(true);
        records_.clear();
        if (recordFileName_.empty()) recordFileName_ = MakeTempFileName(WorkFolder, "vbr", "tmp");
    }
    Intake(frame);
    Progress();
}

void TMPEGVideoEncoder::EndAnalysis() {
    // The phase is read before EndAnalysis changes it; only an analysis that began has pictures
    // left to submit and drain.
    const bool begun = steps_.Phase() == TMPEGVideoEncoderPhase::Analysing;
    if (!steps_.EndAnalysis()) return;
    if (begun) {
        SubmitPending(true);
        DrainPipeline();
    }
    analysedPictures_ = pictures_;
    const auto& v = values_;
    // Prepare later reads each record's Rate, one record per segment in order, as that segment's
    // bit rate.
    AllocateTwoPass(records_, params_.BitRate, static_cast<double>(v.NominalBitRate),
                    static_cast<double>(v.MinBitRate));
    if (!recordFileName_.empty()) {
        // The records stay on disk beside the encode for inspection until the
        // encoder goes away.
        std::ofstream file(recordFileName_, std::ios::binary | std::ios::trunc);
        // The three fields fill bytes 0..19 in host byte order: picture count at 0, distortion at
        // 4, rate at 12.
        for (const auto& r : records_) {
            uint8_t bytes[MPEGVideoTwoPassRecordSize];
            std::memcpy(bytes, &r.Pictures, 4);
            std::memcpy(bytes + 4, &r.Distortion, 8);
            std::memcpy(bytes + 12, &r.Rate, 8);
            file.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
        }
    }
    analysing_ = false;
    syntax_->SetBitWriter(&writer_);
}

void TMPEGVideoEncoder::EncodePicture(const TFrameSource& frame) {
    // A first EncodePicture without Start gets the same reset, as steps_ reports it.
    if (steps_.EncodePicture()) ResetState(false);
    Intake(frame);
    Progress();
}

void TMPEGVideoEncoder::Finish() {
    // Read before Finish changes the phase; if encoding never began, ResetState moves back to the
    // output writer with fresh counters.
    const bool started = steps_.Phase() == TMPEGVideoEncoderPhase::Encoding;
    if (!steps_.Finish()) return;
    if (!started) ResetState(false);
    SubmitPending(true);
    DrainPipeline();
    if (divisor_ > 1 && anyCoded_)
        WriteRepeats(MPEGVideoPictureType_P, lastAnchorDisplay_ * divisor_ + 1, divisor_ - 1);
    FlushNotifications();
    // A stream with no coded picture gets no stuffing and no sequence end, only its pending bits
    // flushed.
    if (anyCoded_) {
        const int64_t stuffing = rate_->EndOfStreamStuffing(writer_.BitCount());
        if (stuffing > 0) syntax_->WriteStuffing(stuffing);
        syntax_->WriteSequenceEnd();
    } else {
        writer_.FlushBits();
    }
    totalBits_ = writer_.BitCount() - streamStart_;
    Log();
    Log(Format("Encoded frame count = %d", static_cast<int32_t>(pictures_)));
    if (pictures_ > 0)
        Log(Format("Average video bit rate = %.2f kbps", static_cast<double>(totalBits_) / pictures_ *
                                                             static_cast<double>(values_.CodedFrameRate) /
                                                             1000));
    if (values_.VBVBufferSizeAuto) Log(Format("VBV buffer size = %d KB", values_.VBVBufferSize / 1024));
    Log();
    Log("Video encoding complete.");
    Log();
    Log("-------------------------------------------------------------");
}

// ---- Intake -------------------------------------------------------------------

void TMPEGVideoEncoder::RestartGOP() {
    iLeft_ = gopI_;
    pLeft_ = 0;
    bLeft_ = 0;
}

void TMPEGVideoEncoder::Intake(const TFrameSource& source) {
    TFrameSource frame = source;
    // Forced B pictures cannot be honoured when B pictures are off, so the counters choose the
    // type.
    if (frame.Forced && frame.ForcedType == MPEGVideoPictureType_B && divisor_ > 1) frame.Forced = false;
    // In manual VBR a new section closes the pending segment and starts a GOP; the analysis pass
    // keeps its own fixed rate.
    if (frame.NewSection && params_.RateControlMode == MPEGVideoEncoder_RateControlMode_VBR_Manual) {
        SubmitPending();
        RestartGOP();
        if (!analysing_) {
            if (frame.SectionKind == MPEGVideoSectionKind_Quality) {
                section_.Fashion = TMPEGVideoRateFashion::Quality;
                section_.Quality = std::min(100.0, std::max(0.0, frame.SectionValue));
            } else {
                section_.Fashion = TMPEGVideoRateFashion::BitRate;
                // Bit rate sections are capped at the larger of MaxBitRate and 1024.
                section_.BitRate = std::min<int64_t>(std::max<int64_t>(params_.MaxBitRate, 1024),
                                                     static_cast<int64_t>(frame.SectionValue));
            }
        }
        // The section already starts a GOP, so a forced type on this frame is dropped.
        frame.Forced = false;
    }
    const TYUVImageFormat& format = syntax_->State().PictureFormat;
    TMPEGVideoEncoder_YUVImage image;
    // A picture already in the padded format is shared; anything else is imported into a new image
    // of that format.
    if (frame.Picture && frame.Picture.Format() == format) {
        image = frame.Picture;
    } else {
        image = TMPEGVideoEncoder_YUVImage(format);
        image.Import(frame.Image);
    }
    // sourceTime_ collects the source rate until it reaches the coded rate. With 30 coded from 24:
    // 0, add, 24, add, 48 -> 18; then 18 -> 12 -> 6 -> 0 with one picture each, so four frames
    // give five pictures. A faster source leaves some frames with none.
    if (frame.FrameRate > 0) {
        const long double rate = values_.FrameRate;
        bool first = true;
        while (sourceTime_ < rate) {
            AddPicture(frame, image);
            // Only the first copy keeps the forced type and copy flag.
            if (first) {
                frame.Forced = false;
                frame.Copy = false;
                first = false;
            }
            sourceTime_ += frame.FrameRate;
        }
        sourceTime_ -= rate;
    } else {
        AddPicture(frame, image);
    }
}

void TMPEGVideoEncoder::AddPicture(const TFrameSource& frame, const TMPEGVideoEncoder_YUVImage& image) {
    auto f = std::make_shared<TMPEGVideoFrameInfo>();
    f->Source = image;
    f->DisplayFrameNumber = nextDisplay_++;
    const bool realTime = IsRealTimeMode(params_.RateControlMode);
    uint8_t type;
    if (frame.Forced && !realTime) {
        // Forced types above B become I; copying never applies to an I.
        type = frame.ForcedType > MPEGVideoPictureType_B ? uint8_t{MPEGVideoPictureType_I} : frame.ForcedType;
        f->Forced = true;
        f->Copy = frame.Copy && type != MPEGVideoPictureType_I;
        if (type == MPEGVideoPictureType_I) {
            if (!pending_.Items.empty()) {
                auto& last = *pending_.Items.back();
                if (last.Type == MPEGVideoPictureType_B && !last.Forced) last.Type = MPEGVideoPictureType_P;
            }
            if (static_cast<int64_t>(pending_.Items.size()) > 2 * static_cast<int64_t>(gopSize_))
                SubmitPending();
            RestartGOP();
        }
    } else {
        type = bLeft_ > 0   ? MPEGVideoPictureType_B
               : pLeft_ > 0 ? MPEGVideoPictureType_P
                            : MPEGVideoPictureType_I;
    }
    f->Type = type;
    f->GOPStart = type == MPEGVideoPictureType_I && iLeft_ == gopI_;

    // A forced P opens a new run of B pictures without spending one of the GOP's P pictures.
    if (f->Forced && type == MPEGVideoPictureType_P) {
        bLeft_ = gopB_;
    } else if (type != MPEGVideoPictureType_B) {
        if (pLeft_ > 0) {
            --pLeft_;
            if (pLeft_ > 0 || iLeft_ > 0) bLeft_ = gopB_;
        } else if (iLeft_ > 0) {
            --iLeft_;
            pLeft_ = gopP_;
            bLeft_ = gopB_;
        }
    } else if (bLeft_ > 0) {
        --bLeft_;
    }
    pending_.Items.push_back(f);
    // A forced picture never completes a GOP.
    const bool complete = iLeft_ == 0 && pLeft_ == 0 && bLeft_ == 0 && !f->Forced;
    // Real-time segments are one anchor with the B pictures before it, submitted as each anchor
    // arrives.
    if (realTime) {
        if (type != MPEGVideoPictureType_B) {
            pending_.EndOfGOP = complete;
            SubmitPending();
        }
        if (complete) {
            RestartGOP();
            // Outside edit mode the next GOP opens with gopB_ B pictures ahead of its I, the extra
            // count in gopSize_.
            if (!params_.GOP_BitStreamForEdit) bLeft_ = gopB_;
        }
    } else if (complete) {
        SubmitPending();
        RestartGOP();
        if (!params_.GOP_BitStreamForEdit) bLeft_ = gopB_;
    }
}

// ---- Segments -----------------------------------------------------------------

void TMPEGVideoEncoder::SubmitPending(bool last) {
    // An empty list submits nothing, so a flush after a flush does no work.
    if (pending_.Items.empty()) return;
    TMPEGVideoFrameInfoList segment = std::move(pending_);
    pending_ = TMPEGVideoFrameInfoList{};
    segment.Last = last;
    Prepare(segment);
    pipeline_->Submit(std::move(segment));
}

void TMPEGVideoEncoder::Prepare(TMPEGVideoFrameInfoList& segment) {
    const auto& s = syntax_->State();
    const bool realTime = IsRealTimeMode(params_.RateControlMode);
    auto& items = segment.Items;
    for (size_t i = 0; i < items.size(); ++i) {
        auto& f = *items[i];
        f.Position = static_cast<int32_t>(i);
        // Interlaced coding marks every frame interlaced with the configured field order.
        if (s.Interlaced || params_.Interlace) {
            f.TopFieldFirst = params_.TopFieldFirst;
            f.RepeatFirstField = false;
            f.ProgressiveFrame = false;
        } else if (params_.PullDown32) {
            // The 3:2 cycle over display frames: 0 top first, 1 top first repeated, 2 bottom
            // first, 3 bottom first repeated, so four frames give ten fields.
            const int64_t n = f.DisplayFrameNumber % 4;
            f.TopFieldFirst = n < 2;
            f.RepeatFirstField = n == 1 || n == 3;
        } else {
            f.TopFieldFirst = true;
            f.RepeatFirstField = false;
        }
    }
    // Coding order.
    std::vector<TMPEGVideoFrameInfoRef> order, waiting;
    for (size_t i = 0; i < items.size(); ++i) {
        auto& f = items[i];
        if (!realTime && i == 0 && (items.size() == 1 || f->Type == MPEGVideoPictureType_P || !carried_)) {
            f->Type = MPEGVideoPictureType_I;
            f->GOPStart = true;
        }
        // B pictures wait for the next anchor and follow it, so display I B B P goes out as I P B
        // B.
        if (f->Type != MPEGVideoPictureType_B) {
            order.push_back(f);
            order.insert(order.end(), waiting.begin(), waiting.end());
            waiting.clear();
        } else {
            waiting.push_back(f);
        }
    }
    // B pictures with no later anchor: the last becomes P and leads the rest, so B B at the end
    // goes out as P B.
    if (!waiting.empty()) {
        waiting.back()->Type = MPEGVideoPictureType_P;
        order.push_back(waiting.back());
        order.insert(order.end(), waiting.begin(), waiting.end() - 1);
    }
    // References.
    segment.CarriedAnchor = carried_;
    // Every GOP but the stream's first has leading B pictures, and all its
    // pictures share out the bits of that longer GOP.
    segment.OpenGOP = realTime && !params_.GOP_BitStreamForEdit && gopB_ > 0 && !firstGOP_;
    if (segment.EndOfGOP) firstGOP_ = false;
    // p is the newest anchor in coding order and q the one before; a B coded right after its later
    // anchor takes q forward and p backward.
    TMPEGVideoFrameInfoRef p = carried_, q;
    for (auto& f : order) {
        if (f->Type == MPEGVideoPictureType_P) {
            f->Forward = p;
            // A P with no anchor before it is coded as an I.
            if (!p) {
                f->Type = MPEGVideoPictureType_I;
                f->GOPStart = true;
            }
        } else if (f->Type == MPEGVideoPictureType_B) {
            f->Forward = q;
            f->Backward = p;
        }
        f->ForwardInSegment = f->Forward && f->Forward != carried_;
        f->BackwardInSegment = static_cast<bool>(f->Backward);
        // Copying needs a forward reference; a B with no earlier anchor loses it.
        if (f->Type != MPEGVideoPictureType_I && !f->Forward) f->Copy = false;
        if (f->Type == MPEGVideoPictureType_I) f->Copy = false;
        if (f->Type != MPEGVideoPictureType_B) {
            q = p;
            p = f;
            f->Referenced = true;
        }
    }
    // The last anchor is carried into the next segment, and Code keeps its search buffer for that.
    if (p) p->CarriedAnchor = true;
    carried_ = p;
    // Previews.
    const int32_t notifyMode = EffectiveNotifyMode();
    for (auto& f : order) {
        if (analysing_) continue;
        if (notifyMode == 1) {
            f->AttachReconstruction = true;
        } else if (notifyMode > 1) {
            if (previewCountdown_ <= 0 && f->Type == MPEGVideoPictureType_I) {
                f->AttachReconstruction = true;
                previewCountdown_ = notifyMode;
            }
            --previewCountdown_;
        }
    }
    items = std::move(order);
    segment.SequenceNumber = sequence_++;
    segment.Section = section_;
    // In the second pass each segment takes the next record's rate, or the target rate once the
    // records run out.
    if (params_.RateControlMode == MPEGVideoEncoder_RateControlMode_VBR_2PASS && !analysing_) {
        segment.Section.Fashion = TMPEGVideoRateFashion::BitRate;
        segment.Section.BitRate = nextRecord_ < records_.size()
                                      ? static_cast<int64_t>(records_[nextRecord_].Rate)
                                      : static_cast<int64_t>(params_.BitRate);
        ++nextRecord_;
    }
}

// The predictive search seeds each macroblock with the vector of the same
// macroblock in the anchor picture analysed before (only one of this
// segment: other segments may be analysed at the same time), scaled by the
// distances in display order.
void TMPEGVideoEncoder::SetColocated(TMPEGVideoDecisionPicture& in, const TMPEGVideoFrameInfo& f) const {
    // Seeds exist only for the adaptive rate model and pictures with a forward reference.
    if (params_.RateModel != MPEGVideoEncoder_RateModel_Adaptive || !f.Forward) return;
    const TMPEGVideoFrameInfo& fwd = *f.Forward;
    if (f.Type == MPEGVideoPictureType_P && f.ForwardInSegment && fwd.Type == MPEGVideoPictureType_P &&
        fwd.Forward) {
        const double span = double(fwd.DisplayFrameNumber - fwd.Forward->DisplayFrameNumber);
        if (span <= 0) return;
        in.Colocated = fwd.Macroblocks;
        // A P whose forward P lies in this segment scales that P's vectors: anchors at 3, 6 and
        // this P at 9 give 3/3 = 1.
        in.ColocatedScale[0] = double(f.DisplayFrameNumber - fwd.DisplayFrameNumber) / span;
    } else if (f.Type == MPEGVideoPictureType_B && f.Backward && f.Backward->Type == MPEGVideoPictureType_P &&
               f.Backward->Forward == f.Forward) {
        const TMPEGVideoFrameInfo& bwd = *f.Backward;
        const double span = double(bwd.DisplayFrameNumber - fwd.DisplayFrameNumber);
        if (span <= 0) return;
        in.Colocated = bwd.Macroblocks;
        // A B between anchors 3 and 6 that both predict from 3 uses the later P's vectors: at 4
        // the scales are 1/3 forward and -2/3 backward.
        in.ColocatedScale[0] = double(f.DisplayFrameNumber - fwd.DisplayFrameNumber) / span;
        in.ColocatedScale[1] = -double(bwd.DisplayFrameNumber - f.DisplayFrameNumber) / span;
    }
}

void TMPEGVideoEncoder::Analyse(TMPEGVideoFrameInfoList& segment) {
    const auto& s = syntax_->State();
    const size_t M = static_cast<size_t>(s.MBWidth) * s.MBHeight;
    std::vector<TMPEGVideoRatePicture> pictures;
    pictures.reserve(segment.Items.size());
    for (auto& f : segment.Items) {
        // Records are sized for the whole picture before the decision fills them.
        f->Macroblocks.assign(M, TMPEGVideoMacroblock{});
        // Buffers are made on first use under the picture's own lock, since a carried anchor may
        // be asked for by two segments analysed at once.
        auto buffer = [this](TMPEGVideoFrameInfo& info) {
            std::lock_guard<std::mutex> guard(info.SearchBufferLock);
            if (!info.SearchBuffer)
                info.SearchBuffer = decision_->CreateBuffer(info.Source, info.Type == MPEGVideoPictureType_B);
            return info.SearchBuffer.get();
        };
        TMPEGVideoDecisionPicture in;
        in.Type = f->Type;
        in.Copy = f->Copy;
        in.Current = buffer(*f);
        if (f->Forward) in.Forward = buffer(*f->Forward);
        if (f->Backward) in.Backward = buffer(*f->Backward);
        in.Macroblocks = f->Macroblocks;
        SetColocated(in, *f);
        // Items are in coding order, so an anchor's records are filled before the pictures that
        // take colocated vectors from it.
        const TMPEGVideoPictureAnalysis r = decision_->Decide(in);
        std::memcpy(f->FCode, r.FCode, sizeof f->FCode);
        f->Rate.Type = f->Type;
        f->Rate.Copy = f->Copy;
        f->Rate.Macroblocks = f->Macroblocks;
        f->Rate.IntraActivitySum = r.IntraActivityMeanSum;
        f->Rate.ActivitySum = r.ActivityMeanSum;
        pictures.push_back(f->Rate);
        // Workers leave the caller's events to the caller's thread.
        if (!threaded_) Progress();
    }
    // Weights are set over the whole segment and copied back into each picture's rate record,
    // which Code reads.
    rate_->ComputeWeights(pictures, segment.Section);
    for (size_t i = 0; i < pictures.size(); ++i) segment.Items[i]->Rate.Weight = pictures[i].Weight;
}

void TMPEGVideoEncoder::Code(TMPEGVideoFrameInfoList& segment) {
    const bool realTime = IsRealTimeMode(params_.RateControlMode);
    TLargeBitStreamWriter& w = *syntax_->BitWriter();
    const int64_t segmentStart = w.BitCount();
    int32_t n = static_cast<int32_t>(segment.Items.size());
    // A short last segment gets at least half a GOP's worth, except where
    // the rate is a promise: there the extra bits would go straight into the
    // stream's average.
    if (segment.Last && segment.Section.Fashion != TMPEGVideoRateFashion::BitRate)
        n = std::max(n, (gopP_ * (gopB_ + 1) + 1) / 2);
    double S = 0;
    for (auto& f : segment.Items) S += f->Rate.Weight;
    const int64_t E = rate_->SegmentBudget(n, S, segment.Section);
    const bool planned = rate_->Adaptive() && !realTime;
    // PlanSegment must run before NextShare, which then hands out shares in the order of Items.
    if (planned) {
        std::vector<TMPEGVideoRatePicture> pictures;
        pictures.reserve(segment.Items.size());
        for (auto& f : segment.Items) pictures.push_back(f->Rate);
        rate_->PlanSegment(pictures, E);
    }
    double distortion = 1.0;
    for (auto& f : segment.Items) {
        int64_t share;
        if (realTime)
            share = rate_->RealTimeShare(f->Type, segment.OpenGOP, segment.Section);
        else if (planned)
            share = rate_->NextShare();
        else
            share = std::max<int64_t>(256, S > 0 ? std::llround(f->Rate.Weight / S * static_cast<double>(E))
                                                 : 256);
        CodePicture(segment, *f, share);
        // In analysis every picture has a reconstruction, and its luma difference from the source
        // adds to the segment's distortion.
        if (analysing_ && f->Reconstruction) {
            const auto& fmt = syntax_->State();
            distortion += funcs_.PictureDifference(f->Source.Y(), f->Reconstruction.Y(), f->Source.Width(),
                                                   fmt.Width, fmt.Height);
            funcs_.EndSimd();
        }
    }
    const int64_t bits = w.BitCount() - segmentStart;
    if (analysing_) {
        // Rate stays 0 here; Prepare reads it after EndAnalysis has passed the records to
        // AllocateTwoPass.
        records_.push_back({static_cast<int32_t>(segment.Items.size()), distortion, 0});
    } else {
        for (auto& f : segment.Items) Notify(*f);
        FlushNotifications();
        gopBits_ += bits;
        gopPictures_ += static_cast<int64_t>(segment.Items.size());
        // Real-time segments hold one anchor, so the rate is logged only at a GOP's end; other
        // modes log each segment.
        if (!realTime || segment.EndOfGOP) {
            Log(Format("Current bitrate = %.2f kbps",
                       gopPictures_ > 0 ? static_cast<double>(gopBits_) / gopPictures_ *
                                              static_cast<double>(values_.CodedFrameRate) / 1000
                                        : 0.0));
            Log();
            gopBits_ = gopPictures_ = 0;
        }
    }
    // Pictures keep their references only while the segment is coded.
    for (auto& f : segment.Items) {
        // Dropping references lets pictures go; a carried anchor keeps its search buffer for the
        // next segment's analysis.
        f->Forward.reset();
        f->Backward.reset();
        f->Rate.Macroblocks = {};
        f->Macroblocks = {};
        if (!f->CarriedAnchor) f->SearchBuffer.reset();
    }
    segment.CarriedAnchor.reset();
}

void TMPEGVideoEncoder::CodePicture(TMPEGVideoFrameInfoList& segment, TMPEGVideoFrameInfo& f, int64_t share) {
    TMPEGVideoSyntaxWriter& syntax = *syntax_;
    TLargeBitStreamWriter& w = *syntax.BitWriter();
    const auto& section = segment.Section;
    if (divisor_ > 1 && anyCoded_ && f.Type == MPEGVideoPictureType_I)
        WriteRepeats(MPEGVideoPictureType_P, lastAnchorDisplay_ * divisor_ + 1, divisor_ - 1);
    const int64_t previousAnchor = lastAnchorDisplay_;

    // Rate control runs in this order: share, duration, target adjustment (which may ask for
    // stuffing ahead of the picture), then the target.
    rate_->BeginPicture(share, section);
    const double d = rate_->PictureDuration(f.Type, f.RepeatFirstField);
    const int64_t stuffing = rate_->AdjustTarget(d, w.BitCount());
    if (stuffing > 0) syntax.WriteStuffing(stuffing);
    const int64_t target = rate_->Target();
    const int64_t start = w.BitCount();

    // Reconstructions are made only where something reads them: anchors, previews, and analysis
    // distortion.
    if (f.Referenced || f.AttachReconstruction || analysing_)
        f.Reconstruction = TMPEGVideoEncoder_YUVImage(syntax.State().PictureFormat);
    TMPEGVideoPicture pic;
    pic.Type = f.Type;
    pic.DisplayFrameNumber = f.DisplayFrameNumber;
    pic.TopFieldFirst = f.TopFieldFirst;
    pic.RepeatFirstField = f.RepeatFirstField;
    pic.ProgressiveFrame = f.ProgressiveFrame;
    std::memcpy(pic.FCode, f.FCode, sizeof pic.FCode);
    pic.Source = f.Source;
    if (f.Forward) pic.Forward = f.Forward->Reconstruction;
    if (f.Backward) pic.Backward = f.Backward->Reconstruction;
    pic.Reconstruction = f.Reconstruction;
    pic.Macroblocks = f.Macroblocks;
    if (f.Type == MPEGVideoPictureType_I && (f.GOPStart || !anyCoded_)) syntax.WriteGOPHeader(pic);
    // The VBV delay is taken after the GOP header so its bits are counted.
    pic.VBVDelay = rate_->UpdateVBV(d, w.BitCount());
    syntax.WritePictureHeader(pic);
    // Rate control learns the header bits before the macroblocks are coded.
    rate_->BeginMacroblocks(f.Rate, section, w.BitCount() - start);
    TMPEGVideoRateControl& rate = *rate_;
    const TMPEGVideoPictureResult result = syntax.EncodePictureData(
        pic, [&rate](int32_t index, int64_t bits) { return rate.PictureQuantiser(index, bits); });
    const int64_t coded = w.BitCount() - start;
    rate_->EndPicture(coded, section);
    w.FoldBitCount();

    auto& info = f.Info;
    info.SourceFrameNumber = f.DisplayFrameNumber;
    info.PictureNumber = pictures_;
    info.PictureType = f.Type;
    info.TargetBits = static_cast<int32_t>(std::min<int64_t>(target, INT32_MAX));
    info.CodedBits = static_cast<int32_t>(std::min<int64_t>(coded, INT32_MAX));
    info.OverflowBits = static_cast<int32_t>(std::clamp<int64_t>(rate_->Overflow(), INT32_MIN, INT32_MAX));
    info.VBVBufferSize = values_.VBVBufferSize;
    const int32_t M = std::max<int32_t>(1, static_cast<int32_t>(f.Macroblocks.size()));
    info.AverageQuantizer =
        static_cast<int32_t>(std::llround(static_cast<double>(result.QuantiserStepSum) / M));
    if (f.AttachReconstruction && !analysing_) info.Picture = f.Reconstruction;
    ++pictures_;
    anyCoded_ = true;

    if (!analysing_) {
        if (IsQualityMode(params_.RateControlMode))
            Log(Format("Frame=%8d [%s] Compressed size=%8d", static_cast<int32_t>(f.DisplayFrameNumber),
                       TypeName(f.Type), static_cast<int32_t>(coded / 8)));
        else
            Log(Format("Frame=%8d [%s] Expected compressed size=%8d Compressed size=%8d Overflow=%8d",
                       static_cast<int32_t>(f.DisplayFrameNumber), TypeName(f.Type),
                       static_cast<int32_t>(target / 8), static_cast<int32_t>(coded / 8),
                       static_cast<int32_t>(rate_->Overflow() / 8)));
    }
    if (f.Type != MPEGVideoPictureType_B) {
        if (divisor_ > 1 && f.Type == MPEGVideoPictureType_P && previousAnchor >= 0)
            WriteRepeats(MPEGVideoPictureType_B, previousAnchor * divisor_ + 1, divisor_ - 1);
        lastAnchorDisplay_ = f.DisplayFrameNumber;
    }
    // Only anchors are needed later; other reconstructions go once reported.
    if (!f.Referenced && !f.AttachReconstruction) f.Reconstruction = {};
}

void TMPEGVideoEncoder::WriteRepeats(uint8_t type, int64_t firstSlot, int32_t count) {
    TLargeBitStreamWriter& w = *syntax_->BitWriter();
    for (int32_t i = 0; i < count; ++i) {
        // Each repeat advances the VBV model by its own duration, with no repeated field.
        const double d = rate_->PictureDuration(type, false);
        const uint16_t delay = rate_->UpdateVBV(d, w.BitCount());
        syntax_->WriteRepeatPicture(type, firstSlot + i, delay);
    }
}

// ---- Notifications ---------------------------------------------------------------

void TMPEGVideoEncoder::Notify(TMPEGVideoFrameInfo& f) {
    // Pictures arrive in coding order and are reported in display order: coding I0 P3 B1 B2
    // reports 0, holds 3, then reports 1, 2 and 3.
    if (EffectiveNotifyMode() == 1) {
        // Only the Info is kept, in a fresh record, so the picture itself can go.
        waitingNotifications_[f.DisplayFrameNumber] = std::make_shared<TMPEGVideoFrameInfo>();
        waitingNotifications_[f.DisplayFrameNumber]->Info = f.Info;
        while (!waitingNotifications_.empty() && waitingNotifications_.begin()->first == nextNotification_) {
            PictureEncoded(waitingNotifications_.begin()->second->Info);
            waitingNotifications_.erase(waitingNotifications_.begin());
            ++nextNotification_;
        }
        return;
    }
    PictureEncoded(f.Info);
}

void TMPEGVideoEncoder::FlushNotifications() {
    // Whatever is still held goes out in ascending display order, and the next expected number
    // moves past the last.
    for (auto& [n, f] : waitingNotifications_) {
        PictureEncoded(f->Info);
        nextNotification_ = n + 1;
    }
    waitingNotifications_.clear();
}

} // namespace larkeen
