// Reading MPEG files back: one elementary stream of a system or program
// stream as a plain readable stream, and a walk over every packet.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MPEGEncoder/stream/LargeStream.h"
#include "MPEGEncoder/system/PacketParser.h"
#include "MPEGEncoder/system/Probe.h"

namespace larkeen {

// The stream id (and substream id) of a kind's stream number: video 0..15 →
// 0xE0 + index, audio 0..31 → 0xC0 + index, AC-3 0..9 → 0xBD with substream
// 0x80 + index; anything else raises "Invalid MPEG system stream".
void MPEGStreamIds(int32_t kind, int32_t index, uint8_t& streamId, uint8_t& substreamId);

// One elementary stream of an MPEG file. An elementary-stream file of the
// wanted kind passes through unchanged; a multiplexed file gives the payload
// of the wanted stream's packets. Video-CD track images, RMP3 files and
// leading zero padding are unwrapped first.
class TMPEGDemultiplexorStream : public TLargeRandomStream {
public:
    // The stream is borrowed and must outlive this one. Input is always read
    // through a 256 KiB buffer; the cache flag is kept for callers that ask.
    TMPEGDemultiplexorStream(TLargeStream& stream, bool cache, uint8_t substreamId, uint8_t streamId);
    TMPEGDemultiplexorStream(TLargeStream& stream, int32_t kind, int32_t index);
    // The file is opened for reading and owned.
    TMPEGDemultiplexorStream(const std::string& fileName, bool cache, uint8_t substreamId, uint8_t streamId);
    TMPEGDemultiplexorStream(const std::string& fileName, int32_t kind, int32_t index);
    ~TMPEGDemultiplexorStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    // Read-only: writing gives 0.
    int32_t Write(const void* buffer, int32_t count) override { return 0; }
    // From the beginning or the current position; backward seeks read again
    // from the start. Other origins raise "Error seeking in stream" (an
    // elementary-stream file also seeks from its end).
    int64_t Seek(uint16_t origin, int64_t offset) override;
    // The payload size; a multiplexed file is read through once to learn it.
    int64_t GetSize() override;

    // Continues parsing at an absolute position of the (unwrapped) input,
    // which must be the start of a pack or packet.
    void Reposition(int64_t inputPosition);
    // The input position of the next payload byte (within the current packet).
    int64_t InputPosition() const;

    int32_t Kind() const { return kind_; }
    bool Raw() const { return raw_; }
    uint8_t StreamId() const { return streamId_; }
    uint8_t SubstreamId() const { return substreamId_; }
    const TMPEGStreamFormat& Format() const { return format_; }

private:
    void Open(TLargeStream& stream);
    void Restart();
    bool NextPacket();
    [[noreturn]] void NoStream() const;

    std::unique_ptr<TLargeStream> file_;
    std::vector<std::unique_ptr<TLargeStream>> owned_;
    TLargeStream* input_ = nullptr;
    std::unique_ptr<TMPEGSystemParser> parser_;
    uint8_t streamId_;
    uint8_t substreamId_;
    int32_t kind_ = -1;
    bool raw_ = false;
    int64_t position_ = 0;
    bool end_ = false;
    int32_t presence_ = 0;       // 0 unknown, 1 absent from a system header, 2 covered by a wildcard, 3 found
    bool partialHeader_ = false; // a system header listing one other stream only
    int64_t skipped_ = 0;
    int64_t knownSize_ = -1;
    TMPEGStreamFormat format_;
};

// Every packet of an MPEG file, in file order.
class TMPEGDemultiplexor {
public:
    static constexpr int32_t kRawChunk = 4096;

    explicit TMPEGDemultiplexor(TLargeStream& stream);
    explicit TMPEGDemultiplexor(const std::string& fileName);
    ~TMPEGDemultiplexor();

    // False at the end. An elementary-stream file comes in 4096-byte chunks
    // of its kind.
    bool NextPacket();

    // The current packet: kind (-1 for other streams), number within the
    // kind, ids, and the payload (AC-3 without its substream and private
    // header bytes).
    int32_t Kind() const { return kind_; }
    int32_t Index() const { return index_; }
    uint8_t StreamId() const { return streamId_; }
    uint8_t SubstreamId() const { return substreamId_; }
    const uint8_t* Payload() const { return payload_.data(); }
    int32_t PayloadLength() const { return payloadLength_; }
    bool Raw() const { return raw_; }
    // An elementary-stream file: the bytes after the current chunk, -1 when
    // the input cannot tell.
    int64_t RawBytesLeft();
    int32_t PackLayer() const { return parser_ ? parser_->PackLayer() : 0; }

private:
    void Open(TLargeStream& stream);

    std::unique_ptr<TLargeStream> file_;
    std::vector<std::unique_ptr<TLargeStream>> owned_;
    TLargeStream* input_ = nullptr;
    std::unique_ptr<TMPEGSystemParser> parser_;
    bool raw_ = false;
    int32_t kind_ = -1;
    int32_t index_ = 0;
    uint8_t streamId_ = 0;
    uint8_t substreamId_ = 0;
    std::vector<uint8_t> payload_;
    int32_t payloadLength_ = 0;
};

} // namespace larkeen
