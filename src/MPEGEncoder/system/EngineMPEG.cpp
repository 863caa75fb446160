/*
 * Builds MPEG-1 pack-based output and its Video-CD sector layout on top of the multiplexer base.
 * Time is kept as byteClock_, a count of bytes of pack time, and is turned into 90 kHz clock ticks
 * through the peak rate. MultiplexStep waits until every stream has data or has ended. On its
 * first run it sizes buffers and rates (or switches to two-pass mode), writes the start packs and
 * aligns each stream's time offset. It then writes one pack per round for the stream with the
 * least slack. Complete appends end codes, rewrites mux-rate fields in place when the average rate
 * was unknown, and reports buffer underflows.
 */
#include "MPEGEncoder/system/EngineMPEG.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/LargeCacheFilterStream.h"
#include "MPEGEncoder/system/Headers.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

using TGuard = std::lock_guard<TCriticalSection>;

bool IsVideoId(uint8_t id) {
    return id >= 0xE0 && id <= 0xEF;
}

} // namespace

TMultiplexEngine_MPEG::TMultiplexEngine_MPEG(TMultiplexEngineOwner& owner, TLargeStream& output,
                                             TMPEGSystemEncoder_StreamType type, bool twoPass,
                                             int32_t packSize, int32_t scrByteOffset)
    : TMultiplexEngine_MultiplexorBase(owner, output, type, twoPass), packSize_(packSize),
      scrByteOffset_(scrByteOffset) {}

// ---- clocks and rates ----

int64_t TMultiplexEngine_MPEG::ClockTicks(int64_t bytes) const {
    // peakBps_ is in bytes per second (units of 50); e.g. 3528 units gives 176400 B/s, so one
    // 2352-byte sector is 2352*90000/176400 = 1200 ticks. Before rates are set every time is 0.
    return peakBps_ > 0 ? bytes * 90000 / peakBps_ : 0;
}

int64_t TMultiplexEngine_MPEG::SCR() const {
    // Shifts the clock by the bytes of a pack that precede the SCR field's reference point (9 for
    // MPEG-1).
    return ClockTicks(byteClock_ + scrByteOffset_);
}

// Rates are taken as bits per second, the same unit Complete sums. Each is scaled up by pack size
// over payload per packet for header overhead, and the total is divided by 400 (8 bits times
// 50-byte units). E.g. 1,000,000 bit/s with pack 2048 and payload 2018 rounds to 1014866, giving
// 2537 units. Any stream with an unknown rate makes the whole sum 0.
int64_t TMultiplexEngine_MPEG::RateSum(bool peak) const {
    long double sum = 0;
    for (TMPEGPacketizerStream* s : streams_) {
        const int64_t rate = peak ? s->PeakRate() : s->AverageRate();
        if (rate <= 0) return 0;
        sum += std::round(static_cast<long double>(packSize_) / s->PayloadPerPacket * rate);
    }
    return std::max<int64_t>(1, static_cast<int64_t>(sum / 400));
}

void TMultiplexEngine_MPEG::SetRates(int64_t averageUnits, int64_t peakUnits) {
    // Both rates are clamped to the 22-bit mux-rate field (at most 4194303 units), and peak is
    // never below average.
    averageUnits_ = static_cast<int32_t>(std::min<int64_t>(averageUnits, (1 << 22) - 1));
    peakUnits_ = static_cast<int32_t>(std::min<int64_t>(std::max(peakUnits, averageUnits), (1 << 22) - 1));
    averageBps_ = int64_t{averageUnits_} * 50;
    peakBps_ = int64_t{peakUnits_} * 50;
}

// Streams whose StreamKind() is 2 get their decoder buffer plus 15%, rounded up to a whole KiB and
// stated in 1024-byte units (e.g. 327680 gives 376832 bytes, bound 368). All others get 4096 bytes
// in 128-byte units, a bound of 32.
void TMultiplexEngine_MPEG::DefaultBuffers() {
    for (TMPEGPacketizerStream* s : streams_) {
        if (s->StreamKind() == 2) {
            const long double vbv = static_cast<long double>(s->DecoderBufferSize()) * 1.15L;
            s->BufferSize = static_cast<int32_t>(std::ceil(vbv / 1024)) * 1024;
            s->STDBufferScale = 1;
            s->STDBufferSizeBound = s->BufferSize / 1024;
        } else {
            s->BufferSize = 4096;
            s->STDBufferScale = 0;
            s->STDBufferSizeBound = s->BufferSize / 128;
        }
    }
}

