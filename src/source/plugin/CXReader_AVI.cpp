// The "AVI" reader: AVI 1.0 and OpenDML files through TAVIFileReader, with
// the video decoded here when it is uncompressed RGB or packed YUV, through
// FFmpeg's decoder for its four-character code otherwise, and the audio
// through TACMDecoder.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "platform/StrUtils.h"
#include "platform/ffmpeg/FFVideoDecoder.h"
#include "source/avi/AVIDecodeOptions.h"
#include "source/avi/AVIFile.h"
#include "source/avi/AVIVideoFormat.h"
#include "source/picture/BitmapFile.h"
#include "source/plugin/CXReaderBase.h"
#include "source/plugin/CXReaders.h"
#include "source/wave/ACMDecoder.h"

namespace larkeen {

namespace {

constexpr uint32_t kDVSD = MakeFourCC("dvsd");

class TCXData_AVI : public TCXReaderHandle {
public:
    explicit TCXData_AVI(const char* fileName) : fileName_(fileName), reader_(fileName_) {
        OpenVideo();
        OpenAudio();
    }

    uint32_t StreamFlags() const override {
        return (videoStream_ >= 0 ? kCX_StreamType_Video : 0) | (decoder_ ? kCX_StreamType_Audio : 0);
    }

    void GetStreamInfo(int32_t streamType, TCX_StreamInfo& info) override {
        if (streamType == kCX_StreamType_Video) {
            info.Length = static_cast<uint64_t>(frameCount_);
            info.Rate = videoHeader_.dwRate;
            info.Scale = videoHeader_.dwScale;
            info.Width = static_cast<uint32_t>(width_);
            info.Height = static_cast<uint32_t>(height_);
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
        if (std::abs(static_cast<int64_t>(request.Pitch)) < int64_t{width_} * 3) return false;
        // A frame without data (a dropped frame) shows the last one that has some.
        int64_t frame = request.Frame;
        if (!reader_.FindKey(videoStream_, false, frame)) return false;
        auto* top = static_cast<uint8_t*>(request.Buffer);
        if (!video_) return ReadCompressed(frame, top, request.Pitch, option);
        if (frame != lastFrame_) {
            lastFrame_ = -1;
            if (!ReadChunk(frame) || static_cast<int64_t>(frameData_.size()) < video_->FrameBytes())
                return false;
            lastFrame_ = frame;
        }
        return video_->Convert(frameData_.data(), frameData_.size(), top, request.Pitch);
    }

    bool ReadAudio(TCX_ReadAudio& request) override {
        std::lock_guard guard(lock_);
        int32_t delivered = 0;
        const int32_t count = static_cast<int32_t>(std::min<uint32_t>(request.Count, INT32_MAX));
        const int32_t bufferSize = static_cast<int32_t>(std::min<uint32_t>(request.BufferSize, INT32_MAX));
        const bool ok = decoder_->Read(request.Buffer, count, bufferSize, request.Start, delivered);
        request.Read = static_cast<uint32_t>(delivered);
        return ok;
    }

    std::vector<TLoss> Losses() override {
        std::lock_guard guard(lock_);
        return losses_;
    }

private:
    void OpenVideo() {
        videoStream_ = reader_.StreamIndex(streamtypeVIDEO);
        if (videoStream_ < 0) return;
        const TAVIStream& s = reader_.Stream(videoStream_);
        videoHeader_ = s.Header;
        video_ = TAVIVideoFormat::FromFormat(s.Format);
        if (video_) {
            width_ = video_->Width();
            height_ = video_->Height();
        } else if (!OpenDecoder(s.Format)) {
            // Without a decoder for it the file is left to the other readers,
            // except DV, whose sound is still worth having.
            const uint32_t code = s.Format.size() >= 20 ? GetLE32(s.Format.data() + 16) : 0;
            if (SameText(FourCCToString(code), FourCCToString(kDVSD))) {
                videoStream_ = -1;
                return;
            }
            throw EAVIFileError(Format("No decoder for the video format %s", FourCCToString(code).c_str()));
        }
        frameCount_ = reader_.Length(videoStream_);
        // The last chunk of a file cut short holds part of a frame: no frame.
        if (frameCount_ > 0 && reader_.CutShort(videoStream_, frameCount_ - 1)) --frameCount_;
        // A file cut short (or a header that counts frames never written)
        // delivers fewer frames than its header promises.
        if (frameCount_ < int64_t{videoHeader_.dwLength})
            losses_.push_back(
                {kCX_StreamType_Video,
                 Format("the header promises %lld frames, %lld can be read",
                        static_cast<long long>(videoHeader_.dwLength), static_cast<long long>(frameCount_))});
    }

    bool OpenDecoder(const std::vector<uint8_t>& format) {
        if (format.size() < sizeof(TBitmapInfoHeader)) return false;
        const auto h = LoadRecord<TBitmapInfoHeader>(format.data(), format.size());
        const int64_t width = h.biWidth;
        const int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
        if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
            width * height > kMaxPicturePixels)
            return false;
        const TAVIDecodeOptions options = GetAVIDecodeOptions();
        const uint32_t code = SubstituteVideoCode(h.biCompression, options);
        videoDecoder_ = TFFVideoDecoder::Open(code, format.data(), format.size());
        if (!videoDecoder_) return false;
        width_ = static_cast<int32_t>(width);
        height_ = static_cast<int32_t>(height);
        if (videoDecoder_->IsDV()) {
            dv_ = true;
            dvOptions_.Matrix = TFFColorMatrix::BT601;
            dvOptions_.Range = options.DVCodecYUV ? TFFColorRange::Full : TFFColorRange::Studio;
            dvOptions_.SmoothChroma = options.DVCodec411to444;
        }
        return true;
    }

