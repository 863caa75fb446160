// PPM decoding on arbitrary bytes.
#include "source/picture/BitmapFile.h"

using namespace larkeen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        TBitmapImage image;
        DecodePPM(data, size, image);
        // A decoded image must hold exactly three bytes per pixel; any other size traps, so the
        // fuzzer records the input.
        if (image.Pixels.size() != static_cast<size_t>(image.Width) * 3 * image.Height) __builtin_trap();
    } catch (const EBitmapFileError&) {
    }
    return 0;
}
