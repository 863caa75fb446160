// Wave parsing and PCM reads on arbitrary bytes.
#include <vector>

#include "FuzzACMStream.h"
#include "FuzzInput.h"
#include "source/wave/ACMDecoder.h"
#include "source/wave/WaveFile.h"

using namespace larkeen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Registered before the decoder is built, so the decoder can use the fuzz ACM stream.
    fuzz::RegisterFuzzACMStream();
    auto stream = fuzz::MakeStream(data, size);
    try {
        TWaveFileReader wave(*stream);
        TACMDecoder decoder(wave.Format(), wave.DataSize());
        decoder.OnRead = [&](TACMDecoder&, int32_t blocks, int32_t blockSize, void* out, int64_t position) {
            // Turns the block position into a byte offset, and the bytes read back into whole
            // blocks; integer division drops a trailing partial block.
            return wave.ReadData(position * blockSize, out, blocks * blockSize) / blockSize;
        };
        std::vector<uint8_t> buffer(4096);
        int32_t delivered = 0;
        // Reads that continue the decoded window, jump ahead, and go back.
        const int64_t count = decoder.SampleCount();
        // About a twentieth of a second of samples, plus one so the step is at least 1. At 44100
        // samples per second it is 2206.
        const int64_t step = decoder.SourceFormat().SamplesPerSec() / 20 + 1;
        // When the count is 0, the fourth position is -1.
        for (int64_t at : {int64_t{0}, count / 2, count / 2 + step, count - 1, int64_t{0}})
            decoder.Read(buffer.data(), 1 << 20, static_cast<int32_t>(buffer.size()), at, delivered);
    } catch (const Exception&) {
    }
    return 0;
}
