// The decoding harness itself, on streams made by ffmpeg's encoder (a peer,
// used here only to produce known-good and known-bad input).
#include <gtest/gtest.h>

#include "support/Process.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"

using namespace larkeen::test;

namespace {

// Encodes ffmpeg's lavfi test pattern at 176 × 144 and 25 fps into an elementary stream of the
// given codec and pixel format. The file is named .m1v for mpeg1video and .m2v otherwise. Returns
// an empty name when ffmpeg fails.
std::string MakeReferenceStream(const TScratchDir& dir, const char* codec, const char* pixFmt, int frames) {
    std::string out = dir.File(std::string("ref.") + (std::string(codec) == "mpeg1video" ? "m1v" : "m2v"));
    TProcessResult r = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=176x144:rate=25", "-frames:v", std::to_string(frames), "-pix_fmt",
                                   pixFmt, "-c:v", codec, "-q:v", "2", "-y", out});
    return r.ExitCode == 0 ? out : std::string();
}

}  // namespace

TEST(VideoDecodeCheck, BothDecodersAgreeOnAGoodStream) {
    // Both decoders must be present, because the test compares one with the other.
    if (!HaveFFmpeg() || !HaveMpeg2dec()) GTEST_SKIP() << "needs ffmpeg and mpeg2dec (Debian packages ffmpeg, mpeg2dec)";
    TScratchDir dir;
    for (int chroma : {1, 2}) {
        // Chroma 1 uses MPEG-1 at 4:2:0 and chroma 2 uses MPEG-2 at 4:2:2, both six frames.
        std::string file = MakeReferenceStream(dir, chroma == 1 ? "mpeg1video" : "mpeg2video",
                                               chroma == 1 ? "yuv420p" : "yuv422p", 6);
        ASSERT_FALSE(file.empty());
        // Append a sequence end code so that mpeg2dec flushes its last picture.
        std::string bytes = ReadWholeFile(file) + std::string("\x00\x00\x01\xB7", 4);
        WriteWholeFile(file, bytes);
        // ffmpeg's own decode becomes the expected frames, so ExpectDecodesTo then checks that
        // mpeg2dec agrees with it at 50 dB or better.
        TDecodedVideo a = DecodeWithFFmpeg(file, 176, 144, chroma);
        ASSERT_TRUE(a.Ok) << a.Diagnostics;
        ASSERT_EQ(a.Frames.size(), 6u);
        // ExpectDecodesTo can end with a fatal assertion inside itself, which
        // ASSERT_NO_FATAL_FAILURE passes on to this test.
        ASSERT_NO_FATAL_FAILURE(ExpectDecodesTo(file, a.Frames, chroma, 50.0));
    }
}

TEST(VideoDecodeCheck, CorruptStreamFails) {
    if (!HaveFFmpeg()) GTEST_SKIP() << "needs ffmpeg (Debian package ffmpeg)";
    TScratchDir dir;
    std::string file = MakeReferenceStream(dir, "mpeg1video", "yuv420p", 3);
    ASSERT_FALSE(file.empty());
    std::string bytes = ReadWholeFile(file);
    // Overwrites up to 64 bytes, starting one third into the file, with a position-dependent
    // pattern, and stays inside the file if it is short.
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64 && i < bytes.size(); ++i) bytes[i] = char(0x5A ^ i);
    WriteWholeFile(file, bytes);
    // The decode fails through a nonzero exit, an error message, or output that is not whole
    // frames.
    EXPECT_FALSE(DecodeWithFFmpeg(file, 176, 144, 1).Ok);
}
