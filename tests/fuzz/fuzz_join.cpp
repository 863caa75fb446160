// The join's video walk over arbitrary bytes: the start-code scan, the header
// parsers, the group and picture rewriting and the truncation checks (the
// last slice's macroblock walk among them), for two pieces in a row with
// ranges taken from the input; then the ranges are read back. Also the
// time-stamp probe of multiplexed files, the slice walk on every slice with
// a context taken from the input, and the duration counts of "info --json".
#include <cstring>

#include "FuzzInput.h"
#include "MPEGEncoder/system/Headers.h"
#include "tools/JoinSink.h"
#include "tools/SliceCheck.h"
#include "tools/SourceProbe.h"
#include "tools/StreamDuration.h"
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
        if (data[i + 3] >= MPEGVideoCode_FirstSlice && data[i + 3] <= MPEGVideoCode_LastSlice) {
            // The picture's description from the bytes after the slice's own.
            const uint8_t c = size > 8 ? data[size - 3] : 0, d = size > 8 ? data[size - 4] : 0;
            TMPEGSliceContext context;
            context.MPEG2 = (c & 1) != 0;
            context.MacroblockWidth = (header.HorizontalSize + 15) / 16;
            context.MacroblockRows = (header.VerticalSize + 15) / 16;
            context.ChromaFormat = 1 + (c >> 1) % 3;
            context.CodingType = 1 + (c >> 3) % 4;
            context.PictureStructure = 1 + (c >> 5) % 3;
            context.FramePredFrameDCT = (d & 1) != 0;
            context.ConcealmentMotionVectors = (d & 2) != 0;
            context.IntraVLCFormat = (d & 4) != 0;
            context.TallPicture = (d & 8) != 0;
            context.FCode[0][0] = context.FCode[1][1] = 1 + (d >> 4) % 9;
            context.FCode[0][1] = context.FCode[1][0] = 1 + (d >> 5) % 9;
            MPEGSliceLastMacroblock(data + i, n, context);
        }
    }
    ReadMPEGSourceTimes(*stream);
    for (int32_t kind : {MPEGStreamKind_Video, MPEGStreamKind_Audio, MPEGStreamKind_AC3}) {
        stream->Seek(soFromBeginning, 0);
        MPEGStreamDuration(*stream, kind);
    }
    return 0;
}
