// The "AVI" reader: AVI 1.0 and OpenDML files through TAVIFileReader, with
// the video decoded here when it is uncompressed RGB or packed YUV and the
// audio through TACMDecoder.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "platform/StrUtils.h"
#include "source/ACMDecoder.h"
#include "source/AVIFile.h"
#include "source/AVIVideoFormat.h"
#include "source/CXReaderBase.h"
#include "source/CXReaders.h"

namespace larkeen {

namespace {

// Compared below as text, ignoring case.
constexpr uint32_t kDVSD = MakeFourCC("dvsd");

// Holds the opened file, the video format it can convert and a cache of the last frame's bytes.
// ReadVideo and ReadAudio both lock lock_, because both use reader_ and ReadVideo also changes the
// cache.
class TCXData_AVI : public TCXReaderHandle {
public:
    // OpenVideo can throw, so a video format with no converter fails the whole construction unless
    // the code is dvsd.
    explicit TCXData_AVI(const char* fileName) : fileName_(fileName), reader_(fileName_) {
        OpenVideo();
        OpenAudio();
    }

    // Audio is offered only when a decoder could be built, not merely when the file has a sound
    // stream.
    uint32_t StreamFlags() const override {
        return (video_ ? kCX_StreamType_Video : 0) | (decoder_ ? kCX_StreamType_Audio : 0);
    }

    void GetStreamInfo(int32_t streamType, TCX_StreamInfo& info) override {
        if (streamType == kCX_StreamType_Video) {
            info.Length = static_cast<uint64_t>(frameCount_);
            info.Rate = videoHeader_.dwRate;
            info.Scale = videoHeader_.dwScale;
            info.Width = static_cast<uint32_t>(video_->Width());
            info.Height = static_cast<uint32_t>(video_->Height());
            // Convert always delivers 24-bit RGB, whatever the stored format.
            info.BitCount = 24;
        } else {
            const TWaveFormat& f = decoder_->OutputFormat();
            info.Length = static_cast<uint64_t>(decoder_->SampleCount());
            info.Rate = f.SamplesPerSec();
            info.Scale = 1;
            info.Channels = f.Channels();
            info.BitsPerSample = f.BitsPerSample();
            info.BlockAlign = f.BlockAlign();
        }
    }

    bool ReadVideo(const TCX_ReadVideo& request, const TCX_ReadOption& option) override {
        std::lock_guard guard(lock_);
        if (request.Frame < 0 || request.Frame >= frameCount_) return false;
        // The pitch may be negative, but its magnitude must still hold a row of 3-byte pixels: at
        // least 1920 for width 640.
        if (std::abs(static_cast<int64_t>(request.Pitch)) < int64_t{video_->Width()} * 3) return false;
        // Only 24-bit RGB is offered, so the format word falls back to it and
        // the YUV preference has nothing to choose from.
        (void)option;
        // A frame without data (a dropped frame) shows the last one that has some.
        int64_t frame = request.Frame;
        if (!reader_.FindKey(videoStream_, false, frame)) return false;
        // Repeated requests that resolve to the same chunk reuse frameData_ without reading again.
        if (frame != lastFrame_) {
            TAVIChunkLocation chunk;
            // A chunk shorter than one frame's bytes cannot be converted.
            if (!reader_.Locate(videoStream_, frame, chunk) || chunk.Size < video_->FrameBytes())
                return false;
            // Cleared before the read, so a failed read does not leave the cache marked as valid.
            lastFrame_ = -1;
            frameData_.resize(chunk.Size);
            int32_t bytes = 0;
            int64_t samples = 0;
            if (!reader_.Read(videoStream_, frame, 1, frameData_.data(),
                              static_cast<int32_t>(frameData_.size()), bytes, samples))
                return false;
            // Keeps only the bytes actually read.
            frameData_.resize(static_cast<size_t>(bytes));
            lastFrame_ = frame;
        }
        return video_->Convert(frameData_.data(), frameData_.size(), static_cast<uint8_t*>(request.Buffer),
                               request.Pitch);
    }

