// Elementary-stream packetizers: the link between one elementary stream (MPEG
// video, MPEG audio, AC-3) and the multiplex engine. A packetizer is a stream
// an encoder writes into, or it pulls its bytes from an existing stream. It
// keeps the bytes in a queue of 16 KiB blocks, finds the access units
// (pictures, audio frames) and stamps each with presentation and decoding
// times in 90 kHz units; the engine takes bytes from the head of the queue
// packet by packet and reads the access-unit list for the time stamps.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "MPEGEncoder/stream/LargeStream.h"
#include "MPEGEncoder/system/Headers.h"
#include "platform/Sync.h"

namespace larkeen {

class TMPEGPacketizerStream;

// What a packetizer needs from the multiplex engine that owns it. The engine
// implements this; a packetizer without one (tests, tools) runs on its own
// lock and never triggers a multiplex.
class TMPEGPacketizerHost {
public:
    virtual ~TMPEGPacketizerHost() = default;
    // Guards every packetizer operation and the engine's own state.
    virtual TCriticalSection& Lock() = 0;
    // Registration in the engine's stream lists: called at the end of
    // construction and at the start of destruction.
    virtual void PacketizerCreated(TMPEGPacketizerStream& stream) = 0;
    virtual void PacketizerDestroyed(TMPEGPacketizerStream& stream) = 0;
    // True while every stream goes to a temporary file first (two-pass mode).
    virtual bool TwoPassMode() = 0;
    // Folder of the "mplx_<n>.dat" spill files; empty for the system folder.
    virtual std::string TemporaryFolder() = 0;
    // Super Video CD output: video packetizers add scan-information fields.
    virtual bool InsertsScanInformation() = 0;
    // An encoder has written into the stream: the engine multiplexes when
    // every stream has data ready.
    virtual void PacketizerWritten(TMPEGPacketizerStream& stream) = 0;
    // Every 10 pictures of a video prescan.
    virtual void PrescanProgress(TMPEGPacketizerStream& stream) = 0;
};

// One picture or audio frame.
struct TMPEGAccessUnit {
    int64_t Offset = 0; // stream position of its first byte
    int64_t Size = 0;   // bytes; final once Complete
    int64_t Sent = 0;   // bytes already taken by the engine
    int64_t PTS = -1;   // 90 kHz; -1 while unknown
    int64_t DTS = -1;
    uint8_t TimeStampKind = 1; // 0 none, 1 PTS only, 2 PTS and DTS
    bool Last = false;         // the stream's final unit
    bool Complete = false;
    bool PTSAssigned = false;
    bool Started = false;          // some bytes already taken
    uint8_t PictureCodingType = 0; // video: 1 I, 2 P, 3 B, 4 D
    int64_t ScanInfoOffset = -1;   // Super Video CD scan field, from Offset; -1 none
    int64_t Serial = 0;            // running number within the stream
};

// Bytes in the decoder buffer until their decoding time.
struct TMPEGBufferRecord {
    int64_t Bytes = 0;
    int64_t DTS = 0;
};

class TMPEGPacketizerStream : public TLargeStream {
public:
    static constexpr int32_t kBlockSize = 16384;
    // Bytes of the next block a parser sees behind the current one.
    static constexpr int32_t kPeekSize = 32;
    // A stream that queues this much without completing an access unit is
    // not the kind it claims to be.
    static constexpr int64_t kMaxPendingBytes = int64_t{64} << 20;
    // A source is read this much at a time: one system call per 16 KiB block
    // costs more than copying the block out of a larger buffer.
    static constexpr int32_t kReadAheadSize = 256 * 1024;

    ~TMPEGPacketizerStream() override;
    TMPEGPacketizerStream(const TMPEGPacketizerStream&) = delete;
    TMPEGPacketizerStream& operator=(const TMPEGPacketizerStream&) = delete;

    // ---- as a stream (the encoder's side) ----
    // Reading gives nothing; seeking stays put and reports the bytes received.
    int32_t Read(void* buffer, int32_t count) override { return 0; }
    // Queues the bytes (or spills them); parses every block that has its
    // successor; then lets the engine multiplex. Refused (0) once ended.
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(uint16_t origin, int64_t offset) override;

