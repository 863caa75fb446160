// Fuzz input as a seekable stream, so the parsers see it as they see a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "MPEGEncoder/stream/LargeMemoryStream.h"

namespace larkeen::fuzz {

inline std::unique_ptr<TLargeMemoryStream> MakeStream(const uint8_t* data, size_t size) {
    auto stream = std::make_unique<TLargeMemoryStream>();
    if (size > 0) stream->Write(data, static_cast<int32_t>(size));
    stream->SetPosition(0);
    return stream;
}

} // namespace larkeen::fuzz
