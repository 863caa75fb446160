/*
 * Checks how command-line words are split into options, marked by a leading - or /, and plain
 * arguments, and how the run mode is chosen from them. TParameter keeps at most 20 of each and
 * looks options up without regard to case, and NextColonToken cuts text into its colon-separated
 * parts. DecideCommandLineMode turns a parsed TParameter into a mode, host and ports;
 * RunCommandLineMode acts on that decision through the callbacks in TCommandLineFaces and through
 * the globals ServerPort, ClientModeHost and ClientModePort, which stay set from one test to the
 * next.
 */
#include "app/driver/Param.h"

#include <gtest/gtest.h>

using namespace larkeen;

namespace {

// Takes the words by value so each case can pass a braced list.
TParameter Params(std::vector<std::string> words) {
    return TParameter(words);
}

} // namespace

TEST(Parameter, SplitsOptionsAndArguments) {
    // Both - and / mark options; the marker is dropped and the case of the rest kept.
    TParameter p = Params({"-encode", "/Close", "project.lkj", "", "second"});
    ASSERT_EQ(p.OptionCount(), 2);
    EXPECT_EQ(p.Options(0), "encode");
    EXPECT_EQ(p.Options(1), "Close");
    ASSERT_EQ(p.ArgumentCount(), 2); // the empty word is skipped
    EXPECT_EQ(p.Arguments(0), "project.lkj");
    EXPECT_EQ(p.Arguments(1), "second");
    // Indexes outside either list give an empty string rather than failing.
    EXPECT_EQ(p.Options(-1), "");
    EXPECT_EQ(p.Options(2), "");
    EXPECT_EQ(p.Arguments(5), "");
    // Lookup ignores case but needs the whole name, while IndexOfOptionPrefix matches on the start
    // alone.
    EXPECT_TRUE(p.HasOption("CLOSE"));
    EXPECT_EQ(p.IndexOfOption("close"), 1);
    EXPECT_EQ(p.IndexOfOption("clos"), -1);
    EXPECT_EQ(p.IndexOfOptionPrefix("ENC"), 0);
}

TEST(Parameter, StopsAtTheArgumentThatFillsEitherList) {
    std::vector<std::string> words;
    for (int i = 0; i < 25; ++i) words.push_back("-o" + std::to_string(i));
    words.push_back("late.lkj");
    TParameter p = Params(words);
    // Parsing stops once 20 options are held, so the 21st and everything after it, the argument
    // included, is dropped.
    EXPECT_EQ(p.OptionCount(), 20);
    EXPECT_EQ(p.Options(19), "o19");
    EXPECT_EQ(p.ArgumentCount(), 0); // everything after the 20th option is ignored

    words.clear();
    for (int i = 0; i < 20; ++i) words.push_back("a" + std::to_string(i));
    words.push_back("-encode");
    p = Params(words);
    // The same limit applies to arguments: after the 20th, the option is never read.
    EXPECT_EQ(p.ArgumentCount(), 20);
    EXPECT_EQ(p.OptionCount(), 0);
}

TEST(Parameter, ColonTokensAreNotTrimmed) {
    std::string rest = "Client: host :99";
    // Each call returns the text up to the next colon and removes it and the colon from rest;
    // spaces are kept, and the last token is whatever remains.
    EXPECT_EQ(NextColonToken(rest), "Client");
    EXPECT_EQ(NextColonToken(rest), " host ");
    EXPECT_EQ(NextColonToken(rest), "99");
    EXPECT_EQ(rest, "");
    EXPECT_EQ(NextColonToken(rest), "");
}

