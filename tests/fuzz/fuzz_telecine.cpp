// The inverse-telecine inputs read from disk: the measurement cache file
// (first byte even) and the project's "List" property (first byte odd). Any
// bytes are refused cleanly or read into values that write back to the same
// bytes (the cache) or to a list that reads back equal (the property).
#include <cstdlib>
#include <span>
#include <vector>

#include "app/job/Source.h"
#include "filter/telecine/TelecineCache.h"
#include "platform/Exceptions.h"

using namespace larkeen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> in(data + 1, size - 1);
    if (data[0] & 1) {
        TMPEGEncodeJob_Source_Video_DeinterlaceEx list;
        try {
            list.LoadList(in);
        } catch (const Exception&) {
            return 0;
        }
        TMPEGEncodeJob_Source_Video_DeinterlaceEx again;
        again.LoadList(list.SaveList());
        if (again.List() != list.List()) std::abort();
        return 0;
    }
    std::vector<int32_t> flicker, motion;
    // The file's own first bytes as the expected header reach the arrays.
    const std::span<const uint8_t> header = in.first(std::min(in.size(), kTelecineCacheHeaderSize));
    if (!ParseTelecineCache(in, header, flicker, motion)) return 0;
    if (flicker.size() != motion.size()) std::abort();
    const std::vector<uint8_t> bytes = SerializeTelecineCache(header, flicker, motion);
    if (bytes.size() > in.size() || !std::equal(bytes.begin(), bytes.end(), in.begin())) std::abort();
    return 0;
}
