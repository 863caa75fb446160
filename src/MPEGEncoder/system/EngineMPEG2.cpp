// MPEG-2 program stream and Super Video CD packs, and the scan-information
// fields the Super Video CD engine fills in after multiplexing.
#include <algorithm>
#include <cstring>
#include <vector>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/TempFile.h"
#include "MPEGEncoder/system/Demux.h"
#include "MPEGEncoder/system/EngineMPEG.h"

namespace larkeen {

namespace {

// Packs a 33-bit time stamp into the 5-byte PES form: the 4-bit prefix and bits 32..30 go in byte
// 0, then bits 29..15 and 14..0 each span two bytes, and each group ends in a marker bit of 1.
// Bits above 33 are masked off, so the value wraps. For example, ts = 1 with prefix 2 gives 21 00
// 01 00 03.
void PutTimeStamp(uint8_t* p, uint8_t prefix, int64_t ts) {
    const uint64_t t = static_cast<uint64_t>(ts) & ((uint64_t{1} << 33) - 1);
    p[0] = static_cast<uint8_t>((prefix << 4) | ((t >> 29) & 0x0E) | 1);
    p[1] = static_cast<uint8_t>(t >> 22);
    p[2] = static_cast<uint8_t>(((t >> 14) & 0xFE) | 1);
    p[3] = static_cast<uint8_t>(t >> 7);
    p[4] = static_cast<uint8_t>(((t << 1) & 0xFE) | 1);
}

// Most significant byte first. GetBE64 reverses this, so negative values come back unchanged
// through the unsigned cast.
void PutBE64(uint8_t* p, int64_t v) {
    for (int k = 0; k < 8; ++k) p[k] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (56 - 8 * k));
}

int64_t GetBE64(const uint8_t* p) {
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 8) | p[k];
    return static_cast<int64_t>(v);
}

// Program end code, appended after the padding of the last pack a stream contributes.
constexpr uint8_t kEndCode[4] = {0, 0, 1, 0xB9};

} // namespace

// ---- program stream ----

TMultiplexEngine_MPEG2_Program::TMultiplexEngine_MPEG2_Program(TMultiplexEngineOwner& owner,
                                                               TLargeStream& output,
                                                               TMPEGSystemEncoder_StreamType type,
                                                               bool twoPass, int32_t packSize)
    : TMultiplexEngine_MPEG(owner, output, type, twoPass, packSize, 10) {}

// Only video, audio and AC3 kinds are multiplexed into a program stream; any other kind is
// refused.
bool TMultiplexEngine_MPEG2_Program::AcceptsKind(int32_t kind) const {
    return kind == MPEGStreamKind_Video || kind == MPEGStreamKind_Audio || kind == MPEGStreamKind_AC3;
}

// Full-packet payload is the written pack bytes minus the 14-byte pack header, the fixed PES
// header, and the private header plus its substream id byte. For example, kind-2 streams in a
// 2048-byte pack get 2048-14-22 = 2012 bytes, and in a 2324-byte sector 2288.
int32_t TMultiplexEngine_MPEG2_Program::PayloadSize(TMPEGPacketizerStream& s) {
    const int32_t priv = s.PrivateHeaderLength() > 0 ? 1 + s.PrivateHeaderLength() : 0;
    return WrittenPackBytes() - 14 - HeaderLength(s) - priv;
}

// Writes a 14-byte MPEG-2 pack header with no stuffing. The SCR is split 3/15/15 bits with marker
// bits and a zero extension, and the 22-bit mux rate spans bytes 10..12 followed by two marker
// bits.
int32_t TMultiplexEngine_MPEG2_Program::PackHeader(uint8_t* p, int64_t scr, int32_t muxRate) {
    const uint64_t t = static_cast<uint64_t>(scr) & ((uint64_t{1} << 33) - 1);
    const uint32_t rate = static_cast<uint32_t>(muxRate);
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = 0xBA;
    p[4] = static_cast<uint8_t>(0x44 | ((t >> 27) & 0x38) | ((t >> 28) & 0x03));
    p[5] = static_cast<uint8_t>(t >> 20);
    p[6] = static_cast<uint8_t>(((t >> 12) & 0xF8) | 0x04 | ((t >> 13) & 0x03));
    p[7] = static_cast<uint8_t>(t >> 5);
    p[8] = static_cast<uint8_t>(((t << 3) & 0xF8) | 0x04); // SCR extension 0
    p[9] = 0x01;
    p[10] = static_cast<uint8_t>(rate >> 14);
    p[11] = static_cast<uint8_t>(rate >> 6);
    p[12] = static_cast<uint8_t>((rate << 2) | 3);
    p[13] = 0xF8;
    return 14;
}

