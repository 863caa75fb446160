// Reads every video frame of a source through the reader plugins, as an encode
// does, and prints the speed. Compare with `ffmpeg -i FILE -f null -`.
#include <chrono>
#include <cstdio>
#include <exception>

#include "app/driver/AppInit.h"
#include "filter/reader/Bitmap24.h"
#include "filter/reader/FrameReader.h"

using namespace larkeen;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: readsrc FILE\n");
        return 2;
    }
    try {
        // Modules are initialised before any reader is made; with argc 1 they see only the program
        // name.
        InitializeModules(1, argv);
        // Timing starts before the reader opens the source, so opening time is included.
        auto start = std::chrono::steady_clock::now();
        TVideoReader reader(argv[1], false);
        TDIB image;
        int64_t frames = reader.RangeLength();
        uint64_t checksum = 0;
        for (int64_t n = 0; n < frames; ++n) {
            // Any failed frame ends the run with status 1 and prints no speed.
            if (!reader.ReadFrameDirect(image, n)) {
                std::fprintf(stderr, "readsrc: frame %lld could not be read\n", static_cast<long long>(n));
                return 1;
            }
            // One byte per frame, at an index that varies with n and wraps at the image size, so
            // each decoded frame's pixels are used.
            checksum += image.ConstBits()[n % (image.Stride() * image.Height())];
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%lld frames of %dx%d in %.3f s: %.1f frames/s (checksum %llu)\n",
                    static_cast<long long>(frames), reader.Width(), reader.Height(), seconds,
                    frames / seconds, static_cast<unsigned long long>(checksum));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "readsrc: %s\n", e.what());
        return 1;
    }
    return 0;
}
