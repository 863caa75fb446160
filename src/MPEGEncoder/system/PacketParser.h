// Walks the packs, system headers and packets of an MPEG-1 system stream or
// an MPEG-2 program stream. Every length is checked against the packet it
// belongs to; data that ends early ends the walk.
#pragma once

#include <cstdint>
#include <vector>

#include "MPEGEncoder/system/ByteReader.h"

namespace larkeen {

class TMPEGSystemParser {
public:
    enum TItem { Item_End, Item_Pack, Item_SystemHeader, Item_Packet };

    // Parses from the stream's position 0. The stream is borrowed.
    explicit TMPEGSystemParser(TLargeStream& input) : reader_(input) {}

    // Skips what is left of the current item and finds the next one. A start
    // code below 0xBC other than a pack header, a system header or the end
    // code raises EMPEGSystemEncoderError "Invalid MPEG system stream".
    TItem Next();

    // Pack layer: 1 MPEG-1, 2 MPEG-2, 0 before the first pack header.
    int32_t PackLayer() const { return packLayer_; }
    // The system header's bytes after its length field.
    const std::vector<uint8_t>& SystemHeader() const { return systemHeader_; }
    // The current packet's stream id and the bytes of it still unread.
    uint8_t StreamId() const { return streamId_; }
    int32_t Left() const { return left_; }

    // Skips the packet header (stuffing, buffer field, time stamps, the
    // MPEG-2 PES header) of the current packet, so that Left() is its
    // payload. Streams without such a header are left alone. A header that
    // does not fit the packet raises "Invalid MPEG system stream".
    void SkipPacketHeader();
    // Payload bytes of the current packet; fewer than asked when the packet
    // or the data ends.
    int32_t ReadPayload(uint8_t* buffer, int32_t count);
    bool SkipPayload(int32_t count);

    // Where the next byte comes from in the input.
    int64_t Position() const { return reader_.Position(); }
    // Continues at an absolute input position, between packets.
    void Reposition(int64_t position);
    // Back to the start of the input, as if new.
    void Restart() {
        Reposition(0);
        packLayer_ = 0;
    }

    // Stream ids whose packets carry no packet header beyond the length.
    static bool HasNoPacketHeader(uint8_t id, int32_t layer);

private:
    [[noreturn]] static void Invalid();

    TMPEGByteReader reader_;
    int32_t packLayer_ = 0;
    std::vector<uint8_t> systemHeader_;
    uint8_t streamId_ = 0;
    int32_t left_ = 0;
};

} // namespace larkeen
