// "cmake --install" of the build puts the programs, templates, the external
// encoder definition, the manual page and the bash completion in place, and
// the installed larkeen-cli finds its templates and encoder definitions.
#include "robustness/CliFixture.h"

namespace larkeen::test {
namespace {

class Install : public CliFixture {};

TEST_F(Install, InstalledProgramFindsItsFiles) {
    // Without cmake there is no way to run the install step, so the whole test is skipped rather
    // than failed.
    if (!HaveProgram("cmake")) GTEST_SKIP() << "cmake is not installed";
    const std::string prefix = dir_.File("prefix");
    // The parent of ProgramFolder() is given as the build tree, and --prefix keeps every installed
    // file inside the scratch folder.
    const TProcessResult install =
        RunProcess({"cmake", "--install", ProgramFolder() + "..", "--prefix", prefix});
    ASSERT_EQ(install.ExitCode, 0) << install.Stdout << install.Stderr;
    // Each path is checked on its own, and the message names it, so one missing file does not hide
    // the others.
    for (const char* file : {"bin/larkeen-cli", "share/larkeen/templates/VideoCD_NTSC.mcf",
                             "share/larkeen/templates/MPEG2_HD1080.mcf", "share/larkeen/Larkeen.acf",
                             "share/man/man1/larkeen-cli.1", "share/bash-completion/completions/larkeen-cli"})
        EXPECT_TRUE(FileExists(prefix + "/" + file)) << file;

    // XDG_CONFIG_HOME points into the scratch folder, so the listing does not depend on the
    // tester's own configuration.
    const TProcessResult templates = RunProcess(
        {"env", "XDG_CONFIG_HOME=" + dir_.File("config"), prefix + "/bin/larkeen-cli", "templates"});
    EXPECT_EQ(templates.ExitCode, 0) << templates.Stderr;
    EXPECT_NE(templates.Stdout.find("SuperVideoCD_PAL"), std::string::npos) << templates.Stdout;

    const std::string page = ReadWholeFile(prefix + "/share/man/man1/larkeen-cli.1");
    // rfind with position 0 is a starts-with test: the page must open with this header.
    EXPECT_EQ(page.rfind(".TH LARKEEN-CLI 1", 0), 0u);
    EXPECT_NE(page.find(".SS encode"), std::string::npos);
    // bash -n only parses the completion script, catching syntax errors without running it.
    const TProcessResult bash =
        RunProcess({"bash", "-n", prefix + "/share/bash-completion/completions/larkeen-cli"});
    EXPECT_EQ(bash.ExitCode, 0) << bash.Stderr;

    // The installed definition drives TwoLAME where it is installed.
    if (!HaveProgram("twolame")) {
        // A printed note and return, not GTEST_SKIP, so the install checks above still count as
        // passed.
        std::printf("twolame is not installed (Debian package twolame): external encoder run skipped\n");
        return;
    }
    const std::string clip = MakeClip(dir_.File("clip.avi"), 30);
    const TProcessResult encode = RunProcess(
        {"env", "XDG_CONFIG_HOME=" + dir_.File("config"), prefix + "/bin/larkeen-cli", "encode", "-q",
         "--video", clip, "-t", "MPEG1", "--audio-encoder", "twolame", "-o", dir_.File("two.mpg")},
        dir_.Path());
    EXPECT_EQ(encode.ExitCode, 0) << encode.Stderr;
    // With -xerror and -err_detect explode, ffmpeg stops at the first decode error, and the
    // empty-stderr check below catches any error it reports.
    const TProcessResult decode = RunProcess({"ffmpeg", "-v", "error", "-err_detect", "explode", "-xerror",
                                              "-i", dir_.File("two.mpg"), "-f", "null", "-"});
    EXPECT_EQ(decode.ExitCode, 0) << decode.Stderr;
    EXPECT_EQ(decode.Stderr, "");
}

} // namespace
} // namespace larkeen::test