static bool CanSeekBack(TLargeStream& output) {
    // Patching the mux rate later needs a random-access output whose current position can be read.
    return dynamic_cast<TLargeRandomStream*>(&output) != nullptr && output.Seek(soFromCurrent, 0) >= 0;
}

void TMultiplexEngine_MPEG::ComputeRates() {
    // PayloadPerPacket must be set before RateSum, which divides by it.
    for (TMPEGPacketizerStream* s : streams_) s->PayloadPerPacket = PayloadSize(*s);
    DefaultBuffers();
    const int64_t average = RateSum(false);
    const int64_t peak = RateSum(true);
    vbrPadding_ = AlwaysSkipTime();
    for (TMPEGPacketizerStream* s : streams_) vbrPadding_ = vbrPadding_ || s->VBR();
    // An unknown peak rate, or an unknown average that cannot be patched afterwards, defers all
    // output to two-pass mode. MultiplexStep then stops, and this computation runs again when
    // Finish replays the spilled data.
    if (peak == 0 || (average == 0 && !CanSeekBack(output_))) {
        EnterTwoPassMode();
        return;
    }
    unknownAverage_ = average == 0;
    SetRates(average, peak);
    // Headers are written with a mux rate of 0 until Complete measures the real average and
    // patches them; peakUnits_ still times the clock.
    if (unknownAverage_) averageUnits_ = 0;
}

// ---- scheduling ----

