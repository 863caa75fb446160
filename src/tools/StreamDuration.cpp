/*
 * Measures an elementary stream's playing time by counting its frames. For video, each picture
 * found by TMPEGStartCodeScanner gets a field count, which a later picture coding extension may
 * change; the count is added when the next picture or sequence header arrives. For audio, a byte
 * window slides over the data, and each frame header that decodes adds its samples over its rate,
 * after which its length is skipped.
 */
#include "tools/StreamDuration.h"

#include <algorithm>
#include <memory>

#include "MPEGEncoder/system/Headers.h"
#include "tools/StartCodeScanner.h"
#include "tools/VideoSyntax.h"

namespace larkeen {

namespace {

constexpr int32_t kReadBlock = 64 << 10;
// An audio frame header takes this many bytes (AC-3 syncinfo and bsi start).
constexpr int32_t kAudioHeaderBytes = 8;

double VideoDuration(TLargeStream& stream) {
    TMPEGStartCodeScanner scan(stream);
    TMPEGVideoSequenceInfo sequence;
    bool haveSequence = false;
    double seconds = 0;
    int32_t pending = 0; // fields of the picture under way
    // Adds the fields at the rate of the sequence header in force, so 3 fields at 25 frames/s add
    // 3 / 50 = 0.06 s. Pictures before any valid sequence header add nothing.
    auto finishPicture = [&] {
        const double rate = haveSequence ? sequence.FrameRate() : 0;
        if (pending > 0 && rate > 0) seconds += pending / (2 * rate);
        pending = 0;
    };
    while (scan.Next()) {
        const uint8_t code = scan.Code();
        // Slice codes carry no timing and are passed without reading their bytes.
        if (code >= MPEGVideoCode_FirstSlice && code <= MPEGVideoCode_LastSlice) continue;
        const uint8_t* p = nullptr;
        const int32_t n = scan.Bytes(kMPEGVideoMaxHeaderBytes, p);
        if (code == MPEGVideoCode_SequenceHeader) {
            // The picture under way is timed before the new header can change the rate.
            finishPicture();
            TMPEGVideoSequenceInfo s;
            if (ParseMPEGSequenceHeader(p, n, s)) {
                sequence = s;
                haveSequence = true;
            }
        } else if (code == MPEGVideoCode_Picture) {
            finishPicture();
            // Two fields until an extension says otherwise, which is what an MPEG-1 picture stays.
            pending = 2;
        } else if (code == MPEGVideoCode_Extension && haveSequence) {
            const uint8_t id = MPEGExtensionId(p, n);
            if (id == MPEGVideoExtension_Sequence) {
                ParseMPEGSequenceExtension(p, n, sequence);
            } else if (id == MPEGVideoExtension_PictureCoding && pending > 0) {
                TMPEGPictureCodingExtension e;
                if (!ParseMPEGPictureCodingExtension(p, n, e)) continue;
                // A field picture counts one field, so a pair adds one frame period. In a
                // progressive sequence repeat_first_field gives 4 fields, or 6 with
                // top_field_first. An interlaced frame with repeat_first_field shows 3.
                if (e.PictureStructure != 3)
                    pending = 1;
                else if (sequence.ProgressiveSequence)
                    pending = 2 * (1 + (e.RepeatFirstField ? (e.TopFieldFirst ? 2 : 1) : 0));
                else
                    pending = 2 + (e.RepeatFirstField ? 1 : 0);
            }
        }
    }
    finishPicture();
    return seconds;
}

// Walks frame headers: a frame found is counted and skipped whole; anything
// else is passed over a byte at a time.
double AudioDuration(TLargeStream& stream, bool ac3) {
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kReadBlock);
    int32_t start = 0, end = 0;
    int64_t skip = 0; // bytes of the current frame still to pass
    double seconds = 0;
    for (;;) {
        // Fewer than a header's bytes are left, so the rest moves to the front and the window
        // refills. At the end of the data up to 7 trailing bytes go uncounted.
        if (end - start < kAudioHeaderBytes) {
            std::copy(buffer.get() + start, buffer.get() + end, buffer.get());
            end -= start;
            start = 0;
            const int32_t got = stream.Read(buffer.get() + end, kReadBlock - end);
            if (got <= 0) break;
            end += got;
            continue;
        }
        // A frame's length may run past the window, so skip carries the remainder across refills.
        if (skip > 0) {
            const int32_t step = static_cast<int32_t>(std::min<int64_t>(skip, end - start));
            start += step;
            skip -= step;
            continue;
        }
        const uint8_t* p = buffer.get() + start;
        int32_t length = 0, samples = 0, rate = 0;
        if (ac3) {
            TAC3FrameHeader h;
            if (IsAC3Sync(p) && DecodeAC3Header(p, h)) {
                length = h.FrameLength;
                samples = kAC3SamplesPerFrame;
                rate = h.SamplingRate;
            }
        } else {
            TMPEGAudioFrameHeader h;
            if (DecodeMPEGAudioHeader(p, h)) {
                length = h.FrameLength;
                samples = h.SamplesPerFrame;
                rate = h.SamplingRate;
            }
        }
        if (length <= 0 || rate <= 0) {
            // No frame header here, so the next byte is tried to find sync again.
            ++start;
            continue;
        }
        // A frame counts as soon as its header decodes. skip starts from the header's first byte,
        // so the header is passed with the frame.
        seconds += static_cast<double>(samples) / rate;
        skip = length;
    }
    return seconds;
}

} // namespace

double MPEGStreamDuration(TLargeStream& stream, int32_t kind) {
    switch (kind) {
    case MPEGStreamKind_Video:
        return VideoDuration(stream);
    case MPEGStreamKind_Audio:
        return AudioDuration(stream, false);
    case MPEGStreamKind_AC3:
        return AudioDuration(stream, true);
    default:
        return 0;
    }
}

} // namespace larkeen
