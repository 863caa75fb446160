// What a long-running image kernel is told by its caller: whether the picture
// is interlaced, and where to report progress.
#pragma once

#include <cstdint>
#include <functional>

namespace larkeen {

struct TFilterRunContext {
    bool InterlaceImage = false;
    int32_t Position = 0;
    int32_t Maximum = 0;
    // (position, maximum); may raise to abort.
    std::function<void(int32_t position, int32_t maximum)> OnProgress;

    // After output row y: reports every 16th row, then counts the row.
    void RowDone(int32_t y) {
        if (OnProgress && y % 16 == 0) OnProgress(Position, Maximum);
        ++Position;
    }
};

} // namespace larkeen