void TMultiplexEngine_MPEG::MultiplexStep() {
    TGuard lock(lock_);
    // stepping_ blocks re-entry; the TReset guard clears it on every exit, including exceptions.
    if (stepping_ || twoPass_ || streams_.empty()) return;
    stepping_ = true;
    struct TReset {
        bool& flag;
        ~TReset() { flag = false; }
    } reset{stepping_};

    // Each round writes at most one pack. The loop returns as soon as a stream has neither ready
    // data nor an end, or when every stream is drained.
    for (;;) {
        bool anyLeft = false;
        for (TMPEGPacketizerStream* s : streams_) {
            if (!s->DataReady() && !s->Ended()) return;
            if (!s->Drained()) anyLeft = true;
        }
        if (!anyLeft) return;
        if (!started_) {
            ComputeRates();
            // If ComputeRates switched to two-pass mode, nothing is written now; started_ stays
            // false so the rates are computed again later.
            if (twoPass_) return;
            started_ = true;
            WriteStartPacks();
            // Every stream starts presenting together, once the decoder
            // buffers have had time to fill.
            int64_t maxFirst = 0;
            for (TMPEGPacketizerStream* s : streams_)
                if (!s->AccessUnits().empty()) maxFirst = std::max(maxFirst, s->AccessUnits().front().PTS);
            int64_t fill = 0;
            // fill is the bytes of whole packs needed to fill each stream's buffer; e.g. a
            // 47104-byte buffer with 2296 payload bytes per packet adds 20 packs.
            for (TMPEGPacketizerStream* s : streams_)
                fill += int64_t{s->BufferSize} / std::max(1, s->PayloadPerPacket) * packSize_;
            const int64_t base = ClockTicks(byteClock_ + fill + scrByteOffset_);
            for (TMPEGPacketizerStream* s : streams_) {
                const auto& units = s->AccessUnits();
                const int64_t first = units.empty() ? 0 : std::max<int64_t>(units.front().PTS, 0);
                // TimeOffset maps each stream's first PTS to maxFirst + base, so every stream
                // starts presenting at the same clock value. That value is after the start packs
                // and the buffer-filling packs.
                s->TimeOffset = maxFirst - first + base;
            }
        }

        // Fully sent units are dropped and units decodable by the current SCR leave the buffer
        // model before any choice is made.
        for (TMPEGPacketizerStream* s : streams_) s->RemoveSentUnits();
        const int64_t scr = SCR();
        for (TMPEGPacketizerStream* s : streams_) s->ReleaseDecoded(scr);

        TMPEGPacketizerStream* best = nullptr;
        int64_t bestSlack = 0;
        for (TMPEGPacketizerStream* s : streams_) {
            const auto& units = s->AccessUnits();
            if (units.empty() || s->AvailableBytes() <= 0) continue;
            const int32_t payload = std::max(1, NextPayload(*s));
            const TMPEGAccessUnit& u = units.front();
            // arrival is the clock after this pack and ceil(remaining/payload) more back-to-back
            // packs. E.g. payload 2000 and a 5000-byte unsent unit gives remaining 3000, so 2 more
            // packs and 3 packs beyond byteClock_.
            const int64_t remaining = std::max<int64_t>(u.Size - u.Sent - payload, 0);
            const int64_t arrival = ClockTicks(
                packSize_ + byteClock_ + (remaining + payload - 1) / payload * packSize_ + scrByteOffset_);
            // slack is how early the unit would be complete before its decode time. Units without
            // a DTS get a very negative slack, so they are sent first.
            const int64_t slack = u.DTS < 0 ? INT64_MIN / 2 : u.DTS + s->TimeOffset - arrival;
            const int64_t room = int64_t{s->BufferSize} - s->BufferOccupancy();
            // A stream whose buffer cannot take the next payload is skipped, unless it is already
            // late. The least slack wins, and ties go to the earlier stream in creation order.
            if (room < payload && slack >= 0) continue;
            if (!best || slack < bestSlack) {
                best = s;
                bestSlack = slack;
            }
        }

        if (best) {
            const int32_t n = std::min(NextPayload(*best), best->AvailableBytes());
            const auto& units = best->AccessUnits();
            const TMPEGAccessUnit& head = units.front();
            const TMPEGAccessUnit* stamp = nullptr;
            // A packet is stamped with the head unit when the unit starts in it, or with the next
            // unit when the head's remaining bytes end inside this packet. Units with
            // TimeStampKind 0 or a negative PTS get no stamp.
            if (!head.Started)
                stamp = &head;
            else if (units.size() > 1 && !units[1].Started && head.Size - head.Sent < n)
                stamp = &units[1];
            if (stamp && (stamp->TimeStampKind == 0 || stamp->PTS < 0)) stamp = nullptr;
            // A stamp whose offset DTS or PTS is already behind the SCR counts as an underflow;
            // the packet is still written.
            if (stamp && (stamp->DTS + best->TimeOffset < scr || stamp->PTS + best->TimeOffset < scr))
                ++underflows_;
            WritePacket(*best, n, stamp);
        } else if (vbrPadding_) {
            byteClock_ += packSize_;
        } else {
            WritePaddingPack();
        }
        // Progress is reported every 100 rounds, and only while finishing.
        if (finishing_ && ++steps_ % 100 == 0) owner_.EngineProgress();
    }
}

// ---- output ----

void TMultiplexEngine_MPEG::EmitBytes(const uint8_t* data, int32_t length) {
    output_.WriteBuffer(data, length);
    bytesWritten_ += length;
}

void TMultiplexEngine_MPEG::EmitPack(int32_t length, int64_t clockBytes) {
    // length bytes are written but the clock moves by clockBytes; Video-CD writes fewer bytes than
    // the sector it times.
    EmitBytes(pack_.data(), length);
    byteClock_ += clockBytes;
    ++packsWritten_;
}

