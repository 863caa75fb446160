/*
 * Splits MPEG audio and AC-3 elementary streams into access units, one per frame. ParseBlock finds
 * each frame from its sync word, closes the previous unit where the new frame starts, and stamps
 * the new unit with PTS equal to DTS. That stamp comes from a running clock, which each frame
 * advances by its sample count over its sampling rate. skipUntil_ carries across blocks the
 * position where the last frame ends, so the next block resumes past that frame's body. Prescan
 * reads the source ahead of parsing, under the stream lock, to fix the rates. It restores the
 * source position before returning or raising.
 */
#include <algorithm>
#include <mutex>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/BitStreamReader.h"
#include "MPEGEncoder/system/PacketizerKinds.h"

namespace larkeen {

// ---- MPEG audio ----

TMPEGPacketizerStream_MPEGAudio::TMPEGPacketizerStream_MPEGAudio(TMPEGPacketizerHost* host,
                                                                 TLargeStream* source, uint8_t substreamId,
                                                                 uint8_t streamId)
    : TMPEGPacketizerStream(host, source, substreamId, streamId) {
    Attach();
}

// Stream ids 0xC0 through 0xDF, the MPEG system range for audio streams.
std::bitset<256> TMPEGPacketizerStream_MPEGAudio::StreamIdSet() const {
    std::bitset<256> ids;
    for (int id = 0xC0; id <= 0xDF; ++id) ids.set(id);
    return ids;
}

void TMPEGPacketizerStream_MPEGAudio::RaiseInvalid() const {
    throw EMPEGSystemEncoderError("Invalid MPEG audio stream");
}

void TMPEGPacketizerStream_MPEGAudio::ParseBlock(TParseBlock& b) {
    const uint8_t* d = b.Bytes();
    // Resume where the last frame ended: skipUntil_ 1000 with a block at Offset 960 and Length 500
    // starts at i = 40. A frame running past this block clamps i to Length, so the whole block is
    // skipped.
    int32_t i = static_cast<int32_t>(std::clamp<int64_t>(skipUntil_ - b.Offset, 0, b.Length));
    // Only the stream's very first byte must be a sync word; later blocks may start inside a
    // frame.
    if (b.Offset == 0 && framesSeen_ == 0 && !IsMPEGAudioSync(d)) RaiseInvalid();
    while (i < b.Length) {
        if (!IsMPEGAudioSync(d + i)) {
            ++i; // bytes between frames stay with the frame before them
            continue;
        }
        TMPEGAudioFrameHeader h;
        // A sync pattern whose header does not decode aborts the whole parse rather than being
        // skipped over.
        if (!DecodeMPEGAudioHeader(d + i, h)) RaiseInvalid();
        const int64_t pos = b.Offset + i;
        // The previous unit ends where this frame begins, so any bytes between frames belong to
        // the frame before.
        CloseUnit(pos);
        TMPEGAccessUnit& u = NewUnit();
        // clock_ keeps full precision in MPEG clock units and only the stamp is floored to ticks,
        // so rounding never accumulates.
        u.PTS = u.DTS = MPEGClockToTicksFloor(clock_);
        u.TimeStampKind = 1;
        u.PTSAssigned = true;
        // Advance by this frame's duration: 1152 samples at 48000 Hz adds 1152 *
        // kMPEGClockUnitsPerSecond / 48000, that is 0.024 s.
        clock_ += int64_t{h.SamplesPerFrame} * kMPEGClockUnitsPerSecond / h.SamplingRate;
        // The first frame's rate serves as both average and peak only while no prescan has fixed
        // the rates and no average is set.
        if (framesSeen_ == 0 && !ratesFinal_ && averageRate_ == 0) SetRates(h.BitRate, h.BitRate);
        ++framesSeen_;
        // i may pass Length here; the end position is recorded below so the next block skips the
        // rest of this frame.
        i += h.FrameLength;
    }
    skipUntil_ = std::max(skipUntil_, b.Offset + i);
}

void TMPEGPacketizerStream_MPEGAudio::Prescan() {
    std::lock_guard<TCriticalSection> lock(Lock());
    if (!source_) return;
    const int64_t position = source_->GetPosition();
    source_->Seek(soFromBeginning, sourceStart_);
    uint8_t header[4] = {};
    const int32_t n = source_->Read(header, 4);
    source_->Seek(soFromBeginning, position);
    TMPEGAudioFrameHeader h;
    if (n != 4 || !DecodeMPEGAudioHeader(header, h)) RaiseInvalid();
    // Only the first frame's header is used; ratesFinal_ then stops ParseBlock from changing the
    // rates.
    SetRates(h.BitRate, h.BitRate);
    ratesFinal_ = true;
}

// ---- AC-3 ----

TMPEGPacketizerStream_AC3::TMPEGPacketizerStream_AC3(TMPEGPacketizerHost* host, TLargeStream* source,
                                                     uint8_t substreamId, uint8_t streamId)
    : TMPEGPacketizerStream(host, source, substreamId, streamId) {
    Attach();
}

std::bitset<256> TMPEGPacketizerStream_AC3::StreamIdSet() const {
    std::bitset<256> ids;
    ids.set(0xBD);
    return ids;
}

// Substream ids 0x80 through 0x89, carried under private stream id 0xBD.
std::bitset<256> TMPEGPacketizerStream_AC3::SubstreamIdSet() const {
    std::bitset<256> ids;
    for (int id = 0x80; id <= 0x89; ++id) ids.set(id);
    return ids;
}

void TMPEGPacketizerStream_AC3::RaiseInvalid() const {
    throw EMPEGSystemEncoderError("Invalid AC-3 stream");
}

void TMPEGPacketizerStream_AC3::ParseBlock(TParseBlock& b) {
    const uint8_t* d = b.Bytes();
    int32_t i = static_cast<int32_t>(std::clamp<int64_t>(skipUntil_ - b.Offset, 0, b.Length));
    if (b.Offset == 0 && framesSeen_ == 0 && !IsAC3Sync(d)) RaiseInvalid();
    while (i < b.Length) {
        if (!IsAC3Sync(d + i)) {
            ++i;
            continue;
        }
        TAC3FrameHeader h;
        if (!DecodeAC3Header(d + i, h)) RaiseInvalid();
        CloseUnit(b.Offset + i);
        TMPEGAccessUnit& u = NewUnit();
        u.PTS = u.DTS = MPEGClockToTicksFloor(clock_);
        u.TimeStampKind = 1;
        u.PTSAssigned = true;
        clock_ += int64_t{kAC3SamplesPerFrame} * kMPEGClockUnitsPerSecond / h.SamplingRate;
        // AC-3 is constant-rate in practice: the first frame's rate serves
        // until a prescan measures the stream.
        if (framesSeen_ == 0 && !ratesFinal_ && averageRate_ == 0) SetRates(h.BitRate, h.BitRate);
        ++framesSeen_;
        i += h.FrameLength;
    }
    skipUntil_ = std::max(skipUntil_, b.Offset + i);
}

void TMPEGPacketizerStream_AC3::Prescan() {
    std::lock_guard<TCriticalSection> lock(Lock());
    if (!source_) return;
    const int64_t position = source_->GetPosition();
    const int64_t start = sourceStart_;
    const int64_t size = std::max<int64_t>(source_->GetSize() - start, 0);
    source_->Seek(soFromBeginning, start);
    int64_t duration = 0, frames = 0;
    int32_t firstLength = 0;
    bool varies = false;
    {
        TLargeBitStreamReader r(*source_);
        while (!r.EndOfData()) {
            // Before the first frame any non-sync data ends the scan; after it the reader resyncs
            // a byte at a time.
            if (r.PeekBits(16) != 0x0B77) {
                if (frames == 0) break;
                r.SkipBits(8);
                continue;
            }
            uint8_t header[6];
            for (uint8_t& byte : header) byte = static_cast<uint8_t>(r.GetBits(8));
            TAC3FrameHeader h;
            if (!DecodeAC3Header(header, h)) {
                if (frames == 0) break;
                // A bad header after the first frame is passed over; the reader is already beyond
                // its six bytes.
                continue;
            }
            if (frames == 0) firstLength = h.FrameLength;
            // Any frame length unlike the first marks the stream variable-rate.
            varies = varies || h.FrameLength != firstLength;
            duration += int64_t{kAC3SamplesPerFrame} * kMPEGClockUnitsPerSecond / h.SamplingRate;
            ++frames;
            // Skip the rest of the frame body, after the six header bytes already read, at most 32
            // bits per call.
            for (int32_t left = h.FrameLength - 6; left > 0 && !r.EndOfData(); left -= 4)
                r.SkipBits(8 * std::min(left, 4));
        }
    }
    source_->Seek(soFromBeginning, position);
    if (frames == 0) RaiseInvalid();
    const int64_t rate =
        static_cast<int64_t>(static_cast<__int128>(size) * 8 * kMPEGClockUnitsPerSecond / duration);
    SetRates(rate, rate);
    // Only ever raised here, never cleared.
    vbr_ = vbr_ || varies;
    ratesFinal_ = true;
}

// Fills three header bytes: the count of frames starting in this payload, capped at 255, then a
// 16-bit big-endian pointer.
void TMPEGPacketizerStream_AC3::FillPrivateHeader(uint8_t* header, int32_t payloadLength) {
    std::lock_guard<TCriticalSection> lock(Lock());
    // BytesTaken is where this payload starts in the stream; a unit counts when its start Offset
    // falls in [start, end).
    const int64_t start = BytesTaken();
    const int64_t end = start + payloadLength;
    int32_t count = 0;
    int64_t first = -1;
    for (const TMPEGAccessUnit& u : AccessUnits()) {
        // Units with TimeStampKind 0 are neither counted nor pointed at.
        if (u.TimeStampKind == 0 || u.Offset < start || u.Offset >= end) continue;
        if (first < 0) first = u.Offset - start;
        ++count;
    }
    // A frame starting 10 bytes into the payload gives pointer 11; with no frame starting here the
    // pointer is 0.
    const int64_t pointer = first < 0 ? 0 : first + 1; // the 0x77 byte of the sync word
    header[0] = static_cast<uint8_t>(std::min(count, 255));
    header[1] = static_cast<uint8_t>(pointer >> 8);
    header[2] = static_cast<uint8_t>(pointer & 0xFF);
}

} // namespace larkeen
