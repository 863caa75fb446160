// The slice walk that tells a whole slice from one cut short: every slice of
// streams made by our encoder and by ffmpeg (MPEG-1, MPEG-2 frame and field
// pictures) is whole and the last of each picture ends at its last
// macroblock; cut anywhere inside, the last slice is not whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TestFiles.h"
#include "tools/JoinTestSupport.h"
#include "tools/SliceCheck.h"
#include "tools/VideoSyntax.h"

namespace larkeen::test {
namespace {

// One slice's bytes in the elementary stream, from its start code up to the next start code or the
// end of the stream, with a copy of the picture context in force when the slice was met.
// LastOfPicture marks the final slice before a non-slice start code or the end of the data.
struct TSliceSpan {
    size_t Begin = 0, End = 0; // from the start code to the next start code
    TMPEGSliceContext Context;
    bool LastOfPicture = false;
};

// Every slice of a video elementary stream with what its picture says.
std::vector<TSliceSpan> Slices(const std::vector<uint8_t>& es) {
    // Offsets of every 00 00 01 prefix. The bound i + 3 < size keeps the code byte p[3] inside the
    // buffer, so a prefix in the last three bytes is never listed.
    std::vector<size_t> codes;
    for (size_t i = 0; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) codes.push_back(i);
    std::vector<TSliceSpan> slices;
    // Both contexts carry over from one start code to the next. The sequence header has to come
    // before a picture header, and the picture header before its coding extension, for a slice to
    // get complete values.
    TMPEGVideoSequenceInfo sequence;
    TMPEGSliceContext picture;
    for (size_t k = 0; k < codes.size(); ++k) {
        const size_t at = codes[k];
        // Each span runs to the next start code, so zero bytes that pad the stream stay inside the
        // span of the slice before them.
        const size_t end = k + 1 < codes.size() ? codes[k + 1] : es.size();
        const uint8_t* p = es.data() + at;
        const int32_t n = static_cast<int32_t>(end - at);
        const uint8_t code = p[3];
        if (code == MPEGVideoCode_SequenceHeader) {
            ParseMPEGSequenceHeader(p, n, sequence);
        } else if (code == MPEGVideoCode_Extension && MPEGExtensionId(p, n) == MPEGVideoExtension_Sequence) {
            ParseMPEGSequenceExtension(p, n, sequence);
        } else if (code == MPEGVideoCode_Picture) {
            TMPEGPictureHeader h;
            EXPECT_TRUE(ParseMPEGPictureHeader(p, n, h));
            // Cleared on each picture header so that coding-extension fields such as
            // PictureStructure from the previous picture never reach this one.
            picture = TMPEGSliceContext{};
            picture.MPEG2 = sequence.MPEG2;
            // Rounds up to whole macroblocks. For example, 352x288 gives 22 columns and 18 rows.
            picture.MacroblockWidth = (sequence.HorizontalSize + 15) / 16;
            picture.MacroblockRows = (sequence.VerticalSize + 15) / 16;
            // MPEG-1 carries no chroma format, so the MPEG-2 value for 4:2:0 is used.
            picture.ChromaFormat = sequence.MPEG2 ? sequence.ChromaFormat : 1;
            picture.CodingType = h.CodingType;
            // The picture header gives one f code per direction, so both components of each
            // direction take it. An MPEG-2 coding extension then overwrites all four values.
            picture.FCode[0][0] = picture.FCode[0][1] = h.ForwardFCode;
            picture.FCode[1][0] = picture.FCode[1][1] = h.BackwardFCode;
        } else if (code == MPEGVideoCode_Extension &&
                   MPEGExtensionId(p, n) == MPEGVideoExtension_PictureCoding) {
            TMPEGPictureCodingExtension e;
            EXPECT_TRUE(ParseMPEGPictureCodingExtension(p, n, e));
            // Copies the 2x2 f code array in row-major order, as four values from its first
            // element.
            std::copy(&e.FCode[0][0], &e.FCode[0][0] + 4, &picture.FCode[0][0]);
            picture.PictureStructure = e.PictureStructure;
            picture.FramePredFrameDCT = e.FramePredFrameDCT;
            picture.ConcealmentMotionVectors = e.ConcealmentMotionVectors;
            picture.IntraVLCFormat = e.IntraVLCFormat;
            // Interlaced sequences count rows in 32-line units. A frame picture (structure 3) has
            // twice ceil(V/32) rows and a field picture has ceil(V/32). For 480 lines that is 30
            // and 15; for 288 lines it is 18 and 9.
            if (!sequence.ProgressiveSequence)
                picture.MacroblockRows = e.PictureStructure == 3 ? 2 * ((sequence.VerticalSize + 31) / 32)
                                                                 : (sequence.VerticalSize + 31) / 32;
        } else if (code >= MPEGVideoCode_FirstSlice && code <= MPEGVideoCode_LastSlice) {
            // A slice is last of its picture when there is no further start code or the next code
            // lies outside the slice range, for example a picture or sequence-end code.
            const bool last = k + 1 >= codes.size() || es[codes[k + 1] + 3] < MPEGVideoCode_FirstSlice ||
                              es[codes[k + 1] + 3] > MPEGVideoCode_LastSlice;
            slices.push_back({at, end, picture, last});
        }
    }
    return slices;
}

// Pass one requires every slice to be read as whole and each picture's last slice to end at the
// final macroblock. Pass two cuts those last slices short and requires that they no longer reach
// it. `what` labels every failure.
void ExpectWholeAndCutSlicesTold(const std::vector<uint8_t>& es, const std::string& what) {
    const std::vector<TSliceSpan> slices = Slices(es);
    // Requires more than 20 slices, so a stream that yields few or no slices cannot pass by having
    // nothing to check.
    ASSERT_GT(slices.size(), 20u) << what;
    int failures = 0;
    for (const TSliceSpan& s : slices) {
        // Index of the picture's final macroblock. For example, 22 columns by 18 rows gives 395.
        const int32_t last = s.Context.MacroblockWidth * s.Context.MacroblockRows - 1;
        const int32_t got =
            MPEGSliceLastMacroblock(es.data() + s.Begin, static_cast<int32_t>(s.End - s.Begin), s.Context);
        // A negative result means the walk did not take the slice as whole.
        EXPECT_GE(got, 0) << what << ": slice at " << s.Begin;
        if (s.LastOfPicture) {
            EXPECT_EQ(got, last) << what << ": slice at " << s.Begin;
        }
        // Stops after the fourth negative result so one broken stream does not flood the output.
        if (got < 0 && ++failures > 3) return;
    }
    // Cut at a few places inside the coded data of each picture's last slice
    // (zero bytes that pad a picture to its bit rate may follow it): never
    // whole.
    for (const TSliceSpan& s : slices) {
        if (!s.LastOfPicture) continue;
        const int32_t last = s.Context.MacroblockWidth * s.Context.MacroblockRows - 1;
        // The coded length drops trailing zero bytes but never goes below 4. That keeps the cuts
        // inside real slice data rather than inside padding.
        size_t coded = s.End - s.Begin;
        while (coded > 4 && es[s.Begin + coded - 1] == 0) --coded;
        for (size_t size : {size_t{5}, coded / 3, coded / 2, coded - 1}) {
            if (size < 5 || size >= coded) continue;
            // Only reaching the final macroblock counts as failure here; a cut slice may give a
            // negative result or stop at an earlier macroblock.
            EXPECT_NE(MPEGSliceLastMacroblock(es.data() + s.Begin, static_cast<int32_t>(size), s.Context),
                      last)
                << what << ": slice at " << s.Begin << " cut to " << size << " bytes";
        }
    }
}

// Runs three of our encoding templates on the same AVI source and checks the video slices of each
// output. Skipped when HaveProgram reports no ffmpeg.
TEST(SliceCheck, WholeSlicesOfOurStreamsAndCutOnes) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not available";
    TScratchDir dir;
    const std::string avi = dir.File("source.avi");
    WriteJoinSourceAVI(avi, 1);
    for (const char* templateName : {"VideoCD_NTSC", "SuperVideoCD_NTSC", "DVD_NTSC"}) {
        const std::string out = dir.File(std::string(templateName) + ".mpg");
        EncodeWithTemplate(templateName, avi, "", out);
        // Slices works on a video elementary stream, so the video is taken out of the encoded
        // program stream before checking.
        ExpectWholeAndCutSlicesTold(DemuxedVideo(out), templateName);
    }
}

// ffmpeg's encoders use what ours do not: field pictures, 4:2:2, intra VLC
// format 1, concealment vectors, alternate f codes.
TEST(SliceCheck, WholeSlicesOfFFmpegStreams) {
    // Same skip rule as the test above; here ffmpeg both makes the source and encodes it.
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not available";
    TScratchDir dir;
    // Each case gives a label for failures and the encoder options that are placed after the input
    // arguments.
    struct TCase {
        const char* Name;
        std::vector<std::string> Options;
    } cases[] = {
        {"mpeg1", {"-c:v", "mpeg1video", "-bf", "2", "-g", "12", "-f", "mpeg1video"}},
        {"mpeg2 progressive", {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-f", "mpeg2video"}},
        {"mpeg2 interlaced",
         {"-c:v", "mpeg2video", "-flags", "+ildct+ilme", "-top", "1", "-bf", "2", "-f", "mpeg2video"}},
        {"mpeg2 4:2:2 intra vlc",
         {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-intra_vlc", "1", "-bf", "1", "-f", "mpeg2video"}},
        {"mpeg2 alternate scan, non-linear quantiser",
         {"-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-alternate_scan", "1", "-non_linear_quant", "1",
          "-qmax", "28", "-f", "mpeg2video"}},
    };
    // Every case writes the same out.m2v; "-y" lets ffmpeg overwrite the previous case's file.
    for (const TCase& c : cases) {
        const std::string out = dir.File("out.m2v");
        // One second of ffmpeg's lavfi test pattern at 352x288 and 25 frames per second is the
        // input for every case.
        std::vector<std::string> argv = {
            "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-t", "1"};
        argv.insert(argv.end(), c.Options.begin(), c.Options.end());
        argv.push_back(out);
        const TProcessResult r = RunProcess(argv);
        // A failed encode stops the test and shows ffmpeg's error text, since there would be no
        // stream to check.
        ASSERT_EQ(r.ExitCode, 0) << c.Name << ": " << r.Stderr;
        const std::string bytes = ReadWholeFile(out);
        // The file is read as a string and copied into bytes, because the slice walk takes a byte
        // vector.
        ExpectWholeAndCutSlicesTold(std::vector<uint8_t>(bytes.begin(), bytes.end()), c.Name);
    }
}

} // namespace
} // namespace larkeen::test