// Audio and video bounds count every stream, with AC-3 counted as audio. Each stream id is listed
// only once, so 0xBD carries the buffer bound of the first AC-3 stream. E.g. video plus two AC-3
// streams lists 2 entries: header length 12, 18 bytes returned.
int32_t TMultiplexEngine_MPEG::SystemHeader(uint8_t* p, const std::vector<TMPEGPacketizerStream*>& streams) {
    std::vector<TMPEGPacketizerStream*> listed;
    int32_t audio = 0, video = 0;
    for (TMPEGPacketizerStream* s : streams) {
        if (IsVideoId(s->StreamId()))
            ++video;
        else
            ++audio;
        const bool dup = std::any_of(listed.begin(), listed.end(), [&](const TMPEGPacketizerStream* o) {
            return o->StreamId() == s->StreamId();
        });
        if (!dup) listed.push_back(s);
    }
    const int32_t length = 6 + 3 * static_cast<int32_t>(listed.size());
    const uint32_t rate = static_cast<uint32_t>(averageUnits_);
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = 0xBB;
    p[4] = static_cast<uint8_t>(length >> 8);
    p[5] = static_cast<uint8_t>(length);
    // Rate bound is averageUnits_ split 7/8/7 bits with marker bits, the same layout PatchMuxRate
    // rewrites at offsets 2–4 after the length.
    p[6] = static_cast<uint8_t>(0x80 | ((rate >> 15) & 0x7F));
    p[7] = static_cast<uint8_t>(rate >> 7);
    p[8] = static_cast<uint8_t>((rate << 1) | 1);
    // Audio bound is capped at its 6 bits and video bound at its 5 bits.
    p[9] = static_cast<uint8_t>((std::min(audio, 63) << 2) | (FixedFlag() ? 2 : 0) | (CSPSFlag() ? 1 : 0));
    p[10] = static_cast<uint8_t>(0xE0 | std::min(video, 31));
    p[11] = SystemHeaderReserved();
    int32_t at = 12;
    for (TMPEGPacketizerStream* s : listed) {
        p[at] = s->StreamId();
        p[at + 1] =
            static_cast<uint8_t>(0xC0 | (s->STDBufferScale << 5) | ((s->STDBufferSizeBound >> 8) & 0x1F));
        p[at + 2] = static_cast<uint8_t>(s->STDBufferSizeBound);
        at += 3;
    }
    return at;
}

void TMultiplexEngine_MPEG::WriteStartPacks() {
    uint8_t* p = pack_.data();
    // The start pack holds the pack header, a system header over the id-sorted streams, and
    // padding up to packSize_.
    int32_t len = PackHeader(p, SCR(), averageUnits_);
    len += SystemHeader(p + len, sorted_);
    len += PaddingPacket(p + len, packSize_ - len);
    EmitPack(len, packSize_);
}

void TMultiplexEngine_MPEG::WritePaddingPack() {
    uint8_t* p = pack_.data();
    int32_t len = PackHeader(p, SCR(), averageUnits_);
    len += PaddingPacket(p + len, packSize_ - len);
    EmitPack(len, packSize_);
}

void TMultiplexEngine_MPEG::WriteEnd() {
    static const uint8_t kEnd[4] = {0, 0, 1, 0xB9};
    EmitBytes(kEnd, 4);
}

void TMultiplexEngine_MPEG::Complete() {
    // No end code is added to an empty output, and then the mux rate is not patched either.
    if (bytesWritten_ > 0) WriteEnd();
    if (unknownAverage_ && bytesWritten_ > 0) {
        long double sum = 0;
        for (TMPEGPacketizerStream* s : streams_) {
            const long double duration = s->Duration();
            // The measured average is each stream's bits per second, summed and converted to
            // 50-byte units (at least 1). Streams with no duration are left out.
            if (duration > 0) sum += s->TotalBytes() * 8.0L / duration;
        }
        SetRates(std::max<int64_t>(1, static_cast<int64_t>(sum / 8 / 50)), peakUnits_);
        PatchMuxRate();
    }
    if (underflows_ > 0) {
        const int32_t count = static_cast<int32_t>(underflows_);
        owner_.EngineWarning(Format(
            "%d packets had buffer underflows.\r\nProblems may occur when playing this MPEG file.", count));
        owner_.EngineLog(Format("Multiplex buffer underflow!! packet: %d", count));
    }
}

