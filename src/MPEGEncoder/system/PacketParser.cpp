#include "MPEGEncoder/system/PacketParser.h"

#include <algorithm>

#include "MPEGEncoder/MPEGEncoderErrors.h"

namespace larkeen {

void TMPEGSystemParser::Invalid() {
    throw EMPEGSystemEncoderError("Invalid MPEG system stream");
}

void TMPEGSystemParser::Reposition(int64_t position) {
    reader_.Seek(position);
    left_ = 0;
}

TMPEGSystemParser::TItem TMPEGSystemParser::Next() {
    if (left_ > 0) {
        const int32_t left = left_;
        left_ = 0;
        if (!reader_.Skip(left)) return Item_End;
    }
    for (;;) {
        uint8_t code = 0;
        if (!reader_.NextStartCode(code)) return Item_End;
        if (code == 0xBA) {
            uint8_t first = 0;
            if (!reader_.ReadByte(first)) return Item_End;
            if ((first & 0xC0) == 0x40) {
                packLayer_ = 2;
                if (!reader_.Skip(9)) return Item_End;
            } else if ((first & 0xF0) == 0x20) {
                packLayer_ = 1;
                if (!reader_.Skip(7)) return Item_End;
            } else {
                continue; // not a pack header after all: keep searching
            }
            return Item_Pack;
        }
        if (code == 0xB9) {
            // Disc formats close every stream's last sector with an end code,
            // so one may stand in the middle: go on when a pack follows it.
            const int64_t after = reader_.Position();
            uint8_t next = 0;
            if (reader_.NextStartCode(next) && next == 0xBA) {
                reader_.Seek(after);
                continue;
            }
            return Item_End;
        }
        if (code < 0xBB) Invalid();
        uint8_t length[2];
        if (reader_.Read(length, 2) != 2) return Item_End;
        const int32_t n = (length[0] << 8) | length[1];
        if (code == 0xBB) {
            systemHeader_.resize(static_cast<size_t>(n));
            if (reader_.Read(systemHeader_.data(), n) != n) return Item_End;
            return Item_SystemHeader;
        }
        streamId_ = code;
        left_ = n;
        return Item_Packet;
    }
}

bool TMPEGSystemParser::HasNoPacketHeader(uint8_t id, int32_t layer) {
    if (id == 0xBE || id == 0xBF) return true; // padding, private stream 2
    if (layer != 2) return false;
    return id == 0xBC || (id >= 0xF0 && id <= 0xF2) || id == 0xF8 || id == 0xFF;
}

void TMPEGSystemParser::SkipPacketHeader() {
    int32_t layer = packLayer_;
    if (HasNoPacketHeader(streamId_, layer) || left_ <= 0) return;
    // Data that ends inside the header ends the packet quietly; a header
    // longer than its packet is an error.
    bool ok = true;
    auto take = [&]() -> uint8_t {
        if (!ok) return 0;
        if (left_ <= 0) Invalid();
        uint8_t byte = 0;
        if (!reader_.ReadByte(byte)) {
            ok = false;
            left_ = 0;
            return 0;
        }
        --left_;
        return byte;
    };
    auto skip = [&](int32_t n) {
        if (!ok) return;
        if (n > left_) Invalid();
        left_ -= n;
        if (!reader_.Skip(n)) left_ = 0;
    };
    uint8_t b = take();
    if (!ok) return;
    if (layer == 0) layer = (b & 0xC0) == 0x80 ? 2 : 1; // no pack header seen yet
    if (layer == 2) {
        if ((b & 0xC0) != 0x80) Invalid();
        take(); // flags
        const int32_t headerLength = take();
        skip(headerLength);
        return;
    }
    while (ok && b == 0xFF) b = take();
    if ((b & 0xC0) == 0x40) {
        take(); // STD buffer size
        b = take();
    }
    if (!ok || b == 0x0F) return;
    if ((b & 0xF0) == 0x20)
        skip(4);
    else if ((b & 0xF0) == 0x30)
        skip(9);
    else
        Invalid();
}

int32_t TMPEGSystemParser::ReadPayload(uint8_t* buffer, int32_t count) {
    const int32_t n = reader_.Read(buffer, std::min(count, left_));
    // Data that ends inside the packet ends the packet too.
    left_ = n < std::min(count, left_) ? 0 : left_ - n;
    return n;
}

bool TMPEGSystemParser::SkipPayload(int32_t count) {
    count = std::min(count, left_);
    left_ -= count;
    if (reader_.Skip(count)) return true;
    left_ = 0;
    return false;
}

} // namespace larkeen