// 2731 is the port both fields keep when the words give none or an unreadable one, as the abc case
// shows.
TEST(CommandLineMode, DecidesTheFace) {
    struct Case {
        std::vector<std::string> words;
        TCommandLineMode mode;
        int serverPort;
        std::string host;
        int clientPort;
    } cases[] = {
        {{"-Comment", "a.mpg"}, TCommandLineMode::Information, 2731, "", 2731},
        {{"/COMMENT"}, TCommandLineMode::Information, 2731, "", 2731},
        {{"-commentx"}, TCommandLineMode::MainWindow, 2731, "", 2731},
        {{"-mpegtool", "-comment"}, TCommandLineMode::Information, 2731, "", 2731},
        {{"-mpegtool", "-mode:server"}, TCommandLineMode::MPEGTool, 2731, "", 2731},
        {{"-mode:server"}, TCommandLineMode::Server, 2731, "", 2731},
        {{"-mode:Server:abc"}, TCommandLineMode::Server, 2731, "", 2731},
        {{"-mode:Server:5000"}, TCommandLineMode::Server, 5000, "", 2731},
        {{"-MODE:  Server:6000  "}, TCommandLineMode::Server, 6000, "", 2731},
        {{"-mode:Client:encsrv"}, TCommandLineMode::Client, 2731, "encsrv", 2731},
        {{"-mode:client:10.0.0.5:4000"}, TCommandLineMode::Client, 2731, "10.0.0.5", 4000},
        {{"-mode:Client"}, TCommandLineMode::Client, 2731, "", 2731},
        {{"-mode:Other"}, TCommandLineMode::MainWindow, 2731, "", 2731},
        {{"-encode", "p.lkj"}, TCommandLineMode::MainWindow, 2731, "", 2731},
    };
    // -comment must match exactly, so -commentx falls back to the main window, and -comment wins
    // over -mpegtool; the mode option ignores case and surrounding spaces.
    for (const Case& c : cases) {
        TCommandLineDecision d = DecideCommandLineMode(Params(c.words));
        SCOPED_TRACE(c.words.front());
        EXPECT_EQ(d.Mode, c.mode);
        EXPECT_EQ(d.ServerPort, c.serverPort);
        EXPECT_EQ(d.ClientHost, c.host);
        EXPECT_EQ(d.ClientPort, c.clientPort);
    }
}

TEST(CommandLineMode, ClientHostIsCutTo255Characters) {
    // A 300-character host is cut to 255 characters.
    TCommandLineDecision d = DecideCommandLineMode(Params({"-mode:Client:" + std::string(300, 'h')}));
    EXPECT_EQ(d.ClientHost.size(), 255u);
}

TEST(CommandLineMode, InformationModeShowsInvalidFileOnAnyFailure) {
    std::string text, caption;
    TCommandLineFaces faces;
    faces.ShowInformation = [&](const std::string& t, const std::string& c) {
        text = t;
        caption = c;
    };
    // With no file named, the caption ends after "Information on " and the text reports an invalid
    // file; the call still returns true.
    EXPECT_TRUE(RunCommandLineMode(Params({"-comment"}), faces));
    EXPECT_EQ(text, "Invalid MPEG file");
    EXPECT_EQ(caption, "Information on ");

    // An exception from the text builder is reported as an invalid file, and the caption shows
    // only the file's name without its directories.
    faces.BuildInformationText = [](const std::string&) -> std::string { throw std::runtime_error("bad"); };
    EXPECT_TRUE(RunCommandLineMode(Params({"-comment", "/media/clips/a.mpg"}), faces));
    EXPECT_EQ(text, "Invalid MPEG file");
    EXPECT_EQ(caption, "Information on a.mpg");

    faces.BuildInformationText = [](const std::string& f) { return "Video: " + f; };
    EXPECT_TRUE(RunCommandLineMode(Params({"-comment", "b.mpg"}), faces));
    EXPECT_EQ(text, "Video: b.mpg");
}

TEST(CommandLineMode, SetsTheRunSettings) {
    int shownPort = 0;
    TCommandLineFaces faces;
    faces.RunServer = [&](int port) { shownPort = port; };
    // Server mode hands the port to RunServer, stores it in the global ServerPort and returns
    // true.
    EXPECT_TRUE(RunCommandLineMode(Params({"-mode:Server:5000"}), faces));
    EXPECT_EQ(shownPort, 5000);
    EXPECT_EQ(ServerPort, 5000);

    // Client mode only stores host and port in the globals and returns false, as does a run with
    // no mode at all.
    EXPECT_FALSE(RunCommandLineMode(Params({"-mode:Client:encsrv:99"}), faces));
    EXPECT_EQ(ClientModeHost, "encsrv");
    EXPECT_EQ(ClientModePort, 99);
    EXPECT_FALSE(RunCommandLineMode(Params({"project.lkj"}), faces));
}

TEST(Parameter, AbsolutePathsAreArgumentsNotOptions) {
    TParameter p = Params({"/encode", "/media/clips/a.lkj", "/tmp", "-close"});
    ASSERT_EQ(p.OptionCount(), 2);
    EXPECT_EQ(p.Options(0), "encode");
    EXPECT_EQ(p.Options(1), "close");
    ASSERT_EQ(p.ArgumentCount(), 2);
    EXPECT_EQ(p.Arguments(0), "/media/clips/a.lkj");
    EXPECT_EQ(p.Arguments(1), "/tmp");
}
