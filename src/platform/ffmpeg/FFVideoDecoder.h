// A video decompressor for the coded frames of an AVI stream, chosen by the
// stream's four-character code. Frames go in tagged with their frame number
// (their place in the file) and pictures come out in display order carrying
// the number of the frame they are shown as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/ffmpeg/FFPicture.h"

namespace larkeen {

class TFFVideoDecoder {
public:
    // format: the stream's BITMAPINFOHEADER and whatever follows it (handed to
    // the decoder as its set-up data). Null when no decoder knows the code.
    static std::unique_ptr<TFFVideoDecoder> Open(uint32_t fourcc, const uint8_t* format, size_t formatSize);
    // Whether some decoder knows the four-character code.
    static bool CanDecode(uint32_t fourcc);

    ~TFFVideoDecoder();
    TFFVideoDecoder(const TFFVideoDecoder&) = delete;
    TFFVideoDecoder& operator=(const TFFVideoDecoder&) = delete;

    // Whether this is the DV decoder.
    bool IsDV() const;

    // Forgets every frame sent, before decoding starts again at a key frame.
    void Flush();
    // One coded frame. False when the decoder rejects it (the frame is then
    // simply missing from the output).
    bool Send(const uint8_t* data, size_t size, int64_t tag);
    // No more frames follow: the frames the decoder still holds come out.
    void Drain();
    bool Drained() const { return drained_; }
    // The next picture in display order and the frame number it shows; false
    // when the decoder needs more input first (or has nothing left after Drain).
    bool Receive(TFFPicture& picture, int64_t& tag);

private:
    struct TImpl;
    explicit TFFVideoDecoder(std::unique_ptr<TImpl> impl);

    std::unique_ptr<TImpl> impl_;
    int64_t lastTag_ = INT64_MIN / 2;
    bool drained_ = false;
};

} // namespace larkeen
