#include "tools/VideoJoin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "MPEGEncoder/system/Headers.h"
#include "platform/StrUtils.h"
#include "tools/JoinTime.h"
#include "tools/MPEGToolErrors.h"
#include "tools/SliceCheck.h"
#include "tools/StartCodeScanner.h"
#include "tools/VideoSyntax.h"

namespace larkeen {

namespace {

constexpr int32_t kProgressPictures = 10;
// A picture header is rewritten up to here (start code and 32 bits: the
// temporal reference, the coding type, vbv_delay and 3 more bits).
constexpr int32_t kPictureHeaderRewritten = 8;
constexpr int32_t kVBVDelayVariable = 0xFFFF;
// No slice comes near this; a larger one is left unchecked rather than read whole.
constexpr int64_t kMaxSliceBytes = 16 << 20;
// Vertical sizes above this give slices three more row bits.
constexpr int32_t kTallPictureRows = 2800;

[[noreturn]] void Invalid(const std::string& name, const char* why) {
    throw EMPEGCutError(Format("Invalid MPEG video stream in %s: %s", name.c_str(), why));
}

// at is the source time where the group being read starts; an end time before it keeps the cut out
// of the broken group.
[[noreturn]] void Truncated(const std::string& name, int64_t at) {
    throw EMPEGCutError(Format("The file %s is truncated: its video ends inside a group of pictures "
                               "(give the piece an end time before %s)",
                               name.c_str(), FormatJoinTime(at).c_str()));
}

// The product goes through 128 bits, so byte counts times clock units cannot overflow before the
// division, which truncates.
int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
    return static_cast<int64_t>(static_cast<__int128>(a) * b / c);
}

} // namespace

TMPEGJoinVideo::TMPEGJoinVideo(TMPEGJoinSink& sink, const TMPEGVideoSequenceInfo& header)
    : sink_(sink), sinkStream_(std::make_unique<TMPEGJoinSinkStream>(sink)),
      writer_(std::make_unique<TLargeBitStreamWriter>(sinkStream_.get())), header_(header) {
    // The period is in the units of the range times and clocks. A rate code that gives no period
    // is refused here.
    period_ =
        MPEGVideoFramePeriod(header.FrameRateCode, header.FrameRateExtensionN, header.FrameRateExtensionD);
    if (period_ <= 0) throw EMPEGCutError("Invalid MPEG video stream: no valid frame rate");
    roundedRate_ = static_cast<int32_t>(std::lround(header.FrameRate()));
    // A zero bit rate value is treated like a variable rate. bit_rate counts 400 bit/s and
    // vbv_buffer_size counts 16384 bits.
    variableRate_ = header.VariableRate() || header.BitRateValue == 0;
    bitRate_ = int64_t{header.BitRateValue} * 400;
    bufferBits_ = int64_t{header.VBVBufferSizeValue} * 16384;
}

TMPEGJoinVideo::~TMPEGJoinVideo() = default;

void TMPEGJoinVideo::Flush() {
    writer_->FlushBits();
}

void TMPEGJoinVideo::WriteSequenceHeader() {
    WriteMPEGSequenceHeader(*writer_, header_);
    sequencePending_ = false;
}

void TMPEGJoinVideo::WriteGroupHeader(bool closed) {
    if (sequencePending_) WriteSequenceHeader();
    // The time code counts the frames already output (two fields each) at the rounded frame rate.
    TMPEGGroupHeader g = MPEGGroupTimeCode(outFields_ / 2, roundedRate_);
    g.ClosedGOP = closed;
    g.BrokenLink = false;
    WriteMPEGGroupHeader(*writer_, g);
}

// Models a constant-rate buffer. The first picture is decoded once 7/8 of the buffer has filled,
// and each later one one interval of the previous copied picture after that. The delay is this
// decode time minus the arrival time of the bytes output so far, clamped to 0 and to the time a
// full buffer takes, at most 0xFFFE. A 1,835,008-bit buffer at 1,150,000 bit/s takes 143,609 ticks
// to fill, so the cap is 0xFFFE.
int32_t TMPEGJoinVideo::NextVBVDelay() {
    if (variableRate_ || bitRate_ <= 0) return kVBVDelayVariable;
    if (firstPicture_)
        vbvClock_ = MulDiv(bufferBits_ * 7 / 8, kMPEGClockUnitsPerSecond, bitRate_);
    else
        vbvClock_ += lastInterval_;
    // The picture's start code arrives when the bits before it have come in
    // at the constant rate.
    const int64_t arrival = MulDiv(sink_.Size() * 8, kMPEGClockUnitsPerSecond, bitRate_);
    const int64_t delay = MPEGClockToTicksFloor(vbvClock_ - arrival);
    const int64_t full = std::min<int64_t>(0xFFFE, MulDiv(bufferBits_, 90000, bitRate_));
    return static_cast<int32_t>(std::clamp<int64_t>(delay, 0, full));
}

