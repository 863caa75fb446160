// The MPEG multiplexers: scheduling packets by decoder-buffer deadlines, the
// system clock, mux rates and STD buffers (TMultiplexEngine_MPEG), and the
// pack and packet layouts of ISO/IEC 11172-1 system streams, Video-CD,
// ISO/IEC 13818-1 program streams and Super Video CD.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MPEGEncoder/system/Engine.h"

namespace larkeen {

class TMultiplexEngine_MPEG : public TMultiplexEngine_MultiplexorBase {
public:
    static constexpr int32_t kMaxPackSize = 2352;

    TMultiplexEngine_MPEG(TMultiplexEngineOwner& owner, TLargeStream& output,
                          TMPEGSystemEncoder_StreamType type, bool twoPass, int32_t packSize,
                          int32_t scrByteOffset);

    int32_t AverageMuxRate() const { return averageUnits_; } // 50-byte units
    int32_t PeakMuxRate() const { return peakUnits_; }
    int64_t Underflows() const { return underflows_; }
    bool VBRPadding() const { return vbrPadding_; }

protected:
    void MultiplexStep() override;
    void Complete() override;

    // Payloads, mux rates, STD buffers, padding mode; may enter two-pass mode.
    virtual void ComputeRates();
    // Payload bytes of a full packet of the stream.
    virtual int32_t PayloadSize(TMPEGPacketizerStream& s) = 0;
    virtual void WriteStartPacks();
    // One pack carrying n payload bytes of the stream, with the unit's time
    // stamps when stamp is not null.
    virtual void WritePacket(TMPEGPacketizerStream& s, int32_t n, const TMPEGAccessUnit* stamp) = 0;
    virtual void WritePaddingPack();
    virtual void WriteEnd();
    virtual void PatchMuxRate();

    // Layer specifics.
    virtual int32_t PackHeader(uint8_t* p, int64_t scr, int32_t muxRate) = 0;
    // Padding packet of total bytes (header included).
    virtual int32_t PaddingPacket(uint8_t* p, int32_t total) = 0;
    virtual uint8_t SystemHeaderReserved() const = 0;
    // The system header listing the given streams.
    int32_t SystemHeader(uint8_t* p, const std::vector<TMPEGPacketizerStream*>& streams);
    // System-header flags.
    virtual bool FixedFlag() const { return !vbrPadding_; }
    virtual bool CSPSFlag() const { return false; }
    // Always skip time instead of padding (ForceVBR, program stream, ...).
    virtual bool AlwaysSkipTime() const { return false; }
    // Payload of the next packet of the stream (the first packet may differ).
    virtual int32_t NextPayload(TMPEGPacketizerStream& s) { return s.PayloadPerPacket; }

    // Video STD buffer from the VBV size; audio 4096 bytes.
    void DefaultBuffers();
    // Rates from the streams' payloads and bit rates; 0 when unknown.
    int64_t RateSum(bool peak) const;
    void SetRates(int64_t averageUnits, int64_t peakUnits);
    int64_t SCR() const;
    int64_t ClockTicks(int64_t bytes) const;
    // Writes the pack buffer and advances the clocks by one pack.
    void EmitPack(int32_t length, int64_t clockBytes);
    void EmitBytes(const uint8_t* data, int32_t length);