    // ---- kind ----
    virtual std::bitset<256> StreamIdSet() const = 0;
    virtual std::bitset<256> SubstreamIdSet() const { return {}; }
    // 2 for video, 1 for audio and AC-3: selects the packet header length.
    virtual int32_t StreamKind() const = 0;
    virtual TMPEGStreamKind Kind() const = 0;
    // Back to the created state; rates, ids and the engine's fields stay.
    virtual void Reset();
    // Reads the whole source (from where the stream starts in it; the
    // source's position is restored) for the rates the stream does not
    // declare.
    virtual void Prescan() = 0;
    virtual int32_t PrivateHeaderLength() const { return 0; }
    // Fills PrivateHeaderLength() bytes for a packet whose payload is the
    // next payloadLength bytes of the queue; call before TakeBytes.
    virtual void FillPrivateHeader(uint8_t* header, int32_t payloadLength) {}

    // ---- engine side ----
    uint8_t StreamId() const { return streamId_; }
    uint8_t SubstreamId() const { return substreamId_; }
    TMPEGPacketizerHost* Host() const { return host_; }
    TLargeStream* Source() const { return source_; }

    // The first queued block is parsed and the first access unit is complete
    // (with its PTS); unless that block is the last, the second block is
    // parsed and the second unit complete too. Once ended: bytes remain. A
    // packetizer with a source reads from it until this holds or it ends.
    bool DataReady();
    // Bytes of the first queued block plus the whole second block.
    int32_t AvailableBytes();
    // Copies count bytes from the head of the queue; fewer available raises
    // EMPEGSystemEncoderError "Error reading from stream".
    void TakeBytes(void* buffer, int32_t count);
    // Books count taken bytes against the access units in order (marking
    // them started) and adds them to the buffer occupancy under each unit's
    // DTS, merged with the previous record when the DTS is equal.
    void BookSentBytes(int64_t count);
    // Drops fully sent complete units from the head of the list.
    void RemoveSentUnits();
    // Drops occupancy records whose DTS + TimeOffset <= scr.
    void ReleaseDecoded(int64_t scr);
    int64_t BufferOccupancy() const;

    // No more input from an encoder: queue the partial block, parse all, give
    // leftover bytes to the last unit, complete every unit. A packetizer with
    // a source ends by itself when the source is exhausted (in spill mode this
    // copies the rest of the source to the spill file instead).
    void EndOfStream();
    // Two-pass mode: from now on the bytes (including any already queued) go
    // to a temporary file; nothing is parsed.
    void StartSpill();
    // Ends spilling: the spill file becomes the source, rates it does not
    // declare are prescanned, and reading starts from its first block.
    void OpenForReading();

    bool Spilling() const { return spilling_; }
    bool Ended() const { return ended_; }
    // Ended, every byte taken and every unit removed.
    bool Drained();
    std::deque<TMPEGAccessUnit>& AccessUnits() { return units_; }
    std::deque<TMPEGBufferRecord>& BufferRecords() { return occupancy_; }
    int64_t TotalBytes() const { return totalBytes_; }     // bytes received
    int64_t StreamLength() const { return streamLength_; } // bytes the engine will take
    int64_t BytesTaken() const { return taken_; }
    const std::string& SpillFileName() const { return spillName_; }

    int64_t AverageRate() const { return averageRate_; } // bit/s, 0 unknown
    int64_t PeakRate() const { return peakRate_; }
    int64_t DecoderBufferSize() const { return decoderBufferSize_; } // bytes
    bool VBR() const { return vbr_; }
    // Seconds of the stream parsed so far (the clock of the next unit).
    long double Duration() const;

    // Engine's fields for this stream.
    int32_t Index = 0;
    int64_t TimeOffset = 0;
    int32_t PayloadPerPacket = 0;
    int32_t BufferSize = 0;
    uint8_t STDBufferScale = 0;
    int32_t STDBufferSizeBound = 0;
    bool FirstPacketWritten = false;
    bool EndCodeWritten = false;

protected:
    // The concrete class calls Attach at the end of its constructor.
    TMPEGPacketizerStream(TMPEGPacketizerHost* host, TLargeStream* source, uint8_t substreamId,
                          uint8_t streamId);
    void Attach();