void TMPEGJoinVideo::WritePictureHeader(const uint8_t* p, int32_t tr) {
    if (sequencePending_) WriteSequenceHeader();
    // Pending writer bits reach the sink first, so sink_.Size() in NextVBVDelay counts every byte
    // before this picture.
    Flush();
    const int32_t vbvDelay = NextVBVDelay();
    firstPicture_ = false;
    lastVBVDelay_ = vbvDelay;
    // Builds the word after the start code. The 10-bit temporal reference is replaced, the 3
    // coding type bits are kept, vbv_delay's 16 bits are replaced and the last 3 bits are kept. A
    // temporal reference of 5 becomes 5 << 22.
    const uint32_t old = ReadBE32(p + 4);
    const uint32_t word = (static_cast<uint32_t>(tr & 0x3FF) << 22) | (old & (7u << 19)) |
                          (static_cast<uint32_t>(vbvDelay) << 3) | (old & 7u);
    const uint8_t bytes[kPictureHeaderRewritten] = {0,
                                                    0,
                                                    1,
                                                    MPEGVideoCode_Picture,
                                                    static_cast<uint8_t>(word >> 24),
                                                    static_cast<uint8_t>(word >> 16),
                                                    static_cast<uint8_t>(word >> 8),
                                                    static_cast<uint8_t>(word)};
    sink_.Write(bytes, sizeof bytes);
}

// Books a finished picture into its group's duration sum and its temporal reference slot. Only a
// copied picture also goes into the output clock, the field count and the VBV interval.
void TMPEGJoinVideo::FinishPicture() {
    if (!havePicture_) return;
    havePicture_ = false;
    const TPicture& c = current_;
    int64_t duration, fields, interval;
    if (c.Structure == 3) {
        // A repeated first field adds half a period: 3 fields over 1.5 periods.
        duration = period_ + (c.RepeatFirstField ? period_ / 2 : 0);
        fields = c.RepeatFirstField ? 3 : 2;
        interval = duration;
        fieldPending_ = false;
    } else {
        // A field pair is one frame: counted with its first field.
        interval = period_ / 2;
        duration = c.Second ? 0 : period_;
        fields = c.Second ? 0 : 2;
        fieldPending_ = !c.Second;
    }
    groupSum_ += duration;
    groupDurations_[c.TR] += duration;
    groupSeen_[c.TR] = true;
    maxTR_ = std::max(maxTR_, c.TR);
    if (!c.Copied) return;
    outClock_ += duration;
    outFields_ += fields;
    lastInterval_ = interval;
    if (!c.Second) {
        ++piece_.Pictures;
        ++pictures_;
    }
}

// Tells whether the last picture reached its bottom slice row and its group lacks no temporal
// reference. It is used only for sources that end without a sequence end code.
bool TMPEGJoinVideo::EndsComplete() const {
    if (!havePicture_) return false;
    // MPEG-2 slices are numbered by macroblock row from 1 (an interlaced
    // frame has an even number of rows, a field half of them); an MPEG-1
    // slice may run on over several rows, so only its presence tells.
    int32_t rows = 1;
    if (header_.MPEG2) {
        const int32_t height = header_.VerticalSize;
        // For example, 480 lines give 30 rows. Interlaced, a frame needs 2 × 15 = 30 rows and a
        // field needs 15.
        rows = (height + 15) / 16;
        if (!header_.ProgressiveSequence)
            rows = current_.Structure == 3 ? 2 * ((height + 31) / 32) : (height + 31) / 32;
    }
    // The row is capped at the highest slice code, since slice codes number no more rows.
    if (current_.LastSlice < std::min(rows, int32_t{MPEGVideoCode_LastSlice})) return false;
    // Every temporal reference of the last group up to the largest.
    for (int32_t tr = 0; tr < std::max(maxTR_, current_.TR); ++tr)
        if (!groupSeen_[tr] && tr != current_.TR) return false;
    return true;
}

