// The colour machine's program as read from a job: entries with any space,
// method and 80-bit parameter bits (NaNs, infinities, unnormals, huge
// values), compiled and run over small pictures with and without neighbour
// frames, twice so that the temporal cache is used.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filter/engine/ColorCorrectionMachine.h"

using namespace larkeen;

namespace {

constexpr size_t kHeader = 7;
constexpr size_t kEntryBytes = 3 + 5 * 10;
constexpr size_t kMaxEntries = 12;

void Fill(TDIB& image, const uint8_t* data, size_t size, uint32_t salt) {
    uint32_t x = salt * 2654435761u + 1;
    for (int32_t y = 0; y < image.Height(); ++y) {
        uint8_t* row = image.ScanLine(y);
        for (int32_t i = 0; i < image.Width() * 3; ++i) {
            x = x * 1103515245u + 12345u;
            row[i] = uint8_t((x >> 16) ^ (size ? data[(size_t(i) + size_t(y)) % size] : 0));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const uint8_t flags = data[0];
    const int32_t width = 1 + data[1] % 40;
    const int32_t height = 1 + data[2] % 24;
    uint32_t frame;
    std::memcpy(&frame, data + 3, 4);

    TColorCorrectionMachine machine;
    // Full tables cost 65536 evaluations each: only some inputs build them.
    machine.PreviewMode = (flags & 0x21) != 0x21;
    const uint8_t* p = data + kHeader;
    size_t left = size - kHeader;
    for (size_t n = 0; n < kMaxEntries && left >= kEntryBytes; ++n, p += kEntryBytes, left -= kEntryBytes) {
        TVideoFilter_ColorCorrectionEntry e;
        e.Enabled = p[0];
        e.ColorSpace = p[1];
        e.Method = p[2];
        for (int i = 0; i < 5; ++i) {
            long double v = 0;
            std::memcpy(&v, p + 3 + 10 * i, 10);
            e.Params[i] = v;
        }
        machine.AddStep(e);
    }
    machine.Compile();

    TDIB image(width, height), previous(width, height), next(width, height);
    Fill(image, data, size, 1);
    Fill(previous, data, size, 2);
    Fill(next, data, size, 3);
    int32_t lastPosition = -1, lastMaximum = 0;
    TColorCorrectionMachine_ProgressEvent progress;
    if (flags & 16)
        progress = [&](TColorCorrectionMachine&, int32_t position, int32_t maximum) {
            if (position < 0 || position > maximum) std::abort();
            lastPosition = position;
            lastMaximum = maximum;
        };
    for (uint32_t step = 0; step < 2; ++step) {
        TDIB work = image.Clone();
        machine.Run(work, progress, flags & 4 ? &previous : nullptr, flags & 2, frame + step,
                    flags & 8 ? &next : nullptr);
        if (work.Width() != width || work.Height() != height) std::abort();
        std::swap(previous, image);
        std::swap(image, next);
    }
    (void)lastPosition;
    (void)lastMaximum;
    // A shorter program reuses what it can of the tables and caches.
    if (machine.Program().size() > 1) {
        const auto program = machine.Program();
        machine.Clear();
        for (size_t i = 1; i < program.size(); ++i) machine.AddStep(program[i]);
        machine.PreviewMode = !machine.PreviewMode;
        machine.Compile();
        machine.Run(image, nullptr, &previous, false, frame, &next);
    }
    return 0;
}