    // One block as a parser sees it: Length data bytes followed by the next
    // block's first kPeekSize bytes (zeros where there are none) and more
    // zero padding, so a header read up to 48 bytes past any start is safe.
    struct TParseBlock {
        std::vector<uint8_t>* Data;
        int32_t Length;
        int32_t Head;   // bytes of the block already taken: no insertions before
        int64_t Offset; // stream position of its first byte
        bool Last;
        uint8_t* Bytes() { return Data->data(); }
    };
    static constexpr int32_t kParsePadding = 64;
    virtual void ParseBlock(TParseBlock& block) = 0;
    virtual void ResetParser() = 0;
    // End of stream: resolve whatever is pending.
    virtual void FinishParsing() {}
    // "Invalid ... stream" of the kind.
    [[noreturn]] virtual void RaiseInvalid() const = 0;

    // Inserts bytes before position at of the block.
    void InsertBytes(TParseBlock& block, int32_t at, const uint8_t* bytes, int32_t count);

    // Access units. A unit runs from the position of the previous close to
    // its own close; bytes between carry over to the next unit.
    TMPEGAccessUnit& NewUnit();
    // Completes the open unit (if any) at stream position pos.
    void CloseUnit(int64_t pos);
    TMPEGAccessUnit* OpenUnit();
    TMPEGAccessUnit* UnitBySerial(int64_t serial);
    int64_t LastClose() const { return lastClose_; }

    TCriticalSection& Lock() { return host_ ? host_->Lock() : ownLock_; }
    void SetRates(int64_t average, int64_t peak) {
        averageRate_ = average;
        peakRate_ = peak;
    }

    TMPEGPacketizerHost* host_;
    TLargeStream* source_;
    int64_t sourceStart_ = 0; // where the stream starts in the source
    // Rates and buffer size; ratesFinal_ once a prescan has settled them.
    int64_t averageRate_ = 0;
    int64_t peakRate_ = 0;
    int64_t decoderBufferSize_ = 0;
    bool vbr_ = false;
    bool ratesFinal_ = false;
    // Clock of the next unit in kMPEGClockUnitsPerSecond units.
    int64_t clock_ = 0;
    // Parse position carried into the next block (stream position).
    int64_t skipUntil_ = 0;

private:
    struct TBlock {
        std::vector<uint8_t> Data;
        int32_t Length = 0;
        int32_t Head = 0;
        bool Parsed = false;
        bool Last = false;
    };

    void CheckFailed() const;
    std::unique_ptr<TBlock> AllocBlock();
    void FreeBlock(std::unique_ptr<TBlock> block);
    void Append(const uint8_t* data, int32_t count);
    void QueueFill(bool last);
    void ParsePending();
    void EndInput();
    bool ReadyNow();
    bool ReadSourceChunk();
    // Up to count bytes of the source through the read-ahead buffer; 0 at
    // its end.
    int32_t ReadSource(uint8_t* buffer, int32_t count);
    void PullSource();
    void SpillBytes(const uint8_t* data, int32_t count);

    TCriticalSection ownLock_;
    uint8_t substreamId_;
    uint8_t streamId_;
    bool attached_ = false;
    std::string failure_; // message of a parse error; every later call repeats it

    std::deque<std::unique_ptr<TBlock>> queue_;
    std::unique_ptr<TBlock> fill_;
    std::vector<std::unique_ptr<TBlock>> freeBlocks_;
    std::deque<TMPEGAccessUnit> units_;
    std::deque<TMPEGBufferRecord> occupancy_;
    int64_t nextSerial_ = 0;
    int64_t lastClose_ = 0;
    int64_t parseOffset_ = 0;
    int64_t totalBytes_ = 0;
    int64_t streamLength_ = 0;
    int64_t taken_ = 0;
    bool ended_ = false;
    bool sourceExhausted_ = false;
    // Source bytes read ahead and not yet queued (or spilled).
    std::unique_ptr<uint8_t[]> readAhead_;
    int32_t readAheadHead_ = 0;
    int32_t readAheadLength_ = 0;

    std::unique_ptr<TLargeStream> spill_;
    std::string spillName_;
    bool spilling_ = false;
};

// The packetizer for a stream kind (MPEGStreamKind_*). source may be null (an
// encoder writes in); it is not owned and must outlive the packetizer.
std::unique_ptr<TMPEGPacketizerStream> CreateMPEGPacketizer(int32_t kind, TMPEGPacketizerHost* host,
                                                            TLargeStream* source, uint8_t substreamId,
                                                            uint8_t streamId);

} // namespace larkeen