// The length field counts only the bytes after the 6-byte header, so total must be at least 6. For
// example, total 100 gives length 94 followed by 94 bytes of 0xFF.
int32_t TMultiplexEngine_MPEG2_Program::PaddingPacket(uint8_t* p, int32_t total) {
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = 0xBE;
    p[4] = static_cast<uint8_t>((total - 6) >> 8);
    p[5] = static_cast<uint8_t>(total - 6);
    std::memset(p + 6, 0xFF, static_cast<size_t>(total - 6));
    return total;
}

// Space left over after the payload is handled in one of two ways. Under 32 bytes, it is absorbed
// as stuffing inside the PES header (extra). From 32 bytes up, it becomes a separate padding
// packet, so the pack always fills WrittenPackBytes. For example, in an SVCD sector a kind-2
// stream with n = 2280 leaves 8 stuffing bytes, while n = 2000 leaves a 288-byte padding packet.
int32_t TMultiplexEngine_MPEG2_Program::BuildPacket(TMPEGPacketizerStream& s, int32_t n,
                                                    const TMPEGAccessUnit* stamp, bool endCode) {
    uint8_t* p = pack_.data();
    int32_t len = PackHeader(p, SCR(), averageUnits_);
    const int32_t header = HeaderLength(s);
    const int32_t priv = s.PrivateHeaderLength() > 0 ? 1 + s.PrivateHeaderLength() : 0;
    int32_t leftover = WrittenPackBytes() - len - header - priv - n;
    if (endCode) leftover -= 4;
    const int32_t extra = leftover < 32 ? leftover : 0;
    uint8_t* h = p + len;
    // TimeStampKind 2 carries both PTS and DTS; any other stamp writes only the PTS.
    const bool both = stamp && stamp->TimeStampKind == 2;
    const int32_t packetBytes = header + extra + priv + n;
    h[0] = 0;
    h[1] = 0;
    h[2] = 1;
    h[3] = s.StreamId();
    h[4] = static_cast<uint8_t>((packetBytes - 6) >> 8);
    h[5] = static_cast<uint8_t>(packetBytes - 6);
    // Sets the '10' marker bits with all other flags clear.
    h[6] = 0x80;
    // PTS/DTS flags 11, 10 or 00, plus the PES extension flag that announces the P-STD field.
    h[7] = static_cast<uint8_t>((stamp ? (both ? 0xC0 : 0x80) : 0x00) | 0x01);
    // Header data length counts everything after byte 9, including the extra stuffing.
    h[8] = static_cast<uint8_t>(header - 9 + extra);
    int32_t at = 9;
    if (both) {
        PutTimeStamp(h + at, 0x3, stamp->PTS + s.TimeOffset);
        PutTimeStamp(h + at + 5, 0x1, stamp->DTS + s.TimeOffset);
        at += 10;
    } else if (stamp) {
        PutTimeStamp(h + at, 0x2, stamp->PTS + s.TimeOffset);
        at += 5;
    }
    // A PES extension byte announcing the buffer field that follows.
    h[at++] = 0x10; // P-STD buffer field follows
    // Writes '01', the scale bit and the 13-bit buffer size bound.
    h[at++] = static_cast<uint8_t>(0x40 | (s.STDBufferScale << 5) | ((s.STDBufferSizeBound >> 8) & 0x1F));
    h[at++] = static_cast<uint8_t>(s.STDBufferSizeBound);
    // Unused time-stamp space is filled with 0xFF. The header therefore keeps its fixed length
    // whether or not a stamp is present, which keeps the PayloadSize arithmetic valid.
    std::memset(h + at, 0xFF, static_cast<size_t>(header + extra - at));
    at = header + extra;
    if (priv) {
        h[at] = s.SubstreamId();
        s.FillPrivateHeader(h + at + 1, n);
        at += priv;
    }
    // Copies n payload bytes from the stream and books them as sent.
    s.TakeBytes(h + at, n);
    s.BookSentBytes(n);
    len += at + n;
    if (leftover >= 32) len += PaddingPacket(p + len, leftover);
    if (endCode) {
        std::memcpy(p + len, kEndCode, 4);
        len += 4;
        s.EndCodeWritten = true;
    }
    s.FirstPacketWritten = true;
    return len;
}