void TMultiplexEngine_MPEG::PatchMuxRate() {
    // The end position is remembered so output_ can return there after the rewrite; the inner
    // scope ends the cache filter before that seek.
    const int64_t end = output_.GetPosition();
    {
        TLargeCasheFilterStream c(output_);
        c.Seek(soFromBeginning, 0);
        const uint32_t rate = static_cast<uint32_t>(averageUnits_);
        uint8_t b[16];
        int64_t pos = 0;
        int64_t packs = 0;
        uint32_t window = 0xFFFFFFFF;
        auto readAt = [&](int64_t at, int32_t n) {
            c.Seek(soFromBeginning, at);
            return c.Read(b, n) == n;
        };
        c.Seek(soFromBeginning, 0);
        uint8_t byte = 0;
        // Scans byte by byte with a 32-bit window for 00 00 01 xx. The window is reset after each
        // match so start-code bytes never join the next match.
        while (pos < end) {
            if (c.Read(&byte, 1) != 1) break;
            ++pos;
            window = (window << 8) | byte;
            if ((window & 0xFFFFFF00) != 0x00000100) continue;
            const uint8_t code = byte;
            window = 0xFFFFFFFF;
            if (code == 0xBA) {
                if (!readAt(pos, 12)) break;
                // In an MPEG-2 pack header the rate sits in bytes 6–8 with two trailing marker
                // bits, and byte 9 is set to 0xF8. In an MPEG-1 pack header it sits in bytes 5–7
                // after the SCR. E.g. rate 3528 gives 0x80 0x1B 0x91 in MPEG-1.
                const bool mpeg2 = (b[0] & 0xC0) == 0x40;
                if (mpeg2) {
                    b[6] = static_cast<uint8_t>(rate >> 14);
                    b[7] = static_cast<uint8_t>(rate >> 6);
                    b[8] = static_cast<uint8_t>((rate << 2) | 3);
                    b[9] = 0xF8;
                    c.Seek(soFromBeginning, pos + 6);
                    c.WriteBuffer(b + 6, 4);
                    pos += 10;
                } else {
                    b[5] = static_cast<uint8_t>(0x80 | ((rate >> 15) & 0x7F));
                    b[6] = static_cast<uint8_t>(rate >> 7);
                    b[7] = static_cast<uint8_t>((rate << 1) | 1);
                    c.Seek(soFromBeginning, pos + 5);
                    c.WriteBuffer(b + 5, 3);
                    pos += 8;
                }
                if (++packs % 50 == 0) owner_.EngineProgress();
            } else if (code == 0xB9) {
                // A closing pack of one stream may precede packs of the others.
                continue;
            } else if (code < 0xBB) {
                // Any other code below 0xBB cannot begin a pack or packet here, so the output is
                // refused.
                throw EMPEGSystemEncoderError("Invalid MPEG system stream");
            } else {
                if (!readAt(pos, 2)) break;
                const int32_t length = static_cast<int32_t>(ReadBE16(b));
                if (code == 0xBB) {
                    b[2] = static_cast<uint8_t>(0x80 | ((rate >> 15) & 0x7F));
                    b[3] = static_cast<uint8_t>(rate >> 7);
                    b[4] = static_cast<uint8_t>((rate << 1) | 1);
                    c.Seek(soFromBeginning, pos + 2);
                    c.WriteBuffer(b + 2, 3);
                }
                // Packets and system headers are skipped whole using their 16-bit length, so
                // payload bytes are never scanned for start codes.
                pos += 2 + length;
            }
            c.Seek(soFromBeginning, pos);
        }
        c.Flush();
    }
    output_.Seek(soFromBeginning, end);
}

// ---- MPEG-1 ----

namespace {

void PutTimeStamp(uint8_t* p, uint8_t prefix, int64_t ts) {
    // The 33-bit value is masked first, so a negative time wraps. It is written as a 4-bit prefix,
    // bits 32–30, then 29–15 and 14–0, each group followed by a marker bit.
    const uint64_t t = static_cast<uint64_t>(ts) & ((uint64_t{1} << 33) - 1);
    p[0] = static_cast<uint8_t>((prefix << 4) | ((t >> 29) & 0x0E) | 1);
    p[1] = static_cast<uint8_t>(t >> 22);
    p[2] = static_cast<uint8_t>(((t >> 14) & 0xFE) | 1);
    p[3] = static_cast<uint8_t>(t >> 7);
    p[4] = static_cast<uint8_t>(((t << 1) & 0xFE) | 1);
}

} // namespace

