// The "GRAPHIC" reader: a BMP or PPM picture, or a numbered run of them
// (frame0005.bmp, frame0006.bmp, ...) read as the frames of a video.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/Files.h"
#include "source/picture/BitmapFile.h"
#include "source/picture/PictureSequence.h"
#include "source/plugin/CXReaderBase.h"
#include "source/plugin/CXReaders.h"

namespace larkeen {

namespace {

// Reader handle for one picture or a numbered run of them: the constructor probes the named file
// once, which fixes the picture kind and size for every frame, and ReadVideo loads the frame's own
// file on each call.
class TCXData_Graphic : public TCXReaderHandle {
public:
    explicit TCXData_Graphic(const char* fileName) : sequence_(fileName) {
        // A file that does not probe as a picture throws here, so Open never hands out a handle
        // for it.
        if (!ProbePictureFile(fileName, kind_, width_, height_))
            throw EBitmapFileError("Not a BMP or PPM picture");
        // This overwrites the default count of 1.
        frameCount_ = sequence_.CountFrames();
    }

    uint32_t StreamFlags() const override { return kCX_StreamType_Video; }

    void GetStreamInfo(int32_t, TCX_StreamInfo& info) override {
        // No frame rate: the encode's own rate applies.
        info.Length = static_cast<uint64_t>(frameCount_);
        info.Rate = 0;
        info.Scale = 0;
        info.Width = static_cast<uint32_t>(width_);
        info.Height = static_cast<uint32_t>(height_);
        info.BitCount = 24;
    }

    bool ReadVideo(const TCX_ReadVideo& request, const TCX_ReadOption&) override {
        std::lock_guard guard(lock_);
        if (request.Frame < 0 || request.Frame >= frameCount_) return false;
        // The pitch may be negative for a bottom-up buffer, so only its size is checked against a
        // 24-bit row; width 640 needs at least 1920 bytes.
        if (std::llabs(request.Pitch) < int64_t{width_} * 3) return false;
        TBitmapImage image;
        try {
            // The kind probed from the first file is used for every frame, and a load error makes
            // the read fail instead of throwing.
            LoadPictureFile(sequence_.FileName(request.Frame), kind_, image);
        } catch (const EBitmapFileError&) {
            return false;
        }
        // Every picture of a run must match the first one.
        if (image.Width != width_ || image.Height != height_) return false;
        auto* top = static_cast<uint8_t*>(request.Buffer);
        for (int32_t y = 0; y < height_; ++y)
            std::memcpy(top + static_cast<ptrdiff_t>(request.Pitch) * y, image.Row(y), image.RowBytes());
        return true;
    }

private:
    TPictureSequence sequence_;
    TPictureKind kind_ = TPictureKind::BMP;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int64_t frameCount_ = 1;
};

// These traits configure TCXReaderPlugin, and Open lets the constructor's EBitmapFileError escape
// for a file that is not a picture.
struct TGraphicReaderTraits {
    static constexpr uint32_t kStreamTypes = kCX_StreamType_Video;
    static constexpr bool kReadDataEx = false;
    static constexpr const char* kName = "BMP/PPM File Reader";
    static constexpr const char* kFileType = "Bitmap file(*.bmp)|*.bmp|PPM file(*.ppm)|*.ppm";
    static std::unique_ptr<TCXReaderHandle> Open(const char* fileName) {
        return std::make_unique<TCXData_Graphic>(fileName);
    }
};

using TGraphicReaderPlugin = TCXReaderPlugin<TGraphicReaderTraits>;

} // namespace

// The reader class goes into the plugin list under the name "GRAPHIC".
const TCX_PluginClass kCXPluginClass_Graphic = {&TGraphicReaderPlugin::GetPluginInfo,
                                                &TGraphicReaderPlugin::GetPluginFunc,
                                                &TGraphicReaderPlugin::GetPluginFuncEx,
                                                0,
                                                0,
                                                "GRAPHIC"};

} // namespace larkeen
