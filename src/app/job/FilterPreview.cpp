/*
 * Builds what a filter dialog's preview shows. ArrangeTargetFor copies the MPEG picture's size,
 * aspect ratio and stream type into an arrangement target. TFilterPreviewSource reads frames
 * through its reader's frame cache. Render sends a frame down one of three paths: the
 * inverse-telecine builder, the reader's field deinterlace, or the object's own TVideoFilter,
 * which is reconfigured from the given settings on every call. The result is then clipped and
 * arranged when a target is given.
 */
#include "app/job/FilterPreview.h"

#include "app/job/FilterSettings.h"
#include "app/job/TelecineFrame.h"

namespace larkeen {

TArrangeTarget ArrangeTargetFor(const TMPEGConfig& config) {
    const auto& v = config.Video;
    TArrangeTarget t;
    t.Width = v.Width;
    t.Height = v.Height;
    t.AspectRatio = static_cast<uint32_t>(v.AspectRatio);
    // True only for the MPEG-2 stream type; every other type counts as not MPEG-2.
    t.MPEG2 = v.StreamType == MPEGVideoEncoder_StreamType_MPEG2;
    return t;
}

TFilterPreviewSource::TFilterPreviewSource(const std::string& videoFile, TCXPluginList& plugins)
    : reader_(std::make_unique<TVideoReader>(videoFile, true, plugins)) {
    // Previews read quickly; the encode decodes in full.
    reader_->SetReadFlag(false);
    filter_.EnablePreviewMode(true);
}

TFilterPreviewSource::~TFilterPreviewSource() = default;

bool TFilterPreviewSource::ReadCached(int64_t n, TDIB& image) {
    // FrameCount is 0 while no video can be read, so every frame number fails here in that case.
    if (n < 0 || n >= FrameCount()) return false;
    TImageCacheItemRef item = reader_->GetCachedFrame(n);
    if (item->Empty) return false;
    image = item->Image;
    return true;
}

bool TFilterPreviewSource::ReadSource(int64_t n, TDIB& image) {
    if (!CanRead()) return false;
    return ReadCached(n, image);
}

bool TFilterPreviewSource::Render(int64_t n, const TMPEGEncodeJob_Source_Video& video,
                                  const TArrangeTarget* target, TDIB& out) {
    if (!CanRead()) return false;
    // Set before any read, because the field-based paths depend on which field comes first.
    reader_->SetTopFieldFirst(video.TopFieldFirst);
    bool interlaced = video.InterlaceImage;
    TDIB image;
    if (video.EnableDeinterlaceEx) {
        if (!BuildTelecineFrame(video.DeinterlaceEx, *reader_, image, n)) return false;
        // The telecine picture is built progressive, so arrangement must not treat it as
        // interlaced.
        interlaced = false;
    } else if (video.EnableDeinterlace && IsFieldDeinterlaceType(video.Deinterlace)) {
        if (!reader_->ReadFrameAt(video.Deinterlace, image, 2 * n)) return false;
        interlaced = false;
    } else {
        if (!ReadCached(n, image)) return false;
        image.Detach();
        ConfigureVideoFilter(filter_, video, false);
        TDIB previous, next;
        TVideoFilter_Request request;
        request.FrameNumber = n;
        // Neighbours are read only when the filter asks for them and they exist. At frame 0
        // Previous stays null, and so does Next at the last frame.
        if (filter_.NeedsPrevious() && ReadCached(n - 1, previous)) request.Previous = &previous;
        if (filter_.NeedsNext() && ReadCached(n + 1, next)) request.Next = &next;
        filter_.Apply(image, request);
        // Only the filter's own frame-based deinterlace makes the picture progressive; otherwise
        // the source's InterlaceImage setting carries on.
        if (filter_.Deinterlace != VideoFilter_Deinterlace_None) interlaced = false;
    }
    if (target)
        ClipAndArrangeFrame(image, interlaced, video, *target, out);
    else
        out = std::move(image);
    return true;
}

} // namespace larkeen