// Every pack advances the clocks by packSize_ bytes, even when fewer bytes are written.
void TMultiplexEngine_MPEG2_Program::WritePacket(TMPEGPacketizerStream& s, int32_t n,
                                                 const TMPEGAccessUnit* stamp) {
    EmitPack(BuildPacket(s, n, stamp, false), packSize_);
}

// ---- Super Video CD ----

TMultiplexEngine_MPEG2_SuperVideoCD::TMultiplexEngine_MPEG2_SuperVideoCD(TMultiplexEngineOwner& owner,
                                                                         TLargeStream& output,
                                                                         TMPEGSystemEncoder_StreamType type,
                                                                         bool twoPass)
    : TMultiplexEngine_MPEG2_Program(owner, output, type, twoPass, TSectorLayout::kSectorSize) {}

// Destroying scanFile_ here releases the temporary scan-record file along with the engine.
TMultiplexEngine_MPEG2_SuperVideoCD::~TMultiplexEngine_MPEG2_SuperVideoCD() = default;

// Kind-2 streams get a 235520-byte buffer at scale 1, giving a bound of 230 in 1024-byte units.
// The other streams get 4096 bytes at scale 0, giving a bound of 32 in 128-byte units.
void TMultiplexEngine_MPEG2_SuperVideoCD::ComputeRates() {
    for (TMPEGPacketizerStream* s : streams_) {
        s->PayloadPerPacket = PayloadSize(*s);
        s->BufferSize = s->StreamKind() == 2 ? 235520 : 4096;
        s->STDBufferScale = s->StreamKind() == 2 ? 1 : 0;
        s->STDBufferSizeBound = s->BufferSize / (s->STDBufferScale ? 1024 : 128);
    }
    vbrPadding_ = true;
    const int64_t average = RateSum(false);
    // An unknown average rate can be patched in later only on a seekable output; otherwise the
    // engine switches to two-pass mode and stops here.
    if (average == 0 &&
        !(dynamic_cast<TLargeRandomStream*>(&output_) && output_.Seek(soFromCurrent, 0) >= 0)) {
        EnterTwoPassMode();
        return;
    }
    // When the average is unknown, pack headers written in the meantime carry mux rate 0.
    unknownAverage_ = average == 0;
    SetRates(std::max<int64_t>(average, 1), 7056);
    if (unknownAverage_) averageUnits_ = 0;
}

// The padding packet fills the 2324 written bytes, less 4 bytes reserved for an end code. The
// clock still advances by a full 2352-byte sector.
void TMultiplexEngine_MPEG2_SuperVideoCD::WriteStreamPaddingPack(TMPEGPacketizerStream& s, bool systemHeader,
                                                                 bool endCode) {
    uint8_t* p = pack_.data();
    int32_t len = PackHeader(p, SCR(), averageUnits_);
    if (systemHeader) len += SystemHeader(p + len, {&s});
    len += PaddingPacket(p + len, TSectorLayout::kWrittenSize - len - (endCode ? 4 : 0));
    if (endCode) {
        std::memcpy(p + len, kEndCode, 4);
        len += 4;
        s.EndCodeWritten = true;
    }
    EmitPack(len, TSectorLayout::kSectorSize);
}