TMultiplexEngine_MPEG1::TMultiplexEngine_MPEG1(TMultiplexEngineOwner& owner, TLargeStream& output,
                                               TMPEGSystemEncoder_StreamType type, bool twoPass,
                                               int32_t packSize)
    : TMultiplexEngine_MPEG(owner, output, type, twoPass, packSize, 9) {}

bool TMultiplexEngine_MPEG1::AcceptsKind(int32_t kind) const {
    return kind == MPEGStreamKind_Video || kind == MPEGStreamKind_Audio;
}

int32_t TMultiplexEngine_MPEG1::HeaderLength(TMPEGPacketizerStream& s) const {
    // 18 bytes leave room for both timestamps; 13 for one. PayloadSize removes these and the
    // 12-byte pack header, e.g. 2018 or 2023 bytes for a 2048-byte pack.
    return s.StreamKind() == 2 ? 18 : 13;
}

int32_t TMultiplexEngine_MPEG1::PayloadSize(TMPEGPacketizerStream& s) {
    return packSize_ - 12 - HeaderLength(s);
}

int32_t TMultiplexEngine_MPEG1::PackHeader(uint8_t* p, int64_t scr, int32_t muxRate) {
    const uint32_t rate = static_cast<uint32_t>(muxRate);
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = 0xBA;
    PutTimeStamp(p + 4, 0x2, scr);
    p[9] = static_cast<uint8_t>(0x80 | ((rate >> 15) & 0x7F));
    p[10] = static_cast<uint8_t>(rate >> 7);
    p[11] = static_cast<uint8_t>((rate << 1) | 1);
    return 12;
}

// Writes exactly total bytes: length total−6, one 0x0F byte, then 0xFF; total must be at least 7.
int32_t TMultiplexEngine_MPEG1::PaddingPacket(uint8_t* p, int32_t total) {
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = 0xBE;
    p[4] = static_cast<uint8_t>((total - 6) >> 8);
    p[5] = static_cast<uint8_t>(total - 6);
    p[6] = 0x0F;
    std::memset(p + 7, 0xFF, static_cast<size_t>(total - 7));
    return total;
}

int32_t TMultiplexEngine_MPEG1::PacketHeader(uint8_t* p, TMPEGPacketizerStream& s, int32_t packetBytes,
                                             const TMPEGAccessUnit* stamp, int32_t extraStuffing) {
    const int32_t header = HeaderLength(s);
    const bool both = stamp && stamp->TimeStampKind == 2;
    const int32_t tsBytes = stamp ? (both ? 10 : 5) : 1;
    const int32_t stdBytes = WithSTD(s) ? 2 : 0;
    // Header bytes not used by STD fields (2) or timestamps (10, 5, or the single 0x0F byte)
    // become 0xFF stuffing, plus extraStuffing. E.g. 18 − 6 − 2 − 5 leaves 5 stuffing bytes for a
    // PTS-only stamp.
    const int32_t stuffing = header - 6 - stdBytes - tsBytes + extraStuffing;
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = s.StreamId();
    p[4] = static_cast<uint8_t>((packetBytes - 6) >> 8);
    p[5] = static_cast<uint8_t>(packetBytes - 6);
    int32_t at = 6;
    std::memset(p + at, 0xFF, static_cast<size_t>(stuffing));
    at += stuffing;
    if (stdBytes) {
        p[at] = static_cast<uint8_t>(0x40 | (s.STDBufferScale << 5) | ((s.STDBufferSizeBound >> 8) & 0x1F));
        p[at + 1] = static_cast<uint8_t>(s.STDBufferSizeBound);
        at += 2;
    }
    if (!stamp) {
        p[at++] = 0x0F;
    } else if (both) {
        PutTimeStamp(p + at, 0x3, stamp->PTS + s.TimeOffset);
        PutTimeStamp(p + at + 5, 0x1, stamp->DTS + s.TimeOffset);
        at += 10;
    } else {
        PutTimeStamp(p + at, 0x2, stamp->PTS + s.TimeOffset);
        at += 5;
    }
    return at;
}

