// What a filter dialog's preview shows: frame n of the video source as read,
// and the same picture through the dialog's settings. Owns its own video
// reader (reading previews, not full decodes) and its own filter; used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/job/ImageArrange.h"
#include "app/job/MPEGEncodeJob.h"
#include "filter/engine/VideoFilter.h"
#include "filter/reader/FrameReader.h"

namespace larkeen {

// The MPEG frame the job's video configuration describes.
TArrangeTarget ArrangeTargetFor(const TMPEGConfig& config);

class TFilterPreviewSource {
public:
    // Opens the file as the encode does (MPEG files allowed); raises the reader's errors.
    explicit TFilterPreviewSource(const std::string& videoFile,
                                  TCXPluginList& plugins = TCXPluginList::GetPluginList());
    ~TFilterPreviewSource();

    TVideoReader& Reader() { return *reader_; }
    TVideoFilter& Filter() { return filter_; }
    bool CanRead() const { return reader_->CanReadVideo(); }
    int64_t FrameCount() const { return reader_->CanReadVideo() ? reader_->RangeLength() : 0; }
    long double FrameRate() const { return reader_->FrameRate(); }
    int32_t Width() const { return reader_->Width(); }
    int32_t Height() const { return reader_->Height(); }

    // Frame n of the source as it is; false when it cannot be read.
    bool ReadSource(int64_t n, TDIB& image);
    // Frame n through the settings: an inverse-telecine picture (n counts
    // the list's pictures), a field position 2n of a 2x-fps deinterlace, or
    // the frame with the per-frame filters (neighbour frames read as they
    // need); then, with a target, clipping and arrangement into the MPEG
    // frame. False when the picture cannot be read.
    bool Render(int64_t n, const TMPEGEncodeJob_Source_Video& video, const TArrangeTarget* target, TDIB& out);

private:
    bool ReadCached(int64_t n, TDIB& image);

    std::unique_ptr<TVideoReader> reader_;
    TVideoFilter filter_;
};

} // namespace larkeen