// Writes one start pack per stream, in sorted_ order, each with a system header naming only that
// stream.
void TMultiplexEngine_MPEG2_SuperVideoCD::WriteStartPacks() {
    for (TMPEGPacketizerStream* s : sorted_) WriteStreamPaddingPack(*s, true, false);
}

// A pack of padding only, used when no stream has data due.
void TMultiplexEngine_MPEG2_SuperVideoCD::WritePaddingPack() {
    uint8_t* p = pack_.data();
    int32_t len = PackHeader(p, SCR(), averageUnits_);
    len += PaddingPacket(p + len, TSectorLayout::kWrittenSize - len);
    EmitPack(len, TSectorLayout::kSectorSize);
}

void TMultiplexEngine_MPEG2_SuperVideoCD::WritePacket(TMPEGPacketizerStream& s, int32_t n,
                                                      const TMPEGAccessUnit* stamp) {
    // Scan information of the first video stream's I pictures.
    const TMPEGPacketizerStream* video = nullptr;
    for (TMPEGPacketizerStream* v : sorted_)
        if (v->StreamKind() == 2) {
            video = v;
            break;
        }
    if (&s == video) {
        const int64_t first = s.BytesTaken();
        for (const TMPEGAccessUnit& u : s.AccessUnits()) {
            if (u.Offset >= first + n) break;
            if (u.Offset < first || u.PictureCodingType != 1 || u.ScanInfoOffset < 0) continue;
            AddScanRecord(
                {u.PTS + s.TimeOffset, packsWritten_, bytesWritten_, u.Offset + u.ScanInfoOffset - first});
        }
    }
    // Equals the leftover that BuildPacket computes. The end code goes into this pack only when at
    // least 4 bytes remain; otherwise WriteEnd adds a separate end pack.
    const int32_t room = WrittenPackBytes() - 14 - HeaderLength(s) -
                         (s.PrivateHeaderLength() > 0 ? 1 + s.PrivateHeaderLength() : 0) - n;
    // True when the stream has ended and these n bytes are all that remain of it.
    const bool last = s.Ended() && s.StreamLength() - s.BytesTaken() == n;
    EmitPack(BuildPacket(s, n, stamp, last && room > 3), TSectorLayout::kSectorSize);
}

// Streams whose last packet had no room for the end code get a padding pack that carries it.
void TMultiplexEngine_MPEG2_SuperVideoCD::WriteEnd() {
    for (TMPEGPacketizerStream* s : sorted_)
        if (!s->EndCodeWritten) WriteStreamPaddingPack(*s, false, true);
}

// Creates the temporary file on the first record and throws EFCreateError if no file name can be
// made. Each record is 32 bytes: four big-endian 64-bit fields.
void TMultiplexEngine_MPEG2_SuperVideoCD::AddScanRecord(const TScanRecord& r) {
    if (!scanFile_) {
        scanName_ = MakeTempFileName(TemporaryFolder(), "mplx", "dat");
        if (scanName_.empty()) throw EFCreateError("Cannot create file mplx.dat");
        scanFile_ = std::make_unique<TLargeTempFileStream>(scanName_);
    }
    uint8_t b[32];
    PutBE64(b, r.PTS);
    PutBE64(b + 8, r.PacksBefore);
    PutBE64(b + 16, r.PackPosition);
    PutBE64(b + 24, r.FieldOffset);
    scanFile_->WriteBuffer(b, 32);
    ++scanRecords_;
}

// Scan fields are filled in only when records exist and the output can seek. Otherwise the fields
// stay as they were written.
void TMultiplexEngine_MPEG2_SuperVideoCD::Complete() {
    TMultiplexEngine_MPEG2_Program::Complete();
    if (scanRecords_ > 0 && dynamic_cast<TLargeRandomStream*>(&output_) &&
        output_.Seek(soFromCurrent, 0) >= 0)
        WriteScanInformation();
}

