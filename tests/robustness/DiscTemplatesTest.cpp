// Every Video-CD and Super Video CD template makes a stream vcdimager takes
// without a warning, also with a comment configured (the disc formats allow
// no free user data, so the comment is left out there), and both decoders
// read it cleanly.
#include "robustness/CliFixture.h"
#include "support/VideoDecodeCheck.h"
#include "system/MuxTestSupport.h"

namespace larkeen::test {
namespace {

class DiscTemplates : public CliFixture {};

TEST_F(DiscTemplates, VcdimagerTakesEveryDiscTemplateWithoutAWarning) {
    const std::string clip = MakeClip(dir_.File("clip.avi"), 30, 176, 120);
    const struct {
        const char* Template;
        const char* DiscType;
    } cases[] = {{"VideoCD_NTSC", "vcd2"},
                 {"VideoCD_PAL", "vcd2"},
                 {"SuperVideoCD_NTSC", "svcd"},
                 {"SuperVideoCD_PAL", "svcd"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Template);
        const std::string out = dir_.File(std::string(c.Template) + ".mpg");
        const TProcessResult r =
            Cli({"encode", "-q", "--video", clip, "-t", c.Template, "--set", "System.EnableCommentText=True",
                 "--set", "System.CommentText=holiday", "-o", out, "--info"});
        ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
        EXPECT_EQ(r.Stdout.find("encoded by"), std::string::npos) << r.Stdout;
        EXPECT_EQ(r.Stdout.find("holiday"), std::string::npos) << r.Stdout;
        const std::string folder = dir_.File(std::string(c.Template) + "/"); // an image of its own
        ForceDirectories(folder);
        ExpectDiscToolAccepts(out, c.DiscType, folder);
        ExpectDecodesSilently(out);
        if (HaveMpeg2dec()) {
            const TProcessResult mpeg2dec = RunProcess({"mpeg2dec", "-s", "-o", "null", out});
            EXPECT_EQ(mpeg2dec.ExitCode, 0) << mpeg2dec.Stderr;
        }
    }
    // Where free user data is allowed the comment and "encoded by" stay.
    const TProcessResult r =
        Cli({"encode", "-q", "--video", clip, "-t", "MPEG1", "--set", "System.EnableCommentText=True",
             "--set", "System.CommentText=holiday", "-o", dir_.File("mpeg1.mpg"), "--info"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_NE(r.Stdout.find("holiday\n\nencoded by Larkeen"), std::string::npos) << r.Stdout;
    ExpectDecodesSilently(dir_.File("mpeg1.mpg"));
}

} // namespace
} // namespace larkeen::test
