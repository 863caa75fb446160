// Unwrapping of the containers MPEG files come in: Video-CD track images
// (RIFF CDXA with raw 2352-byte sectors), RIFF RMP3, and leading zero padding.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

// The user data of raw CD sectors: 2324 bytes of every 2352-byte sector,
// starting 24 bytes into it (Mode 2 Form 2, as Video-CD tracks are written).
class TCDXADecodeStream : public TLargeRandomStream {
public:
    static constexpr int32_t kSectorSize = 2352;
    static constexpr int32_t kUserDataOffset = 24;
    static constexpr int32_t kUserDataSize = 2324;

    // The inner stream holds whole sectors from its position 0; innerLength
    // is its size in bytes (a partial last sector is ignored). Borrowed.
    TCDXADecodeStream(TLargeStream& inner, int64_t innerLength);

    int32_t Read(void* buffer, int32_t count) override;
    // Read-only.
    int32_t Write(const void* buffer, int32_t count) override { return 0; }
    // Clamped to [0, size].
    int64_t Seek(uint16_t origin, int64_t offset) override;
    int64_t GetSize() override { return size_; }

private:
    TLargeStream& inner_;
    int64_t size_;
    int64_t position_ = 0;
};

// The stream the MPEG data of a file is seen through: the 'data' chunk of a
// RIFF CDXA file as sector user data (through a 64 KiB cache), the 'data'
// chunk of a RIFF RMP3 file, and in any case everything from the first
// 00 00 01 on when the data starts with four zero bytes. The intermediate
// streams go to owned; the result is file itself when nothing applies.
TLargeStream& UnwrapMPEGInput(TLargeStream& file, std::vector<std::unique_ptr<TLargeStream>>& owned);

} // namespace larkeen