    bool ReadAudio(TCX_ReadAudio& request) override {
        std::lock_guard guard(lock_);
        int32_t delivered = 0;
        // Values above INT32_MAX are cut down to it, because the decoder takes 32-bit counts.
        const int32_t count = static_cast<int32_t>(std::min<uint32_t>(request.Count, INT32_MAX));
        const int32_t bufferSize = static_cast<int32_t>(std::min<uint32_t>(request.BufferSize, INT32_MAX));
        const bool ok = decoder_->Read(request.Buffer, count, bufferSize, request.Start, delivered);
        request.Read = static_cast<uint32_t>(delivered);
        return ok;
    }

private:
    void OpenVideo() {
        videoStream_ = reader_.StreamIndex(streamtypeVIDEO);
        if (videoStream_ < 0) return;
        const TAVIStream& s = reader_.Stream(videoStream_);
        videoHeader_ = s.Header;
        video_ = TAVIVideoFormat::FromFormat(s.Format);
        if (!video_) {
            // Without a decoder for it the file is left to the other readers,
            // except DV, whose sound is still worth having.
            const uint32_t code = s.Format.size() >= 20 ? GetLE32(s.Format.data() + 16) : 0;
            if (SameText(FourCCToString(code), FourCCToString(kDVSD))) {
                // With no video stream left, a DV file reports audio only.
                videoStream_ = -1;
                return;
            }
            throw EAVIFileError(Format("No decoder for the video format %s", FourCCToString(code).c_str()));
        }
        // Set only when a format was found, so the count stays 0 otherwise.
        frameCount_ = reader_.Length(videoStream_);
    }

    void OpenAudio() {
        const int stream = reader_.StreamIndex(streamtypeAUDIO);
        if (stream < 0) return;
        const TAVIStream& s = reader_.Stream(stream);
        const auto format = TWaveFormat::FromBytes(s.Format.data(), s.Format.size());
        // A format that does not parse, or whose block size differs from the stream's sample size,
        // leaves the file without audio.
        if (!format || format->BlockAlign() != s.SampleSize) return;
        try {
            // The length counts blocks, so multiplying by the block size gives the decoder the
            // stream's size in bytes.
            const int64_t bytes = reader_.Length(stream) * s.SampleSize;
            auto decoder = std::make_unique<TACMDecoder>(*format, bytes);
            decoder->OnRead = [this, stream](TACMDecoder&, int32_t blocks, int32_t blockSize, void* buffer,
                                             int64_t blockPosition) -> int32_t {
                int32_t bytesRead = 0;
                int64_t samplesRead = 0;
                if (!reader_.Read(stream, blockPosition, blocks, buffer, blocks * blockSize, bytesRead,
                                  samplesRead))
                    return 0;
                return static_cast<int32_t>(samplesRead);
            };
            decoder_ = std::move(decoder);
        } catch (const EACMError&) {
            // A sound track that cannot be decoded leaves the file without audio.
        }
    }

    // Declared before reader_, which is built from it, so it is initialised first.
    std::string fileName_;
    TAVIFileReader reader_;
    int videoStream_ = -1;
    TAVIStreamHeader videoHeader_{};
    std::optional<TAVIVideoFormat> video_;
    int64_t frameCount_ = 0;
    // -1 means frameData_ holds no frame.
    int64_t lastFrame_ = -1;
    std::vector<uint8_t> frameData_;
    std::unique_ptr<TACMDecoder> decoder_;
};

struct TAVIReaderTraits {
    static constexpr uint32_t kStreamTypes = kCX_StreamType_Both;
    static constexpr bool kReadDataEx = true;
    static constexpr const char* kName = "AVI2 (OpenDML) file reader";
    static constexpr const char* kFileType = "AVI file (*.avi)|*.avi";
    static std::unique_ptr<TCXReaderHandle> Open(const char* fileName) {
        return std::make_unique<TCXData_AVI>(fileName);
    }
};

using TAVIReaderPlugin = TCXReaderPlugin<TAVIReaderTraits>;

} // namespace

const TCX_PluginClass kCXPluginClass_AVI = {&TAVIReaderPlugin::GetPluginInfo,
                                            &TAVIReaderPlugin::GetPluginFunc,
                                            &TAVIReaderPlugin::GetPluginFuncEx,
                                            0,
                                            0,
                                            "AVI"};

} // namespace larkeen