    int32_t packSize_;
    int32_t scrByteOffset_;
    int64_t byteClock_ = 0;
    int32_t averageUnits_ = 0;
    int32_t peakUnits_ = 0;
    int64_t averageBps_ = 0;
    int64_t peakBps_ = 0;
    bool vbrPadding_ = false;
    bool unknownAverage_ = false;
    bool stepping_ = false;
    int64_t underflows_ = 0;
    int64_t steps_ = 0;
    std::array<uint8_t, kMaxPackSize> pack_{};
};

// ISO/IEC 11172-1 system stream in 2048-byte packs.
class TMultiplexEngine_MPEG1 : public TMultiplexEngine_MPEG {
public:
    TMultiplexEngine_MPEG1(TMultiplexEngineOwner& owner, TLargeStream& output,
                           TMPEGSystemEncoder_StreamType type, bool twoPass, int32_t packSize = 2048);
    bool AcceptsKind(int32_t kind) const override;

protected:
    int32_t PayloadSize(TMPEGPacketizerStream& s) override;
    void WritePacket(TMPEGPacketizerStream& s, int32_t n, const TMPEGAccessUnit* stamp) override;
    int32_t PackHeader(uint8_t* p, int64_t scr, int32_t muxRate) override;
    int32_t PaddingPacket(uint8_t* p, int32_t total) override;
    uint8_t SystemHeaderReserved() const override { return 0xFF; }
    // Fixed packet header length of the stream's next packet.
    virtual int32_t HeaderLength(TMPEGPacketizerStream& s) const;
    virtual bool WithSTD(TMPEGPacketizerStream& s) const { return true; }
    // Packet header of the fixed length plus extra stuffing; packetBytes
    // counts everything after the length field's end... the whole packet.
    int32_t PacketHeader(uint8_t* p, TMPEGPacketizerStream& s, int32_t packetBytes,
                         const TMPEGAccessUnit* stamp, int32_t extraStuffing);
};

class TMultiplexEngine_MPEG1_ForceVBR : public TMultiplexEngine_MPEG1 {
public:
    using TMultiplexEngine_MPEG1::TMultiplexEngine_MPEG1;

protected:
    bool AlwaysSkipTime() const override { return true; }
};

// Sector layout shared by Video-CD and Super Video CD: 2324 of every 2352
// bytes written, one start pack per stream, closing packs with end codes.
struct TSectorLayout {
    static constexpr int32_t kSectorSize = 2352;
    static constexpr int32_t kWrittenSize = 2324;
};

class TMultiplexEngine_MPEG1_VideoCD : public TMultiplexEngine_MPEG1 {
public:
    TMultiplexEngine_MPEG1_VideoCD(TMultiplexEngineOwner& owner, TLargeStream& output,
                                   TMPEGSystemEncoder_StreamType type, bool twoPass);

protected:
    void ComputeRates() override;
    int32_t PayloadSize(TMPEGPacketizerStream& s) override;
    int32_t NextPayload(TMPEGPacketizerStream& s) override;
    void WriteStartPacks() override;
    void WritePacket(TMPEGPacketizerStream& s, int32_t n, const TMPEGAccessUnit* stamp) override;
    void WritePaddingPack() override;
    void WriteEnd() override;
    bool FixedFlag() const override { return true; }
    bool CSPSFlag() const override { return true; }
    int32_t HeaderLength(TMPEGPacketizerStream& s) const override;
    bool WithSTD(TMPEGPacketizerStream& s) const override;
    // Bytes of pack content written for the stream's sectors (audio sectors
    // end with 20 zero bytes beyond these).
    int32_t SectorBytes(const TMPEGPacketizerStream& s) const;
    // A padding pack for the stream's sectors, with a one-stream system
    // header or an end code.
    void WriteStreamPaddingPack(TMPEGPacketizerStream& s, bool systemHeader, bool endCode);
};

class TMultiplexEngine_MPEG1_VideoCD_Illegal : public TMultiplexEngine_MPEG1_VideoCD {
public:
    using TMultiplexEngine_MPEG1_VideoCD::TMultiplexEngine_MPEG1_VideoCD;

protected:
    void ComputeRates() override;
    bool AlwaysSkipTime() const override { return true; }
};

// ISO/IEC 13818-1 program stream in 2048-byte packs.
class TMultiplexEngine_MPEG2_Program : public TMultiplexEngine_MPEG {
public:
    TMultiplexEngine_MPEG2_Program(TMultiplexEngineOwner& owner, TLargeStream& output,
                                   TMPEGSystemEncoder_StreamType type, bool twoPass, int32_t packSize = 2048);
    bool AcceptsKind(int32_t kind) const override;

protected:
    int32_t PayloadSize(TMPEGPacketizerStream& s) override;
    void WritePacket(TMPEGPacketizerStream& s, int32_t n, const TMPEGAccessUnit* stamp) override;
    int32_t PackHeader(uint8_t* p, int64_t scr, int32_t muxRate) override;
    int32_t PaddingPacket(uint8_t* p, int32_t total) override;
    uint8_t SystemHeaderReserved() const override { return 0x7F; }
    bool AlwaysSkipTime() const override { return true; }
    static int32_t HeaderLength(const TMPEGPacketizerStream& s) { return s.StreamKind() == 2 ? 22 : 17; }
    // Bytes of the pack written (2048, or 2324 in a sector).
    virtual int32_t WrittenPackBytes() const { return packSize_; }
    // Builds the pack of n payload bytes; endCode reserves 4 bytes for
    // 00 00 01 B9 after the padding. Returns the pack length.
    int32_t BuildPacket(TMPEGPacketizerStream& s, int32_t n, const TMPEGAccessUnit* stamp, bool endCode);
};

class TMultiplexEngine_MPEG2_SuperVideoCD : public TMultiplexEngine_MPEG2_Program {
public:
    TMultiplexEngine_MPEG2_SuperVideoCD(TMultiplexEngineOwner& owner, TLargeStream& output,
                                        TMPEGSystemEncoder_StreamType type, bool twoPass);
    ~TMultiplexEngine_MPEG2_SuperVideoCD() override;
    bool InsertsScanInformation() override { return true; }

protected:
    void ComputeRates() override;
    void WriteStartPacks() override;
    void WritePacket(TMPEGPacketizerStream& s, int32_t n, const TMPEGAccessUnit* stamp) override;
    void WritePaddingPack() override;
    void WriteEnd() override;
    void Complete() override;
    int32_t WrittenPackBytes() const override { return TSectorLayout::kWrittenSize; }
    void WriteStreamPaddingPack(TMPEGPacketizerStream& s, bool systemHeader, bool endCode);

private:
    struct TScanRecord {
        int64_t PTS;
        int64_t PacksBefore;
        int64_t PackPosition;
        int64_t FieldOffset;
    };
    void AddScanRecord(const TScanRecord& r);
    void WriteScanInformation();

    std::unique_ptr<TLargeStream> scanFile_;
    std::string scanName_;
    int64_t scanRecords_ = 0;
};

// One of the four sector distances of a scan-information field; FF FF FF for
// none.
void EncodeScanOffset(int64_t sectors, uint8_t out[3]);

} // namespace larkeen
