// The join's video walk over arbitrary bytes: the start-code scan, the header
// parsers, the group and picture rewriting and the truncation checks, for
// two pieces in a row with ranges taken from the input; then the ranges are
// read back. Also the time-stamp probe of multiplexed files.
#include <cstring>

#include "FuzzInput.h"
#include "MPEGEncoder/system/Headers.h"
#include "tools/JoinSink.h"
#include "tools/SourceProbe.h"
#include "tools/VideoJoin.h"
#include "tools/VideoSyntax.h"

using namespace larkeen;

namespace {

TMPEGVideoSequenceInfo DefaultHeader() {
    TMPEGVideoSequenceInfo v;
    v.HorizontalSize = 352;
    v.VerticalSize = 240;
    v.AspectRatioCode = 1;
    v.FrameRateCode = 4;
    v.BitRateValue = 2875;
    v.VBVBufferSizeValue = 20;
    std::memcpy(v.IntraMatrix, kMPEGDefaultIntraMatrix, 64);
    std::memset(v.NonIntraMatrix, 16, 64);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    auto stream = fuzz::MakeStream(data, size);

    // The header the pieces must match: the input's own first one when it
    // has one (so that the walk gets past the checks), else a Video-CD's.
    TMPEGVideoSequenceInfo header = DefaultHeader();
    for (size_t i = 0; i + 4 <= size && i < 64; ++i) {
        TMPEGVideoSequenceInfo parsed;
        if (ParseMPEGSequenceHeader(data + i, static_cast<int32_t>(size - i), parsed)) {
            header = parsed;
            const size_t next = i + 12;
            if (next < size)
                ParseMPEGSequenceExtension(data + next, static_cast<int32_t>(size - next), header);
            break;
        }
    }
    // Ranges in frames from the last bytes.
    const int64_t period =
        MPEGVideoFramePeriod(header.FrameRateCode, header.FrameRateExtensionN, header.FrameRateExtensionD);
    const uint8_t a = size > 0 ? data[size - 1] : 0, b = size > 1 ? data[size - 2] : 0;

    TMPEGRecordingSink sink;
    try {
        TMPEGJoinVideo join(sink, header);
        TMPEGJoinRange first, second;
        first.End = (a & 0x3F) != 0 ? (a & 0x3F) * period : -1;
        second.Start = (b & 0x1F) * period;
        for (const TMPEGJoinRange& range : {first, second}) {
            try {
                join.AddPiece(*stream, range, "fuzz");
            } catch (const Exception&) {
            }
        }
        join.Finish();
        sink.Materialize();
    } catch (const Exception&) {
    }

    // The parsers on their own, at every start code.
    for (size_t i = 0; i + 4 <= size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const int32_t n = static_cast<int32_t>(size - i);
        TMPEGGroupHeader g;
        TMPEGPictureHeader p;
        TMPEGPictureCodingExtension e;
        TMPEGVideoSequenceInfo v;
        ParseMPEGGroupHeader(data + i, n, g);
        ParseMPEGPictureHeader(data + i, n, p);
        ParseMPEGPictureCodingExtension(data + i, n, e);
        if (ParseMPEGSequenceHeader(data + i, n, v)) ParseMPEGSequenceDisplayExtension(data + i, n, v);
        MPEGPacketPTS(data + i + 4, n - 4, 0);
    }
    ReadMPEGSourceTimes(*stream);
    return 0;
}
