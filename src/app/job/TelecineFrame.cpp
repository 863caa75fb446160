/*
 * Reads one inverse-telecine output picture from its list entry, stepping back past repeat-flagged
 * entries, at that entry's position and with its mode.
 */
#include "app/job/TelecineFrame.h"

namespace larkeen {

bool BuildTelecineFrame(const TMPEGEncodeJob_Source_Video_DeinterlaceEx& list, TVideoReader& reader,
                        TDIB& image, int64_t n) {
    const auto& items = list.List();
    if (n < 0 || n >= static_cast<int64_t>(items.size())) return false;
    size_t index = static_cast<size_t>(n);
    // j-- > 0 walks j from n - 1 down to 0 and ends once j is 0.
    if (items[index].Flags & DeinterlaceEx_Flag_Repeat)
        for (size_t j = index; j-- > 0;)
            if (!(items[j].Flags & DeinterlaceEx_Flag_Repeat)) {
                index = j;
                break;
            }
    return reader.ReadFrameAt(items[index].Mode, image, items[index].FramePosition);
}

} // namespace larkeen
