// The search for MPEG start-code prefixes (00 00 01) in elementary-stream
// data, shared by the multiplexer's access-unit parse and the tools' start-code
// walk. Coded data holds 01 and 00 bytes every few dozen bytes, so a byte loop
// or a memchr per 01 byte spends its time on false hits; this tests sixteen
// positions at a time.
#pragma once

#include <cstdint>

namespace larkeen {

// The first position p in [begin, end) with p[0] == 0, p[1] == 0, p[2] == 1;
// end when there is none. Reads the bytes up to end + 1: the caller makes sure
// that the two bytes after end exist.
const uint8_t* FindStartCodePrefix(const uint8_t* begin, const uint8_t* end);

} // namespace larkeen