// Reads the bytes from the last slice's start code to the end of the data and checks that they
// code through the picture's last macroblock. Slices of zero bytes or over kMaxSliceBytes pass
// unchecked, and a short read fails.
bool TMPEGJoinVideo::LastSliceWhole(TLargeStream& video, int64_t from, int64_t to) const {
    const int64_t size = to - from;
    if (size <= 0 || size > kMaxSliceBytes) return true;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    video.Seek(soFromBeginning, from);
    if (video.Read(bytes.data(), static_cast<int32_t>(size)) != size) return false;
    TMPEGSliceContext c;
    c.MPEG2 = header_.MPEG2;
    c.MacroblockWidth = (header_.HorizontalSize + 15) / 16;
    c.MacroblockRows = (header_.VerticalSize + 15) / 16;
    if (header_.MPEG2 && !header_.ProgressiveSequence)
        c.MacroblockRows = current_.Structure == 3 ? 2 * ((header_.VerticalSize + 31) / 32)
                                                   : (header_.VerticalSize + 31) / 32;
    c.ChromaFormat = header_.MPEG2 ? header_.ChromaFormat : 1;
    c.TallPicture = header_.VerticalSize > kTallPictureRows;
    c.CodingType = current_.Header.CodingType;
    if (header_.MPEG2) {
        std::memcpy(c.FCode, current_.Coding.FCode, sizeof c.FCode);
        c.PictureStructure = current_.Structure;
        c.FramePredFrameDCT = current_.Coding.FramePredFrameDCT;
        c.ConcealmentMotionVectors = current_.Coding.ConcealmentMotionVectors;
        c.IntraVLCFormat = current_.Coding.IntraVLCFormat;
    } else {
        // MPEG-1 has one f_code per direction, used for both components.
        c.FCode[0][0] = c.FCode[0][1] = current_.Header.ForwardFCode;
        c.FCode[1][0] = c.FCode[1][1] = current_.Header.BackwardFCode;
    }
    // For example, 720 × 576 progressive has 45 × 36 macroblocks, so the slice must end at address
    // 1619.
    return MPEGSliceLastMacroblock(bytes.data(), static_cast<int32_t>(size), c) ==
           c.MacroblockWidth * c.MacroblockRows - 1;
}

void TMPEGJoinVideo::ResolveStart() {
    if (!startPending_) return;
    int64_t sum = 0;
    for (int32_t tr = 0; tr < startTR_; ++tr) sum += groupSeen_[tr] ? groupDurations_[tr] : period_;
    piece_.SourceStart = startGroupStart_ + sum;
    startPending_ = false;
}

// The open picture is booked and the start resolved before the group's slots are cleared.
// groupStart_ then moves on by the group's total duration.
void TMPEGJoinVideo::SourceNewGroup() {
    FinishPicture();
    ResolveStart();
    groupStart_ += groupSum_;
    groupSum_ = 0;
    codingPosition_ = 0;
    for (int32_t tr = 0; tr <= maxTR_; ++tr) {
        groupDurations_[tr] = 0;
        groupSeen_[tr] = false;
    }
    maxTR_ = -1;
    fieldPending_ = false;
}