    // The chunk of a frame with data into frameData_.
    bool ReadChunk(int64_t frame) {
        TAVIChunkLocation chunk;
        if (!reader_.Locate(videoStream_, frame, chunk)) return false;
        frameData_.resize(chunk.Size);
        int32_t bytes = 0;
        int64_t samples = 0;
        if (chunk.Size == 0 || !reader_.Read(videoStream_, frame, 1, frameData_.data(),
                                             static_cast<int32_t>(frameData_.size()), bytes, samples))
            return false;
        frameData_.resize(static_cast<size_t>(bytes));
        return true;
    }

    void Restart(int64_t key) {
        videoDecoder_->Flush();
        running_ = true;
        runStart_ = nextSend_ = key;
        pictureTag_ = -1;
        picture_ = TFFPicture();
    }

    // Frame `frame` (one with data) through the decoder: from its key frame,
    // or onwards from the last decoded frame when that lies between the two.
    // Decoders that hold frames back get more input until the frame comes out.
    bool ReadCompressed(int64_t frame, uint8_t* top, int32_t pitch, const TCX_ReadOption& option) {
        if (frame != pictureTag_ || picture_.IsEmpty()) {
            int64_t key = frame;
            if (!reader_.FindKey(videoStream_, true, key)) key = 0;
            const bool onward =
                running_ && !videoDecoder_->Drained() &&
                ((pictureTag_ >= key && pictureTag_ < frame) || (pictureTag_ < 0 && runStart_ == key));
            if (!onward) Restart(key);
            while (pictureTag_ < frame) {
                TFFPicture picture;
                int64_t tag = -1;
                if (videoDecoder_->Receive(picture, tag)) {
                    if (picture_.IsEmpty() && tag > frame && runStart_ > 0) {
                        // The key frame shows after the frame wanted (frames
                        // that precede it in time follow it in the file): start
                        // one key frame earlier.
                        int64_t earlier = runStart_ - 1;
                        if (!reader_.FindKey(videoStream_, true, earlier)) earlier = 0;
                        Restart(earlier);
                        continue;
                    }
                    picture_ = picture;
                    pictureTag_ = tag;
                } else if (videoDecoder_->Drained()) {
                    break;
                } else if (nextSend_ < frameCount_) {
                    const int64_t n = nextSend_++;
                    if (ReadChunk(n)) videoDecoder_->Send(frameData_.data(), frameData_.size(), n);
                } else {
                    videoDecoder_->Drain();
                }
            }
            // A frame the decoder lost is stood in for by its neighbour.
            if (picture_.IsEmpty()) return false;
        }
        // The YUV choice of the read options picks the DV conversion; other
        // pictures follow their own colour description.
        const bool yuv = option.Option2 == 1 || option.Option1 != 0;
        const TFFConvertOptions convert = dv_ && yuv ? dvOptions_ : TFFConvertOptions{};
        return converter_.ToBGR24(picture_, top, pitch, width_, height_, convert);
    }

    void OpenAudio() {
        const int stream = reader_.StreamIndex(streamtypeAUDIO);
        if (stream < 0) return;
        const TAVIStream& s = reader_.Stream(stream);
        const auto format = TWaveFormat::FromBytes(s.Format.data(), s.Format.size());
        if (!format || format->BlockAlign() != s.SampleSize || s.SampleSize <= 0) {
            losses_.push_back({kCX_StreamType_Audio, "the audio stream has no usable wave format"});
            return;
        }
        try {
            const int64_t bytes = reader_.Length(stream) * s.SampleSize;
            NoteShortAudio(s, *format, bytes);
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
        } catch (const EACMError& e) {
            // A sound track that cannot be decoded leaves the file without audio.
            losses_.push_back(
                {kCX_StreamType_Audio, Format("the audio stream (format tag 0x%04X) cannot be decoded (%s)",
                                              format->FormatTag(), e.what())});
        }
    }

    // A stream of fixed-size samples tells in its header how many bytes it
    // holds; fewer found is sound lost (a file cut short).
    void NoteShortAudio(const TAVIStream& s, const TWaveFormat& format, int64_t bytes) {
        const int64_t promised = int64_t{s.Header.dwLength} * s.Header.dwSampleSize;
        if (s.Header.dwSampleSize == 0 || format.AvgBytesPerSec() == 0 || bytes >= promised) return;
        const double rate = format.AvgBytesPerSec();
        losses_.push_back(
            {kCX_StreamType_Audio, Format("the header promises %.2f s of sound, %.2f s can be read",
                                          promised / rate, bytes / rate)});
    }

    std::string fileName_;
    TAVIFileReader reader_;
    int videoStream_ = -1;
    TAVIStreamHeader videoHeader_{};
    std::optional<TAVIVideoFormat> video_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int64_t frameCount_ = 0;
    int64_t lastFrame_ = -1;
    std::vector<uint8_t> frameData_;
    // Compressed video.
    std::unique_ptr<TFFVideoDecoder> videoDecoder_;
    TFFImageConverter converter_;
    TFFPicture picture_;      // the last picture out of the decoder
    int64_t pictureTag_ = -1; // and the frame it shows
    bool running_ = false;    // the decoder holds the state of a run from runStart_
    int64_t runStart_ = 0;
    int64_t nextSend_ = 0;
    bool dv_ = false;
    TFFConvertOptions dvOptions_;
    std::unique_ptr<TACMDecoder> decoder_;
    std::vector<TLoss> losses_;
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