// Minutes, seconds and sectors in binary-coded decimal, as CD time codes are
// written and as disc authoring tools check them.
void EncodeScanOffset(int64_t sectors, uint8_t out[3]) {
    // A negative distance means no neighbour. For example, 4600 sectors encode as 01 81 A5: minute
    // 1, second 1 and sector 25, with the top bit set on the last two bytes.
    if (sectors < 0) {
        out[0] = out[1] = out[2] = 0xFF;
        return;
    }
    auto bcd = [](int64_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); };
    out[0] = bcd(sectors / 4500 % 100);
    out[1] = static_cast<uint8_t>(bcd(sectors / 75 % 60) | 0x80);
    out[2] = static_cast<uint8_t>(bcd(sectors % 75) | 0x80);
}

// Reads the records back in write order.
void TMultiplexEngine_MPEG2_SuperVideoCD::WriteScanInformation() {
    std::vector<TScanRecord> records(static_cast<size_t>(scanRecords_));
    scanFile_->Seek(soFromBeginning, 0);
    for (TScanRecord& r : records) {
        uint8_t b[32];
        scanFile_->ReadBuffer(b, 32);
        r = {GetBE64(b), GetBE64(b + 8), GetBE64(b + 16), GetBE64(b + 24)};
    }
    // Defaults to 0xE0 when no kind-2 stream exists.
    uint8_t videoId = 0xE0;
    for (TMPEGPacketizerStream* v : sorted_)
        if (v->StreamKind() == 2) {
            videoId = v->StreamId();
            break;
        }
    // Saves the end position, which is restored after the fields are patched.
    const int64_t end = output_.GetPosition();
    {
        TMPEGDemultiplexorStream demux(output_, true, 0, videoId);
        const size_t count = records.size();
        for (size_t i = 0; i < count; ++i) {
            const TScanRecord& r = records[i];
            int64_t d[4] = {-1, -1, -1, -1};
            if (i > 0) d[0] = r.PacksBefore - records[i - 1].PacksBefore;
            if (i + 1 < count) d[1] = records[i + 1].PacksBefore - r.PacksBefore;
            for (size_t j = i; j-- > 0;)
                if (r.PTS - records[j].PTS >= 450000) {
                    d[2] = r.PacksBefore - records[j].PacksBefore;
                    break;
                }
            for (size_t j = i + 1; j < count; ++j)
                if (records[j].PTS - r.PTS >= 450000) {
                    d[3] = records[j].PacksBefore - r.PacksBefore;
                    break;
                }
            uint8_t field[12];
            for (int k = 0; k < 4; ++k) EncodeScanOffset(d[k], field + 3 * k);

            // Skips FieldOffset payload bytes from the start of the pack's payload to reach the
            // field.
            demux.Reposition(r.PackPosition);
            std::vector<uint8_t> skip(static_cast<size_t>(std::max<int64_t>(r.FieldOffset, 0)));
            if (!skip.empty() && demux.Read(skip.data(), static_cast<int32_t>(skip.size())) !=
                                     static_cast<int32_t>(skip.size()))
                continue;
            uint8_t tag[6];
            if (demux.Read(tag, 6) != 6) continue;
            // The field must follow the 00 00 01 B2 start code and the 10 0E tag. Any record that
            // does not match, or whose reads come up short, is skipped silently.
            if (ReadBE32(tag) != 0x000001B2 || ReadBE16(tag + 4) != 0x100E) continue;
            int64_t positions[12];
            bool ok = true;
            for (int k = 0; k < 12 && ok; ++k) {
                uint8_t b;
                ok = demux.Read(&b, 1) == 1;
                // Saves each byte's file position, because the 12 payload bytes may cross into the
                // next pack, where packet headers sit between them.
                positions[k] = demux.InputPosition() - 1;
            }
            if (!ok) continue;
            for (int k = 0; k < 12; ++k) {
                // Overwrites each of the 12 bytes in place at its saved position.
                output_.Seek(soFromBeginning, positions[k]);
                output_.WriteBuffer(field + k, 1);
            }
        }
    }
    // Restores the output position saved before the patching began.
    output_.Seek(soFromBeginning, end);
}

} // namespace larkeen