void TMultiplexEngine_MPEG1::WritePacket(TMPEGPacketizerStream& s, int32_t n, const TMPEGAccessUnit* stamp) {
    uint8_t* p = pack_.data();
    int32_t len = PackHeader(p, SCR(), averageUnits_);
    const int32_t header = HeaderLength(s);
    const int32_t leftover = packSize_ - len - header - n;
    // Every pack comes out exactly packSize_ long. A leftover under 32 bytes is absorbed as extra
    // stuffing in the packet header, and a larger one becomes a trailing padding packet.
    const int32_t extra = leftover < 32 ? leftover : 0;
    len += PacketHeader(p + len, s, header + extra + n, stamp, extra);
    s.TakeBytes(p + len, n);
    s.BookSentBytes(n);
    len += n;
    if (leftover >= 32) len += PaddingPacket(p + len, leftover);
    EmitPack(len, packSize_);
}

// ---- Video-CD ----

TMultiplexEngine_MPEG1_VideoCD::TMultiplexEngine_MPEG1_VideoCD(TMultiplexEngineOwner& owner,
                                                               TLargeStream& output,
                                                               TMPEGSystemEncoder_StreamType type,
                                                               bool twoPass)
    : TMultiplexEngine_MPEG1(owner, output, type, twoPass, TSectorLayout::kSectorSize) {}

int32_t TMultiplexEngine_MPEG1_VideoCD::SectorBytes(const TMPEGPacketizerStream& s) const {
    // Each pack is kSectorSize long on the clock but only kWrittenSize bytes are written.
    // Non-kind-2 streams keep 20 bytes of it unused, and those bytes end up zero-filled.
    return s.StreamKind() == 2 ? TSectorLayout::kWrittenSize : TSectorLayout::kWrittenSize - 20;
}

int32_t TMultiplexEngine_MPEG1_VideoCD::HeaderLength(TMPEGPacketizerStream& s) const {
    if (s.StreamKind() != 2) return 13;
    // Kind-2 streams drop the 2 STD bytes after their first packet, which is why WithSTD matches
    // this rule.
    return s.FirstPacketWritten ? 16 : 18;
}

bool TMultiplexEngine_MPEG1_VideoCD::WithSTD(TMPEGPacketizerStream& s) const {
    return s.StreamKind() != 2 || !s.FirstPacketWritten;
}

int32_t TMultiplexEngine_MPEG1_VideoCD::PayloadSize(TMPEGPacketizerStream& s) {
    // Fixed payloads drive rates and buffer counts; NextPayload gives what the current header
    // actually leaves.
    return s.StreamKind() == 2 ? 2296 : 2279;
}

int32_t TMultiplexEngine_MPEG1_VideoCD::NextPayload(TMPEGPacketizerStream& s) {
    return SectorBytes(s) - 12 - HeaderLength(s);
}

void TMultiplexEngine_MPEG1_VideoCD::ComputeRates() {
    for (TMPEGPacketizerStream* s : streams_) {
        s->PayloadPerPacket = PayloadSize(*s);
        // Fixed buffers of 47104 bytes (bound 46 in 1024-byte units) and 4096 bytes (bound 32 in
        // 128-byte units). A fixed rate of 3528 units (176400 B/s) means this layout never
        // switches to two-pass mode.
        s->BufferSize = s->StreamKind() == 2 ? 47104 : 4096;
        s->STDBufferScale = s->StreamKind() == 2 ? 1 : 0;
        s->STDBufferSizeBound = s->BufferSize / (s->STDBufferScale ? 1024 : 128);
    }
    vbrPadding_ = false;
    SetRates(3528, 3528);
}

