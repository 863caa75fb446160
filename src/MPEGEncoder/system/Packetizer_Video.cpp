#include <algorithm>
#include <mutex>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/dsp/StartCodeSearch.h"
#include "MPEGEncoder/stream/BitStreamReader.h"
#include "MPEGEncoder/system/PacketizerKinds.h"

namespace larkeen {

namespace {

constexpr uint32_t kSequenceHeaderCode = 0x000001B3;
constexpr int64_t kAllOnesRate = 0x3FFFF;
constexpr int64_t kAllOnesRateMPEG2 = 0x3FFFFFFF;

// The rate of a 0x0081 / 0x0082 user-data field: two 15-bit halves, low
// first, each closed by a marker bit. -1 when a marker is missing.
int64_t UserDataRate(uint32_t bits) {
    // Both marker bits must be set, bit 16 after the low half and bit 0 after the high half. For
    // example, low 5 and high 2 give 5 | 2 << 15 = 65541.
    if ((bits & 0x10000) == 0 || (bits & 1) == 0) return -1;
    return int64_t{bits >> 17} | (int64_t{(bits >> 1) & 0x7FFF} << 15);
}

} // namespace

TMPEGPacketizerStream_MPEGVideo::TMPEGPacketizerStream_MPEGVideo(TMPEGPacketizerHost* host,
                                                                 TLargeStream* source, uint8_t substreamId,
                                                                 uint8_t streamId)
    : TMPEGPacketizerStream(host, source, substreamId, streamId) {
    Attach();
}

// Stream ids 0xE0 through 0xEF, the MPEG system range for video streams.
std::bitset<256> TMPEGPacketizerStream_MPEGVideo::StreamIdSet() const {
    std::bitset<256> ids;
    for (int id = 0xE0; id <= 0xEF; ++id) ids.set(id);
    return ids;
}

void TMPEGPacketizerStream_MPEGVideo::RaiseInvalid() const {
    throw EMPEGSystemEncoderError("Invalid MPEG video stream");
}

// Returns every parse field to its start value; maxTR_ of -1 means no temporal reference has been
// seen in the current group.
void TMPEGPacketizerStream_MPEGVideo::ResetParser() {
    sequenceSeen_ = false;
    firstSequence_ = false;
    mpeg2_ = false;
    pictureSeen_ = false;
    frameRateCode_ = 0;
    seqBitRate_ = 0;
    seqVBVSize_ = 0;
    period_ = 0;
    decodingClock_ = 0;
    anchorPeriod_ = 0;
    groupStart_ = 0;
    groupStarted_ = false;
    fieldPending_ = false;
    pictureType_ = 0;
    awaitingSlice_ = false;
    pictureCount_ = 0;
    durations_.fill(0);
    pending_.fill(0);
    walkTR_ = 0;
    walkSum_ = 0;
    maxTR_ = -1;
}

void TMPEGPacketizerStream_MPEGVideo::ParseBlock(TParseBlock& b) {
    uint8_t* d = b.Bytes();
    int32_t i = static_cast<int32_t>(std::clamp<int64_t>(skipUntil_ - b.Offset, 0, b.Length));
    // On the stream's first block, before any sequence header, parsing restarts at 0 whatever
    // skipUntil_ says.
    if (b.Offset == 0 && !sequenceSeen_) {
        // Only zero padding may come before the first sequence header.
        i = 0;
        while (i < b.Length && d[i] == 0 && !(d[i + 1] == 0 && d[i + 2] == 1)) ++i;
        // The first thing after zero padding must be a sequence header start code, or the stream
        // is rejected.
        if (i >= b.Length || ReadBE32(d + i) != kSequenceHeaderCode) RaiseInvalid();
    }
    while (i < b.Length) {
        // The block's peek bytes cover the two bytes the search reads past its end.
        const uint8_t* at = FindStartCodePrefix(d + i, d + b.Length);
        if (at == d + b.Length) {
            i = b.Length;
            break;
        }
        i = StartCode(b, static_cast<int32_t>(at - d));
        // Reload the pointer, since StartCode may have inserted bytes into the block.
        d = b.Bytes();
    }
    skipUntil_ = std::max(skipUntil_, b.Offset + i);
}

// Dispatches on the byte after the 00 00 01 prefix. 0x01-0xAF are slices, 0x00 a picture, 0xB3 a
// sequence header, 0xB5 an extension, 0xB2 user data, 0xB8 a group of pictures, and 0xB7 a
// sequence end.
int32_t TMPEGPacketizerStream_MPEGVideo::StartCode(TParseBlock& b, int32_t i) {
    const uint8_t* p = b.Bytes() + i;
    const int64_t pos = b.Offset + i;
    const uint8_t code = p[3];
    if (code >= 0x01 && code <= 0xAF) return Slice(b, i);
    switch (code) {
    case 0x00:
        return Picture(b, i);
    case 0xB3:
        // A sequence header ends the current unit and its timing group, so the header travels in
        // the next picture's unit.
        CloseUnit(pos);
        NewGroup();
        SequenceHeader(p);
        break;
    case 0xB5:
        // Only the sequence extension, id 1, is read here; picture coding extensions are read from
        // Picture.
        if ((p[4] >> 4) == 1) SequenceExtension(p);
        break;
    case 0xB2:
        UserData(p, pos);
        break;
    case 0xB8:
        NewGroup();
        CloseUnit(pos);
        break;
    case 0xB7:
        // The sequence end code's four bytes stay in the unit before it.
        CloseUnit(pos + 4);
        break;
    default:
        break;
    }
    return i + 4;
}

void TMPEGPacketizerStream_MPEGVideo::SequenceHeader(const uint8_t* p) {
    // A rate code that MPEGVideoFramePeriod maps to 0 is rejected.
    const int32_t rateCode = p[7] & 0x0F;
    const int64_t period = MPEGVideoFramePeriod(rateCode);
    if (period == 0) RaiseInvalid();
    frameRateCode_ = rateCode;
    period_ = period;
    // The 18-bit bit rate, in 400 bit/s units, spans bytes 8, 9 and the top two bits of 10. A
    // marker bit follows, then the 10-bit VBV size.
    seqBitRate_ = (p[8] << 10) | (p[9] << 2) | (p[10] >> 6);
    seqVBVSize_ = ((p[10] & 0x1F) << 5) | (p[11] >> 3);
    firstSequence_ = !sequenceSeen_;
    // Later sequence headers update only the period and the fields above; rates and buffer come
    // from the first.
    if (sequenceSeen_) return;
    sequenceSeen_ = true;
    // All 18 bits set marks VBR. Otherwise a value of 3750 gives 3750 * 400 = 1,500,000 bit/s.
    if (seqBitRate_ == kAllOnesRate)
        vbr_ = true;
    else if (!ratesFinal_)
        SetRates(int64_t{seqBitRate_} * 400, int64_t{seqBitRate_} * 400);
    // 2048-byte units, so 20 gives 40960 bytes.
    if (!ratesFinal_) decoderBufferSize_ = int64_t{seqVBVSize_} * 2048;
}

void TMPEGPacketizerStream_MPEGVideo::SequenceExtension(const uint8_t* p) {
    mpeg2_ = true;
    const int32_t extN = (p[9] >> 5) & 3;
    const int32_t extD = p[9] & 0x1F;
    // The extension refines the period only when code and extension give a valid one.
    if (const int64_t period = MPEGVideoFramePeriod(frameRateCode_, extN, extD); period > 0) period_ = period;
    // Rate and buffer come only from the extension after the first sequence header.
    if (!firstSequence_) return;
    firstSequence_ = false;
    const int64_t rateExt = ((p[6] & 0x1F) << 7) | (p[7] >> 1);
    // The 12-bit extension sits above the 18-bit base; all 30 bits set marks VBR, which clears the
    // rates to 0.
    const int64_t rate = (rateExt << 18) | seqBitRate_;
    vbr_ = rate == kAllOnesRateMPEG2;
    if (ratesFinal_) return;
    if (vbr_)
        SetRates(0, 0);
    else
        SetRates(rate * 400, rate * 400);
    // The 8-bit VBV extension sits above the 10-bit base: extension 1 over base 100 gives 1124 *
    // 2048 bytes.
    decoderBufferSize_ = ((int64_t{p[8]} << 10) | seqVBVSize_) * 2048;
}

void TMPEGPacketizerStream_MPEGVideo::UserData(const uint8_t* p, int64_t pos) {
    if (p[4] == 0x10 && p[5] == 0x0E) {
        // A scan-information field already in the stream is recorded on the open unit, so Slice
        // will not insert another.
        if (TMPEGAccessUnit* u = OpenUnit(); u && u->ScanInfoOffset < 0) u->ScanInfoOffset = pos - u->Offset;
        return;
    }
    // Rate user data counts only before the first picture and only while the rates are not final.
    if (pictureSeen_ || ratesFinal_ || p[4] != 0x00 || (p[5] != 0x81 && p[5] != 0x82)) return;
    const int64_t rate = UserDataRate(ReadBE32(p + 6));
    if (rate < 0) return;
    if (p[5] == 0x81)
        peakRate_ = rate;
    else
        averageRate_ = rate;
}

int32_t TMPEGPacketizerStream_MPEGVideo::Picture(TParseBlock& b, int32_t i) {
    const uint8_t* d = b.Bytes();
    const uint8_t* p = d + i;
    // The 10-bit temporal reference and the 3-bit coding type come from bytes 4 and 5. Only types
    // 1-4 are accepted, and only after a sequence header.
    const int32_t tr = (p[4] << 2) | (p[5] >> 6);
    const uint8_t type = (p[5] >> 3) & 7;
    if (type < 1 || type > 4 || !sequenceSeen_) RaiseInvalid();

    // The picture coding extension follows the header at once; its fields
    // decide the picture's duration and whether it is a frame's second field.
    int32_t structure = 3;
    bool repeatFirstField = false;
    // The first start code within 24 bytes after the header ends the search. Its fields are read
    // only if it is a picture coding extension, id 8.
    for (int32_t k = i + 8; k < i + 32; ++k) {
        if (d[k] != 0 || d[k + 1] != 0 || d[k + 2] != 1) continue;
        if (d[k + 3] == 0xB5 && (d[k + 4] >> 4) == 8) {
            structure = d[k + 6] & 3;
            repeatFirstField = ((d[k + 7] >> 1) & 1) != 0;
        }
        break;
    }
    // Structure 0 is treated as a frame picture.
    if (structure == 0) structure = 3;
    pictureSeen_ = true;
    // Two field pictures in a row share one unit; the flag alternates, so a third field opens a
    // new unit.
    if (structure != 3 && fieldPending_) {
        fieldPending_ = false; // the second field continues its frame's unit
        return i + 4;
    }
    fieldPending_ = structure != 3;

    CloseUnit(b.Offset + i);
    if (!groupStarted_) {
        // Presentation starts one frame after the first decoding time.
        groupStart_ = period_;
        groupStarted_ = true;
    }
    TMPEGAccessUnit& u = NewUnit();
    u.PictureCodingType = type;
    const bool bPicture = type == 3;
    const int64_t extra = repeatFirstField ? period_ / 2 : 0;
    // B pictures decode one period after the previous picture. Anchors decode after the previous
    // anchor's duration, repeated field included. So I, P, B with period T get DTS 0, T and 2T.
    if (bPicture) {
        decodingClock_ += period_;
    } else {
        decodingClock_ += anchorPeriod_;
        anchorPeriod_ = period_ + extra;
    }
    // DTS rounds up while PTS rounds down; AssignPTS reconciles near-equal values.
    u.DTS = MPEGClockToTicksCeil(decodingClock_);
    // A B picture's repeated field delays only the next decode, not its own.
    if (bPicture) decodingClock_ += extra;
    u.TimeStampKind = bPicture ? 1 : 2;
    const int64_t serial = u.Serial;

    const int64_t duration = period_ + extra;
    clock_ += duration;
    ++pictureCount_;
    // A reference already filled means a new group began without a group header, so the old group
    // is flushed first.
    if (durations_[tr] != 0) NewGroup(); // a repeated temporal reference
    durations_[tr] = duration;
    // Stores serial + 1 so that 0 can mean nothing pending.
    pending_[tr] = serial + 1;
    maxTR_ = std::max(maxTR_, tr);
    ResolvePending();

    pictureType_ = type;
    awaitingSlice_ = true;
    return i + 4;
}

int32_t TMPEGPacketizerStream_MPEGVideo::Slice(TParseBlock& b, int32_t i) {
    // Only the first slice after a picture header is considered.
    if (!awaitingSlice_) return i + 4;
    awaitingSlice_ = false;
    if (pictureType_ != 1 || !host_ || !host_->InsertsScanInformation()) return i + 4;
    TMPEGAccessUnit* u = OpenUnit();
    // Skipped when the unit already has the field, or when the slice lies before the block's Head.
    if (!u || u->ScanInfoOffset >= 0 || i < b.Head) return i + 4;
    // Scan information for Super Video CD players; the engine fills it in.
    static constexpr uint8_t kField[18] = {0x00, 0x00, 0x01, 0xB2, 0x10, 0x0E, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The field goes in front of the slice start code at i; ScanInfoOffset records its distance
    // from the unit's start.
    InsertBytes(b, i, kField, int32_t{sizeof(kField)});
    u->ScanInfoOffset = b.Offset + i - u->Offset;
    // Resume past the inserted field and the slice's own start code.
    return i + int32_t{sizeof(kField)} + 4;
}

void TMPEGPacketizerStream_MPEGVideo::AssignPTS(int64_t serial, int64_t start) {
    TMPEGAccessUnit* u = UnitBySerial(serial);
    if (!u) return;
    u->PTS = MPEGClockToTicksFloor(start);
    // Rounding (PTS down, DTS up) must not put decoding after presentation.
    if (u->DTS > u->PTS && u->DTS - u->PTS < 10) u->DTS = u->PTS;
    u->PTSAssigned = true;
}

void TMPEGPacketizerStream_MPEGVideo::ResolvePending() {
    // Each pending picture gets groupStart_ plus the durations of all earlier references. With
    // group start 3600 and two references of 3600 each, reference 1 gets 7200. The walk stops at
    // the first gap, and a later picture that fills the gap lets it resume.
    while (walkTR_ < 1024 && durations_[walkTR_] != 0) {
        if (pending_[walkTR_] != 0) {
            AssignPTS(pending_[walkTR_] - 1, groupStart_ + walkSum_);
            pending_[walkTR_] = 0;
        }
        walkSum_ += durations_[walkTR_];
        ++walkTR_;
    }
}

void TMPEGPacketizerStream_MPEGVideo::NewGroup() {
    ResolvePending();
    // Pictures whose predecessors in display order never came: each missing
    // temporal reference counts as one frame.
    int64_t sum = walkSum_;
    int64_t total = 0;
    for (int32_t tr = 0; tr <= maxTR_; ++tr) {
        if (tr >= walkTR_) {
            if (pending_[tr] != 0) AssignPTS(pending_[tr] - 1, groupStart_ + sum);
            sum += durations_[tr] != 0 ? durations_[tr] : period_;
        }
        // total counts only references actually seen, so the next group starts after their real
        // durations.
        total += durations_[tr];
        durations_[tr] = 0;
        pending_[tr] = 0;
    }
    groupStart_ += total;
    walkTR_ = 0;
    walkSum_ = 0;
    maxTR_ = -1;
}

void TMPEGPacketizerStream_MPEGVideo::FinishParsing() {
    // Flushes the last group so its pending pictures get presentation times.
    NewGroup();
}

void TMPEGPacketizerStream_MPEGVideo::Prescan() {
    std::lock_guard<TCriticalSection> lock(Lock());
    if (!source_) return;
    const int64_t position = source_->GetPosition();
    const int64_t start = sourceStart_;
    const int64_t size = std::max<int64_t>(source_->GetSize() - start, 0);
    source_->Seek(soFromBeginning, start);
    // Repeats ParseBlock's header rules over the whole source from sourceStart_, without making
    // units.
    int64_t average = 0, peak = 0, buffer = decoderBufferSize_;
    bool vbr = false, mpeg2 = false, firstSequence = false, sequenceSeen = false, fieldPending = false;
    int32_t rateCode = 0, bitRate = 0, vbvSize = 0;
    int64_t period = 0, duration = 0, pictures = 0;
    {
        TLargeBitStreamReader r(*source_);
        while (!r.EndOfData() && r.PeekBits(8) == 0 && r.PeekBits(24) != 1) r.SkipBits(8);
        if (r.PeekBits(32) != kSequenceHeaderCode) {
            // Restore the position before rejecting.
            source_->Seek(soFromBeginning, position);
            RaiseInvalid();
        }
        for (uint32_t code = r.NextStartCode(); code != 0; code = r.NextStartCode()) {
            if (code == kSequenceHeaderCode) {
                // Skip the two 12-bit sizes and the aspect code to reach the rate code.
                r.SkipBits(28);
                rateCode = static_cast<int32_t>(r.GetBits(4));
                bitRate = static_cast<int32_t>(r.GetBits(18));
                r.SkipBits(1);
                vbvSize = static_cast<int32_t>(r.GetBits(10));
                period = MPEGVideoFramePeriod(rateCode);
                // An invalid rate code ends the scan with period 0, which is rejected below.
                if (period == 0) break;
                firstSequence = !sequenceSeen;
                if (!sequenceSeen) {
                    sequenceSeen = true;
                    if (bitRate == kAllOnesRate)
                        vbr = true;
                    else
                        average = peak = int64_t{bitRate} * 400;
                    buffer = int64_t{vbvSize} * 2048;
                }
            } else if (code == 0x000001B5) {
                const uint32_t id = r.GetBits(4);
                if (id == 1) {
                    mpeg2 = true;
                    // Skip the 15 bits before the bit-rate extension.
                    r.SkipBits(15);
                    const int64_t rateExt = r.GetBits(12);
                    r.SkipBits(1);
                    const int64_t vbvExt = r.GetBits(8);
                    r.SkipBits(1);
                    const int32_t extN = static_cast<int32_t>(r.GetBits(2));
                    const int32_t extD = static_cast<int32_t>(r.GetBits(5));
                    if (const int64_t p = MPEGVideoFramePeriod(rateCode, extN, extD); p > 0) period = p;
                    if (firstSequence) {
                        // MPEG-2 takes its average from the file size.
                        firstSequence = false;
                        const int64_t rate = (rateExt << 18) | bitRate;
                        average = 0;
                        vbr = rate == kAllOnesRateMPEG2;
                        // A VBR stream leaves peak 0 for the 1.5x rule at the end.
                        peak = vbr ? 0 : rate * 400;
                        buffer = ((vbvExt << 10) | vbvSize) * 2048;
                    }
                } else if (id == 8 && pictures > 0) {
                    r.SkipBits(18);
                    const uint32_t structure = r.GetBits(2);
                    r.SkipBits(6);
                    const bool repeatFirstField = r.GetBits(1) != 0;
                    if (structure != 3 && structure != 0) {
                        if (fieldPending) duration -= period; // second field of the same frame
                        fieldPending = !fieldPending;
                    } else {
                        fieldPending = false;
                    }
                    if (repeatFirstField) duration += period / 2;
                }
            } else if (code == 0x000001B2) {
                // Rate user data counts only before the first picture.
                if (pictures > 0) continue;
                const uint32_t tag = r.GetBits(16);
                if (tag != 0x0081 && tag != 0x0082) continue;
                const int64_t rate = UserDataRate(r.GetBits(32));
                if (rate < 0) continue;
                if (tag == 0x0081)
                    peak = rate;
                else if (!mpeg2)
                    average = rate;
            } else if (code == 0x00000100) {
                // MPEG-1 with an average from user data needs no duration, so the scan stops at
                // the first picture.
                if (!mpeg2 && average != 0) break;
                ++pictures;
                duration += period;
                if (pictures % 10 == 0 && host_) host_->PrescanProgress(*this);
            }
        }
    }
    source_->Seek(soFromBeginning, position);
    if (period == 0) RaiseInvalid();
    if (average == 0 && duration > 0)
        average = static_cast<int64_t>(static_cast<__int128>(size) * 8 * kMPEGClockUnitsPerSecond / duration);
    // With no peak known, peak is 1.5 times average, rounded up: 1,000,000 gives 1,500,000, and 3
    // gives 5.
    if (peak == 0) peak = average + (average + 1) / 2;
    SetRates(average, peak);
    vbr_ = vbr_ || vbr;
    decoderBufferSize_ = buffer;
    ratesFinal_ = true;
}

} // namespace larkeen
