// The "WAVE" reader: RIFF wave files, PCM passed through TACMDecoder.
#include <algorithm>
#include <memory>

#include "source/plugin/CXReaderBase.h"
#include "source/plugin/CXReaders.h"
#include "source/wave/ACMDecoder.h"
#include "source/wave/WaveFile.h"

namespace larkeen {

namespace {

// Reader handle for a wave file: TWaveFileReader finds the format and the data chunk, and
// TACMDecoder turns the data into PCM, reading its source bytes back through OnRead.
class TCXData_Wave : public TCXReaderHandle {
public:
    // wave_ is declared before decoder_, so it is built first and the decoder can take its format
    // and data size.
    explicit TCXData_Wave(const char* fileName)
        : wave_(std::make_unique<TWaveFileReader>(fileName)),
          decoder_(std::make_unique<TACMDecoder>(wave_->Format(), wave_->DataSize())) {
        decoder_->OnRead = [this](TACMDecoder&, int32_t blocks, int32_t blockSize, void* buffer,
                                  int64_t blockPosition) -> int32_t {
            // This turns blocks into bytes: 10 blocks of 4 bytes from block 5 read 40 bytes at
            // offset 20, and dividing by blockSize drops a partial last block.
            return wave_->ReadData(blockPosition * blockSize, buffer, blocks * blockSize) / blockSize;
        };
    }

    uint32_t StreamFlags() const override { return kCX_StreamType_Audio; }

    void GetStreamInfo(int32_t, TCX_StreamInfo& info) override {
        const TWaveFormat& f = decoder_->OutputFormat();
        // The length is in output sample frames, so Rate in samples per second with Scale 1 gives
        // the duration.
        info.Length = static_cast<uint64_t>(decoder_->SampleCount());
        info.Rate = f.SamplesPerSec();
        info.Scale = 1;
        info.Channels = f.Channels();
        info.BitsPerSample = f.BitsPerSample();
        info.BlockAlign = f.BlockAlign();
    }

    bool ReadAudio(TCX_ReadAudio& request) override {
        std::lock_guard guard(lock_);
        int32_t delivered = 0;
        // The decoder takes int32 counts, so larger requests are capped; a Count of 0xFFFFFFFF
        // becomes 2147483647 instead of turning negative.
        const int32_t count = static_cast<int32_t>(std::min<uint32_t>(request.Count, INT32_MAX));
        const int32_t bufferSize = static_cast<int32_t>(std::min<uint32_t>(request.BufferSize, INT32_MAX));
        const bool ok = decoder_->Read(request.Buffer, count, bufferSize, request.Start, delivered);
        // Read is set even when the read fails, and it is then 0.
        request.Read = static_cast<uint32_t>(delivered);
        return ok;
    }

private:
    std::unique_ptr<TWaveFileReader> wave_;
    std::unique_ptr<TACMDecoder> decoder_;
};

struct TWaveReaderTraits {
    static constexpr uint32_t kStreamTypes = kCX_StreamType_Audio;
    static constexpr bool kReadDataEx = true;
    static constexpr const char* kName = "Wave file reader";
    static constexpr const char* kFileType = "Wave file (*.wav)|*.wav";
    static std::unique_ptr<TCXReaderHandle> Open(const char* fileName) {
        return std::make_unique<TCXData_Wave>(fileName);
    }
};

using TWaveReaderPlugin = TCXReaderPlugin<TWaveReaderTraits>;

} // namespace

// The reader class goes into the plugin list under the name "WAVE".
const TCX_PluginClass kCXPluginClass_Wave = {&TWaveReaderPlugin::GetPluginInfo,
                                             &TWaveReaderPlugin::GetPluginFunc,
                                             &TWaveReaderPlugin::GetPluginFuncEx,
                                             0,
                                             0,
                                             "WAVE"};

} // namespace larkeen