void TMultiplexEngine_MPEG1_VideoCD_Illegal::ComputeRates() {
    TMultiplexEngine_MPEG::ComputeRates();
    // Two-pass mode leaves buffers for the later run; otherwise each buffer is raised to at least
    // the Video-CD size and its bound recomputed.
    if (twoPass_) return;
    for (TMPEGPacketizerStream* s : streams_) {
        const int32_t least = s->StreamKind() == 2 ? 47104 : 4096;
        if (s->BufferSize < least) s->BufferSize = least;
        s->STDBufferSizeBound = s->BufferSize / (s->STDBufferScale ? 1024 : 128);
    }
}

void TMultiplexEngine_MPEG1_VideoCD::WriteStreamPaddingPack(TMPEGPacketizerStream& s, bool systemHeader,
                                                            bool endCode) {
    uint8_t* p = pack_.data();
    int32_t len = PackHeader(p, SCR(), averageUnits_);
    if (systemHeader) len += SystemHeader(p + len, {&s});
    const int32_t bytes = SectorBytes(s);
    // Padding fills the stream's sector bytes, minus 4 when an end code follows. The rest up to
    // kWrittenSize is zeroed and the pack is timed as one full sector.
    len += PaddingPacket(p + len, bytes - len - (endCode ? 4 : 0));
    if (endCode) {
        const uint8_t end[4] = {0, 0, 1, 0xB9};
        std::memcpy(p + len, end, 4);
        len += 4;
        s.EndCodeWritten = true;
    }
    std::memset(p + len, 0, static_cast<size_t>(TSectorLayout::kWrittenSize - len));
    EmitPack(TSectorLayout::kWrittenSize, TSectorLayout::kSectorSize);
}

void TMultiplexEngine_MPEG1_VideoCD::WriteStartPacks() {
    // Each stream gets its own start sector, whose system header lists only that stream.
    for (TMPEGPacketizerStream* s : sorted_) WriteStreamPaddingPack(*s, true, false);
}

void TMultiplexEngine_MPEG1_VideoCD::WritePaddingPack() {
    uint8_t* p = pack_.data();
    int32_t len = PackHeader(p, SCR(), averageUnits_);
    len += PaddingPacket(p + len, TSectorLayout::kWrittenSize - len);
    EmitPack(len, TSectorLayout::kSectorSize);
}

void TMultiplexEngine_MPEG1_VideoCD::WritePacket(TMPEGPacketizerStream& s, int32_t n,
                                                 const TMPEGAccessUnit* stamp) {
    uint8_t* p = pack_.data();
    int32_t len = PackHeader(p, SCR(), averageUnits_);
    const int32_t header = HeaderLength(s);
    int32_t leftover = SectorBytes(s) - len - header - n;
    // An end code is added only when this packet takes an ended stream's last bytes and 4 bytes
    // are spare; otherwise WriteEnd adds a sector for it.
    const bool last = s.Ended() && s.StreamLength() - s.BytesTaken() == n;
    const bool endCode = last && leftover > 3;
    if (endCode) leftover -= 4;
    const int32_t extra = leftover < 32 ? leftover : 0;
    len += PacketHeader(p + len, s, header + extra + n, stamp, extra);
    s.TakeBytes(p + len, n);
    s.BookSentBytes(n);
    len += n;
    if (leftover >= 32) len += PaddingPacket(p + len, leftover);
    if (endCode) {
        const uint8_t end[4] = {0, 0, 1, 0xB9};
        std::memcpy(p + len, end, 4);
        len += 4;
        s.EndCodeWritten = true;
    }
    // Set after the packet so only the stream's first packet carries the 18-byte header with STD
    // fields.
    s.FirstPacketWritten = true;
    std::memset(p + len, 0, static_cast<size_t>(TSectorLayout::kWrittenSize - len));
    EmitPack(TSectorLayout::kWrittenSize, TSectorLayout::kSectorSize);
}

void TMultiplexEngine_MPEG1_VideoCD::WriteEnd() {
    // Streams whose last packet had no room for the end code get a padding sector carrying it, in
    // id-sorted order.
    for (TMPEGPacketizerStream* s : sorted_)
        if (!s->EndCodeWritten) WriteStreamPaddingPack(*s, false, true);
}

} // namespace larkeen
