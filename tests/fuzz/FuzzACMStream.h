// A stand-in conversion for every format that is not PCM, so that fuzzing
// reaches the decoder's window and seek logic with arbitrary formats.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>

#include "source/wave/ACMDecoder.h"

namespace larkeen::fuzz {

class TFuzzACMStream : public TACMStream {
public:
    int32_t DestinationSize(int32_t sourceBytes) override { return sourceBytes * 2 + 16; }
    bool Convert(const uint8_t* source, int32_t sourceBytes, uint8_t* destination, int32_t destinationSize,
                 uint32_t, int32_t& consumed, int32_t& produced) override {
        if (sourceBytes <= 0) return false;
        // Every other call consumes half, like a codec keeping a partial block.
        consumed = (calls_++ & 1) && sourceBytes > 1 ? sourceBytes / 2 : sourceBytes;
        produced = std::min(destinationSize, consumed * 2);
        for (int32_t i = 0; i < produced; ++i) destination[i] = source[i / 2];
        return true;
    }

private:
    int calls_ = 0;
};

inline void RegisterFuzzACMStream() {
    static const int id = RegisterACMStreamFactory([](const TWaveFormat& source, const TWaveFormat&) {
        return source.IsPCM() ? nullptr : std::unique_ptr<TACMStream>(std::make_unique<TFuzzACMStream>());
    });
    (void)id;
}

} // namespace larkeen::fuzz