TMPEGJoinVideoPiece TMPEGJoinVideo::AddPiece(TLargeStream& video, const TMPEGJoinRange& range,
                                             const std::string& name, const TProgress& progress) {
    if (finished_) throw EMPEGCutError("The join has already been finished");
    // Per-piece state is reset here. outClock_, outFields_, pictures_ and the VBV model carry
    // over, so the pieces share one output timeline.
    piece_ = {};
    copying_ = sequencePending_ = inPicture_ = havePicture_ = fieldPending_ = false;
    lastFrameCopied_ = dropLeading_ = startPending_ = false;
    trOffset_ = leadingTR_ = codingPosition_ = startTR_ = 0;
    groupStart_ = groupSum_ = startGroupStart_ = 0;
    groupDurations_.fill(0);
    groupSeen_.fill(false);
    maxTR_ = -1;

    video.Seek(soFromBeginning, 0);
    TMPEGStartCodeScanner scan(video);
    bool first = true, firstPicture = true, endCode = false, ended = false;
    int64_t copyFrom = -1, walked = 0;
    int64_t lastSlice = -1; // where the last start code was a slice's, else -1
    for (;;) {
        const bool more = scan.Next();
        const int64_t pos = more ? scan.CodePosition() : scan.EndPosition();
        // A code inside the header bytes just rewritten is part of them.
        if (more && copyFrom > pos) continue;
        // A copied picture's bytes go out up to this code, from its rewritten header or from a
        // slice, extension or user data where copying resumed. At the end of the data they run to
        // the data's end.
        if (copyFrom >= 0) {
            Flush();
            sink_.CopyRange(video, copyFrom, pos - copyFrom);
            copyFrom = -1;
        }
        if (!more) break;
        const uint8_t code = scan.Code();
        if (first) {
            // Only zero bytes may come before the first sequence header.
            if (code != MPEGVideoCode_SequenceHeader || !scan.LeadingBytesAllZero())
                Invalid(name, "it does not start with a sequence header");
            first = false;
        }
        // Taken before this code changes the picture state, so it tells whether the bytes from
        // here on belong to a copied picture.
        const bool copiedPicture = inPicture_ && havePicture_ && current_.Copied;
        // Reset on every code, so lastSlice stays set only when the data ends after a slice.
        lastSlice = -1;
        if (code >= MPEGVideoCode_FirstSlice && code <= MPEGVideoCode_LastSlice) {
            if (inPicture_ && havePicture_) lastSlice = pos;
            if (inPicture_ && havePicture_) current_.LastSlice = std::max<int32_t>(current_.LastSlice, code);
            if (copiedPicture) copyFrom = pos;
            continue;
        }
        const uint8_t* p = nullptr;
        const int32_t n = scan.Bytes(kMPEGVideoMaxHeaderBytes, p);
        // A header cut short by the end of the data counts as truncation rather than damage.
        const bool atEnd = n < kMPEGVideoMaxHeaderBytes && scan.AtEnd();
        switch (code) {
        case MPEGVideoCode_SequenceHeader: {
            SourceNewGroup();
            inPicture_ = false;
            TMPEGVideoSequenceInfo s;
            if (!ParseMPEGSequenceHeader(p, n, s)) {
                if (atEnd) Truncated(name, groupStart_);
                Invalid(name, "a sequence header is damaged");
            }
            // Only the 12 low bits of each size are compared, together with the frame rate and
            // aspect codes. The join keeps writing the first file's header, so these and the
            // matrices must match it.
            if ((s.HorizontalSize & 0xFFF) != (header_.HorizontalSize & 0xFFF) ||
                (s.VerticalSize & 0xFFF) != (header_.VerticalSize & 0xFFF) ||
                s.FrameRateCode != header_.FrameRateCode || s.AspectRatioCode != header_.AspectRatioCode)
                throw EMPEGCutError(
                    Format("The file %s is incompatible with the other MPEG files", name.c_str()));
            if (std::memcmp(s.IntraMatrix, header_.IntraMatrix, 64) != 0 ||
                std::memcmp(s.NonIntraMatrix, header_.NonIntraMatrix, 64) != 0)
                throw EMPEGCutError(
                    Format("The file %s cannot be used because the quantization matrices change midway.",
                           name.c_str()));
            // The source's sequence header is not copied; the join's own is written before the
            // next group or picture header.
            if (copying_) sequencePending_ = true;
            break;
        }
        case MPEGVideoCode_Group:
            SourceNewGroup();
            inPicture_ = false;
            break;
        case MPEGVideoCode_SequenceEnd:
            endCode = true;
            ended = true;
            break;
        case MPEGVideoCode_Picture: {
            FinishPicture();
            TMPEGPictureHeader h;
            // The header rewrite needs these eight bytes.
            if (n < kPictureHeaderRewritten || !ParseMPEGPictureHeader(p, n, h)) {
                if (atEnd) Truncated(name, groupStart_);
                Invalid(name, "a picture header is damaged");
            }
            const bool second = fieldPending_;
            // A temporal reference seen twice means a new group began without a group header.
            if (!second && groupSeen_[h.TemporalReference]) SourceNewGroup(); // a group without a header
            // Position in coding order within the group; a field pair takes one place.
            const int32_t position = codingPosition_;
            if (!second) ++codingPosition_;
            if (firstPicture) {
                piece_.SourceFirstPicture = int64_t{h.TemporalReference} * period_;
                firstPicture = false;
            }
            inPicture_ = true;
            havePicture_ = true;
            current_ = TPicture{};
            current_.TR = h.TemporalReference;
            current_.Type = h.CodingType;
            current_.Second = second;
            current_.Header = h;
            const int64_t display = groupStart_ + int64_t{h.TemporalReference} * period_;
            const bool anchor = h.CodingType == MPEGPicture_I || h.CodingType == MPEGPicture_P;
            if (second) {
                current_.Copied = lastFrameCopied_;
            } else if (!copying_) {
                if (h.CodingType == MPEGPicture_I && display >= range.Start) {
                    // The piece starts here, as a closed group: the B pictures
                    // that follow and show before it are left out.
                    copying_ = true;
                    // OutputStart marks where this piece begins on the output clock; the source
                    // start waits in startPending_ for ResolveStart.
                    piece_.OutputStart = outClock_;
                    startPending_ = true;
                    startGroupStart_ = groupStart_;
                    startTR_ = h.TemporalReference;
                    WriteSequenceHeader();
                    WriteGroupHeader(true);
                    trOffset_ = h.TemporalReference;
                    dropLeading_ = true;
                    leadingTR_ = h.TemporalReference;
                    current_.Copied = true;
                }
            } else if (anchor && range.End >= 0 && display >= range.End) {
                // Nothing from this picture on is copied, and ended stops the walk.
                havePicture_ = inPicture_ = false;
                ended = true;
                break;
            } else if (h.CodingType == MPEGPicture_I) {
                // A group is closed when no picture after the I picture shows before it.
                WriteGroupHeader(h.TemporalReference == position);
                trOffset_ = position;
                dropLeading_ = false;
                current_.Copied = true;
            } else if (h.CodingType == MPEGPicture_B && dropLeading_ && h.TemporalReference < leadingTR_) {
                // These B pictures refer to the group before the start, which is not copied.
                ++piece_.DroppedPictures;
            } else {
                // The first later anchor ends the window of leading B pictures.
                if (anchor) dropLeading_ = false;
                current_.Copied = true;
            }
            // A second field is copied exactly when its first field was.
            if (!second) lastFrameCopied_ = current_.Copied;
            if (current_.Copied) {
                WritePictureHeader(p, h.TemporalReference - trOffset_);
                copyFrom = pos + kPictureHeaderRewritten;
            }
            // Progress gets the pictures walked so far and whether copying has begun.
            if (++walked % kProgressPictures == 0 && progress) progress(walked, copying_);
            break;
        }
        case MPEGVideoCode_Extension: {
            if (!inPicture_ || !havePicture_) break; // sequence level: the join writes its own
            if (MPEGExtensionId(p, n) == MPEGVideoExtension_PictureCoding) {
                TMPEGPictureCodingExtension e;
                if (!ParseMPEGPictureCodingExtension(p, n, e)) {
                    if (atEnd) Truncated(name, groupStart_);
                    Invalid(name, "a picture coding extension is damaged");
                }
                current_.Structure = e.PictureStructure;
                current_.Coding = e;
                current_.RepeatFirstField = e.RepeatFirstField;
                // A second field was expected but this is a frame: it starts a
                // frame of its own.
                if (current_.Second && e.PictureStructure == 3) Invalid(name, "a field has no second field");
            }
            // The extension and the bytes after it go out with the copied picture.
            if (copiedPicture) copyFrom = pos;
            break;
        }
        case MPEGVideoCode_UserData:
            // Inside a picture (Super Video CD scan fields) it stays with the
            // picture; at sequence and group level it is left out.
            if (copiedPicture) copyFrom = pos;
            break;
        default:
            break; // sequence errors, reserved and system codes are dropped
        }
        if (ended) break;
    }
    // Many writers leave the sequence end code out; data that stops inside a
    // picture or a group is what a cut-off file looks like.
    if (!ended && !endCode && copying_ &&
        (!EndsComplete() || (lastSlice >= 0 && !LastSliceWhole(video, lastSlice, scan.EndPosition()))))
        Truncated(name, groupStart_);
    // The last picture is booked and the start resolved for a piece that ended without a further
    // group.
    FinishPicture();
    ResolveStart();
    if (!copying_)
        throw EMPEGCutError(Format("The file %s has no I picture at or after the start time %s", name.c_str(),
                                   FormatJoinTime(range.Start).c_str()));
    piece_.OutputEnd = outClock_;
    Flush();
    return piece_;
}

// Writes the sequence end code once; AddPiece refuses any later piece.
void TMPEGJoinVideo::Finish() {
    if (finished_) return;
    finished_ = true;
    writer_->PutStartCode(0x00000100u | MPEGVideoCode_SequenceEnd);
    Flush();
}

} // namespace larkeen
