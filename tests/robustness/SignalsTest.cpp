// Stopping an encode from outside: SIGINT, SIGTERM and SIGHUP each finish the
// stream as far as it got (a file both decoders read without a complaint)
// and end with 128 plus the signal; a second signal during that stop ends at
// once, removes the unfinished file and leaves the old target alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "robustness/CliFixture.h"
#include "support/VideoDecodeCheck.h"
#include "system/MuxTestSupport.h"

namespace larkeen::test {
namespace {

constexpr int kFrames = 1800; // a minute at 29.97 fps: far longer than the wait for the first megabyte

// larkeen-cli running in the background with standard error in a file.
class TRunningCli {
public:
    TRunningCli(const std::vector<std::string>& words, const std::string& folder, const std::string& errors) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            ::dup2(err, 1);
            ::dup2(err, 2);
            if (::chdir(folder.c_str()) != 0) ::_exit(126);
            std::vector<char*> argv;
            for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
            argv.push_back(nullptr);
            ::setenv("XDG_CONFIG_HOME", (folder + "config").c_str(), 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~TRunningCli() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    void Signal(int signal) const { ::kill(pid_, signal); }
    bool Running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // The exit code; -1 when killed by a signal.
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
};

int64_t FirstPartialSize(const std::string& folder) {
    for (const std::string& name : PartialFiles(folder)) {
        struct stat st {};
        if (::stat((folder + name).c_str(), &st) == 0 && st.st_size > 0) return st.st_size;
    }
    return 0;
}

class Signals : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        if (IsSkipped()) return;
        clip_ = MakeClip(dir_.File("long.avi"), kFrames);
    }

    // Starts an encode and waits until its unfinished output holds data (the
    // first megabyte went out), so that a signal lands mid-encode.
    std::unique_ptr<TRunningCli> StartEncode(const std::string& target) {
        auto cli =
            std::make_unique<TRunningCli>(std::vector<std::string>{CliProgram(), "encode", "-q", "--video",
                                                                   clip_, "-t", "VideoCD_NTSC", "-o", target},
                                          dir_.Path(), dir_.File("stderr.txt"));
        while (cli->Running() && FirstPartialSize(dir_.Path()) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return cli;
    }

    std::string clip_;
};

TEST_F(Signals, EachStopSignalFinishesADecodableStream) {
    const struct {
        int Signal;
        const char* Name;
    } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string target = dir_.File(std::string(c.Name) + ".mpg");
        std::unique_ptr<TRunningCli> cli = StartEncode(target);
        ASSERT_TRUE(cli->Running()) << "the encode ended before it could be stopped";
        cli->Signal(c.Signal);
        EXPECT_EQ(cli->Wait(), 128 + c.Signal);
        const std::string errors = ReadWholeFile(dir_.File("stderr.txt"));
        EXPECT_NE(errors.find(std::string("Stopped (") + c.Name + "): " + target), std::string::npos)
            << errors;
        ASSERT_TRUE(FileExists(target));
        EXPECT_EQ(PartialFiles(dir_.Path()), std::vector<std::string>{});
        ExpectDecodesSilently(target);
        if (HaveMpeg2dec()) {
            const TProcessResult mpeg2dec = RunProcess({"mpeg2dec", "-s", "-o", "null", target});
            EXPECT_EQ(mpeg2dec.ExitCode, 0) << mpeg2dec.Stderr;
            EXPECT_EQ(mpeg2dec.Stderr.find("error"), std::string::npos) << mpeg2dec.Stderr;
        } else {
            ADD_FAILURE() << "mpeg2dec is not installed (Debian package mpeg2dec)";
        }
        // Stopped early: fewer frames than the source has.
        const TProcessResult count =
            RunProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=nb_read_frames", "-of", "csv=p=0", target});
        EXPECT_GT(std::atoi(count.Stdout.c_str()), 0);
        EXPECT_LT(std::atoi(count.Stdout.c_str()), kFrames);
    }
}

// A second signal while the first one's stop is under way: nothing is
// finished, the old target keeps its bytes, the unfinished file goes. (A
// second SIGINT sent at once could merge with the first while both are
// pending, so the second one here is SIGHUP; any second signal acts alike.)
TEST_F(Signals, SecondSignalEndsAtOnceAndKeepsTheOldTarget) {
    const std::string target = dir_.File("kept.mpg");
    const std::string old = "an earlier encode\n";
    WriteWholeFile(target, old);
    std::unique_ptr<TRunningCli> cli = StartEncode(target);
    ASSERT_TRUE(cli->Running()) << "the encode ended before it could be stopped";
    cli->Signal(SIGINT);
    cli->Signal(SIGHUP);
    const int code = cli->Wait();
    EXPECT_TRUE(code == 128 + SIGINT || code == 128 + SIGHUP) << code;
    const std::string errors = ReadWholeFile(dir_.File("stderr.txt"));
    EXPECT_NE(errors.find("stopped at once"), std::string::npos) << errors;
    EXPECT_EQ(ReadWholeFile(target), old);
    EXPECT_EQ(PartialFiles(dir_.Path()), std::vector<std::string>{});
}

} // namespace
} // namespace larkeen::test
