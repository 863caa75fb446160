/*
 * Turns a field position and deinterlace type into the frames to read and the per-frame type to
 * apply. ResolveFieldRequest maps the double-rate field types onto per-frame types. It also moves
 * odd positions of one-field types to an even position. ReadFieldPosition then fetches one frame,
 * or two that WeaveFields combines. It sets the filter's field order and the request's deinterlace
 * override, and fetches neighbour frames for adaptive types before applying the filter.
 */
#include "filter/deinterlace/FieldReader.h"

#include <cstring>

#include "filter/engine/FilterTypes.h"

namespace larkeen {

TFieldRequest ResolveFieldRequest(uint8_t type, int64_t position) {
    TFieldRequest r{position, type};
    // A negative position is returned unchanged; ReadFieldPosition then rejects it.
    if (position < 0) return r;
    const bool odd = (position & 1) != 0;
    // The position rounded down to even: 7 gives 6.
    const int64_t frameStart = (position / 2) * 2;
    switch (type) {
    // The blend types keep the position, so an odd position blends the woven picture.
    case VideoFilter_Deinterlace_Field_Double:
        return {position, VideoFilter_Deinterlace_Double};
    case VideoFilter_Deinterlace_Field_DoubleEx:
        return {position, VideoFilter_Deinterlace_DoubleEx};
    case VideoFilter_Deinterlace_Field_TopBottomField:
        // Position 6 keeps the top field of frame 3, and position 7 keeps the bottom field of the
        // same frame.
        return {frameStart,
                uint8_t(odd ? VideoFilter_Deinterlace_BottomField : VideoFilter_Deinterlace_TopField)};
    case VideoFilter_Deinterlace_Field_TopBottomFieldEx:
        return {frameStart,
                uint8_t(odd ? VideoFilter_Deinterlace_BottomFieldEx : VideoFilter_Deinterlace_TopFieldEx)};
    case VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime:
        return {frameStart, uint8_t(odd ? VideoFilter_Deinterlace_BottomFieldEx_Anime
                                        : VideoFilter_Deinterlace_TopFieldEx_Anime)};
    case VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2:
        return {frameStart, uint8_t(odd ? VideoFilter_Deinterlace_BottomFieldEx_Anime2
                                        : VideoFilter_Deinterlace_TopFieldEx_Anime2)};
    default:
        break;
    }
    // A per-frame type keeping one field cannot use a woven picture: it takes
    // the whole frame whose field it would keep.
    if (odd && type >= VideoFilter_Deinterlace_TopField && type <= VideoFilter_Deinterlace_TopFieldEx_Anime2)
        r.Position = frameStart + 2;
    else if (odd && ((type >= VideoFilter_Deinterlace_BottomField &&
                      type <= VideoFilter_Deinterlace_BottomFieldEx_Anime2) ||
                     type == VideoFilter_Deinterlace_DoubleEx))
        r.Position = frameStart;
    return r;
}

void WeaveFields(const TDIB& a, const TDIB& b, bool topFieldFirst, TDIB& out) {
    out.Allocate(a.Width(), a.Height());
    const size_t bytes = size_t(a.Width()) * 3;
    // With top field first, odd rows come from a and even rows from b; otherwise the reverse.
    const int32_t parity = topFieldFirst ? 1 : 0;
    for (int32_t y = 0; y < a.Height(); ++y)
        std::memcpy(out.ScanLine(y), ((y & 1) == parity ? a : b).ScanLine(y), bytes);
}

bool ReadFieldPosition(const TFieldFrameFetch& fetch, int64_t frameCount, TVideoFilter& filter, uint8_t type,
                       TDIB& image, int64_t position, bool topFieldFirst) {
    const TFieldRequest r = ResolveFieldRequest(type, position);
    if (r.Position < 0) return false;
    // The frame index: position 8 reads frame 4, and position 9 weaves frames 4 and 5.
    const int64_t k = r.Position / 2;
    bool order = topFieldFirst;
    if ((r.Position & 1) == 0) {
        if (k >= frameCount || !fetch(k, image)) return false;
    } else {
        TDIB a, b;
        if (k + 1 >= frameCount || !fetch(k, a) || !fetch(k + 1, b)) return false;
        // Frames of different sizes cannot be woven, so the read fails.
        if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
        WeaveFields(a, b, topFieldFirst, image);
        // The second field of frame k comes first in the woven picture.
        order = !topFieldFirst;
    }
    // Type 0 returns the raw or woven picture without touching filter.
    if (r.Type == VideoFilter_Deinterlace_None) return true;

    // The filter's own deinterlace is switched off, so the per-frame type reaches it only through
    // the request's override.
    filter.Deinterlace = VideoFilter_Deinterlace_None;
    filter.TopFieldFirst = order;
    TVideoFilter_Request request;
    request.FrameNumber = k;
    request.DeinterlaceOverride = r.Type;
    filter.GetNeighbourNeeds(request);
    TDIB previous, next;
    if (IsAdaptiveDeinterlaceType(r.Type)) {
        // A neighbour outside 0..frameCount − 1, or one that fails to read, leaves its pointer
        // unset.
        if (k - 1 >= 0 && k - 1 < frameCount && fetch(k - 1, previous)) request.Previous = &previous;
        if (k + 1 < frameCount && fetch(k + 1, next)) request.Next = &next;
    }
    filter.Apply(image, request);
    return true;
}

} // namespace larkeen
