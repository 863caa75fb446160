// External MPEG audio encoders: the definition file, the command line built
// from its ":param" lines, and a run of a stand-in encoder script.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "app/driver/EncodeDriverHost.h"
#include "app/driver/ExternalAudioEncoder.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "support/TestFiles.h"

namespace larkeen::test {
namespace {

// Layers 1 to 3 map to stream types 0 to 2. The source name contains a space so that the tests
// show how a file name is quoted on the command line.
TExternalEncoderContext Context(int layer = 2, int bitRate = 192000, bool crc = false) {
    TExternalEncoderContext c;
    c.Params.StreamType = static_cast<TMPEGAudioEncoder_StreamType>(layer - 1);
    c.Params.BitRate = bitRate;
    c.Params.CalcCRC = crc;
    c.SourceFileName = "/tmp/in put.wav";
    c.DestFileName = "/tmp/out.mpa";
    return c;
}

// Each line splits into a format, an optional condition after a colon outside quotes, and a "!"
// that negates that condition. Spaces around the quoted part and the condition are dropped.
TEST(ExternalEncoderParamLine, SplitsFormatConditionAndNegation) {
    struct TCase {
        const char* Line;
        const char* Format;
        const char* Condition;
        bool Negated;
    };
    const TCase cases[] = {
        {"-q 5 -v", "-q 5 -v", "", false},          // neither quote nor colon: all format
        {"\"-x\":!CalcCRC", "-x", "CalcCRC", true}, // quoted format, negated condition
        {" \" -b %s\" : BitRate_kbps ", " -b %s", "BitRate_kbps", false},
        {"\"c:\\enc\\x %s\":SrcFileName", "c:\\enc\\x %s", "SrcFileName", false}, // colons inside quotes
        {"\"-m m\"", "-m m", "", false},                                          // quote without condition
        {"-e:! Layer_3", "-e", "Layer_3", true},                                  // unquoted with condition
    };
    for (const TCase& c : cases) {
        const TExternalEncoderParamLine p = ParseExternalEncoderParamLine(c.Line);
        EXPECT_EQ(p.Format, c.Format) << c.Line;
        EXPECT_EQ(p.Condition, c.Condition) << c.Line;
        EXPECT_EQ(p.Negated, c.Negated) << c.Line;
    }
}

// The line with the mixed-case dESTfILEnAME still supplies the output name, so condition names are
// matched without regard to case. NoSuchFlag adds nothing. Layer_3 is false for Layer II, so -l is
// left out. In Layer II, 192 kbit/s is index 10.
TEST(ExternalEncoderCommandLine, ConditionsDecideWhichPiecesGoIn) {
    const std::vector<std::string> lines = {"-q 5",
                                            "\" -x\":!CalcCRC",
                                            "\" -i %s\":BitRate_index",
                                            "\" -l%s\":Layer_3",
                                            "\" -m s\":ChannelMode_Stereo",
                                            "\" %s\":SrcFileName",
                                            "\" %s\":dESTfILEnAME",
                                            "\" -z\":NoSuchFlag"};
    EXPECT_EQ(BuildExternalEncoderCommandLine(lines, Context(2, 192000, false)),
              "-q 5 -x -i 10 -m s \"/tmp/in put.wav\" \"/tmp/out.mpa\"");
    // CRC on: no -x. Layer I at 192 kbit/s is index 6; 200 kbit/s is in no table.
    EXPECT_EQ(BuildExternalEncoderCommandLine(lines, Context(1, 192000, true)),
              "-q 5 -i 6 -m s \"/tmp/in put.wav\" \"/tmp/out.mpa\"");
    // A bit rate missing from the table drops the BitRate_index piece but keeps the others.
    EXPECT_EQ(BuildExternalEncoderCommandLine(lines, Context(2, 200000, true)),
              "-q 5 -m s \"/tmp/in put.wav\" \"/tmp/out.mpa\"");
    // Every %s in one format gets the same value.
    EXPECT_EQ(BuildExternalEncoderCommandLine({"\"-b %s -B %s\":BitRate_kbps"}, Context()), "-b 192 -B 192");
}

TEST(ExternalEncoderCommandLine, SplitsLikeAShellForDoubleQuotes) {
    // Quotes join x"y z"w into a single word, and "" yields an empty word. Whitespace alone yields
    // no words.
    EXPECT_EQ(SplitCommandLine("  -q 5 \"/tmp/in put.wav\" x\"y z\"w \"\" end "),
              (std::vector<std::string>{"-q", "5", "/tmp/in put.wav", "xy zw", "", "end"}));
    EXPECT_TRUE(SplitCommandLine(" \t ").empty());
}

// [info] maps program file names to encoder names. Each "<name>:info" section lists the supported
// layers, and "<name>:param" gives the command-line pieces. The script below relies on SrcFileName
// and DestFileName arriving as $1 and $2.
const char* kDefinition = "[info]\n"
                          "fakeenc.sh=Fake encoder\n"
                          "nolayers.sh=No layers\n"
                          "[Fake encoder:info]\n"
                          "SupportTypes= 1 , 2\n"
                          "[Fake encoder:param]\n"
                          "\"%s\":SrcFileName\n"
                          "\" %s\":DestFileName\n"
                          "\" -crc\":CalcCRC\n"
                          "[No layers:info]\n"
                          "SupportTypes=\n";

TEST(ExternalEncoderDefinition, ReadsNameLayersAndParams) {
    const TIniLines ini = TIniLines::FromText(kDefinition);
    // FAKEENC.SH in a folder still finds fakeenc.sh, so the program is looked up by file name
    // alone, without regard to case.
    const TExternalEncoderDefinition d(ini, "/opt/enc/FAKEENC.SH");
    EXPECT_EQ(d.Name(), "Fake encoder");
    EXPECT_EQ(d.Layers(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(d.SupportsLayer(2));
    EXPECT_FALSE(d.SupportsLayer(3)); // the driver falls back to its own rules for Layer III
    EXPECT_EQ(d.ParamLines().size(), 3u);

    // other.sh has no [info] entry, and nolayers.sh lists no layers. Both are refused with the
    // same message built from the file name.
    for (const char* program : {"/opt/enc/other.sh", "nolayers.sh"}) {
        try {
            TExternalEncoderDefinition bad(ini, program);
            ADD_FAILURE() << program << " accepted";
        } catch (const EExternalAudioEncoderError& e) {
            EXPECT_EQ(std::string(e.what()),
                      ExtractFileName(program) + " cannot be used as an external encoder");
        }
    }
}

// ---- Running a stand-in encoder ------------------------------------------------------

// An encoder script that keeps a copy of the wave file it got and writes the
// given bytes as its output, after sleeping the given seconds.
std::string WriteEncoderScript(const TScratchDir& dir, const std::string& name, const std::string& outputFile,
                               int sleepSeconds = 0) {
    const std::string script = dir.File(name);
    std::string body = "#!/bin/sh\n";
    if (sleepSeconds) body += "sleep " + std::to_string(sleepSeconds) + "\n";
    body += "cp \"$1\" \"" + dir.File("seen.wav") + "\"\n";
    body += "pwd > \"" + dir.File("cwd.txt") + "\"\n";
    if (!outputFile.empty()) body += "cp \"" + outputFile + "\" \"$2\"\n";
    WriteWholeFile(script, body);
    // The script must be executable so it can be started as a program.
    chmod(script.c_str(), 0755);
    return script;
}

// FrameCount is in video frames at FrameRate 25, so 50 frames last 2 s. Each sample is its
// absolute sample-frame index masked to 15 bits, which lets the test check order in the written
// wave file.
TExternalAudioInput RampInput(int64_t frames, int32_t rate) {
    TExternalAudioInput in;
    in.Format = TWaveFormat::MakePCM(2, rate, 16);
    in.FrameCount = frames;
    in.FrameRate = 25;
    in.Read = [](int32_t count, void* buffer, int32_t bytes, int64_t first) {
        EXPECT_LE(count * 4, bytes);
        auto* s = static_cast<int16_t*>(buffer);
        for (int32_t i = 0; i < count; ++i)
            s[2 * i] = s[2 * i + 1] = static_cast<int16_t>((first + i) & 0x7FFF);
        return count;
    };
    return in;
}

TEST(ExternalEncoderRun, HandsTheWaveFileOverAndTakesItsOutput) {
    TScratchDir dir;
    const std::string fixed = dir.File("fixed.mp2");
    // The explicit length of 20 is needed because the literal contains a zero byte.
    WriteWholeFile(fixed, std::string("\xFF\xFD\x94\x00 stand-in audio", 20));
    const std::string script = WriteEncoderScript(dir, "fakeenc.sh", fixed);
    const TIniLines ini = TIniLines::FromText(kDefinition);
    THeadlessEncodeDriverHost host;
    std::vector<std::string> status;
    host.OnStatus = [&](const std::string& s) { status.push_back(s); };
    int elapsedCalls = 0;
    std::string waveName, outputName;
    {
        TExternalAudioEncoderRun run(script, TExternalEncoderDefinition(ini, script), dir.Path());
        TLargeFileStream& out =
            run.Run(RampInput(50, 44100), TMPEGAudioEncoderParams{}, host, [&] { ++elapsedCalls; });
        waveName = run.WaveFileName();
        outputName = run.OutputFileName();
        EXPECT_EQ(ExtractFilePath(outputName), dir.Path());
        EXPECT_EQ(ExtractFileExt(outputName), ".mpa");
        std::string got(static_cast<size_t>(out.GetSize()), '\0');
        out.ReadBuffer(got.data(), static_cast<int32_t>(got.size()));
        EXPECT_EQ(got, ReadWholeFile(fixed));
        EXPECT_FALSE(FileExists(waveName)) << "the temporary wave file is removed once the encoder is done";
    }
    EXPECT_FALSE(FileExists(outputName)) << "the encoder's output goes with the run";
    EXPECT_GT(elapsedCalls, 0);
    // dir.Path() ends with a separator, so one is appended to pwd's output before comparing.
    EXPECT_EQ(Trim(ReadWholeFile(dir.File("cwd.txt"))) + "/", dir.Path()) << "runs in its own folder";
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.front(), "Creating temporary wave file...");
    EXPECT_NE(std::find(status.begin(), status.end(), "Encoding MPEG-Audio file..."), status.end());
    EXPECT_EQ(status.back(), "");

    // 2 s at 44100 Hz, less one sample frame, as a 16-byte-format PCM wave file.
    const std::string wave = ReadWholeFile(dir.File("seen.wav"));
    ASSERT_GE(wave.size(), 44u);
    EXPECT_EQ(wave.substr(0, 4), "RIFF");
    uint32_t fmtSize = 0, dataSize = 0;
    std::memcpy(&fmtSize, wave.data() + 16, 4);
    std::memcpy(&dataSize, wave.data() + 40, 4);
    EXPECT_EQ(fmtSize, 16u);
    EXPECT_EQ(dataSize, (88200u - 1) * 4);
    EXPECT_EQ(wave.size(), 44u + dataSize);
    int16_t last = 0;
    std::memcpy(&last, wave.data() + wave.size() - 2, 2);
    // The last sample frame has index 88198, masked with 0x7FFF.
    EXPECT_EQ(last, static_cast<int16_t>((88200 - 2) & 0x7FFF)) << "samples arrive in order";
}

// A script that does not exist cannot start. A script that writes no output is reported as unable
// to run.
TEST(ExternalEncoderRun, ReportsProgramsThatCannotStartOrWriteNothing) {
    TScratchDir dir;
    const TIniLines ini = TIniLines::FromText(kDefinition);
    THeadlessEncodeDriverHost host;
    const std::string missing = dir.File("fakeenc.sh");
    {
        TExternalAudioEncoderRun run(missing, TExternalEncoderDefinition(ini, missing), dir.Path());
        try {
            run.Run(RampInput(5, 32000), TMPEGAudioEncoderParams{}, host, {});
            ADD_FAILURE() << "a missing program ran";
        } catch (const EExternalAudioEncoderError& e) {
            EXPECT_STREQ(e.what(), "Could not start external encoder fakeenc.sh");
        }
    }
    const std::string silent = WriteEncoderScript(dir, "fakeenc.sh", "");
    TExternalAudioEncoderRun run(silent, TExternalEncoderDefinition(ini, silent), dir.Path());
    try {
        run.Run(RampInput(5, 32000), TMPEGAudioEncoderParams{}, host, {});
        ADD_FAILURE() << "an empty output was taken";
    } catch (const EExternalAudioEncoderError& e) {
        EXPECT_STREQ(e.what(), "External encoder fakeenc.sh could not run");
    }
}

TEST(ExternalEncoderRun, StopEndsTheProgramUnlessTheUserKeepsWaiting) {
    TScratchDir dir;
    const std::string fixed = dir.File("fixed.mp2");
    WriteWholeFile(fixed, "mpeg audio");
    // The one-second sleep keeps the program running while the callback requests a stop.
    const std::string script = WriteEncoderScript(dir, "fakeenc.sh", fixed, 1);
    const TIniLines ini = TIniLines::FromText(kDefinition);

    struct TAskingHost : THeadlessEncodeDriverHost {
        bool KeepWaiting = true;
        int Asked = 0;
        // Returning true means the user keeps waiting, so the stop is withdrawn.
        bool ConfirmExternalEncoderStop() override {
            ++Asked;
            return KeepWaiting;
        }
    };
    {
        TAskingHost host; // OK: waits for the program after all
        TExternalAudioEncoderRun run(script, TExternalEncoderDefinition(ini, script), dir.Path());
        bool running = false, stopped = false;
        host.OnStatus = [&](const std::string& s) { running = s == "Encoding MPEG-Audio file..."; };
        TLargeFileStream& out = run.Run(RampInput(5, 32000), TMPEGAudioEncoderParams{}, host, [&] {
            if (running && !stopped) host.RequestStop(), stopped = true;
        });
        // 10 bytes is the length of "mpeg audio", which the script copied, so the run finished
        // normally.
        EXPECT_EQ(out.GetSize(), 10);
        EXPECT_EQ(host.Asked, 1);
        EXPECT_FALSE(host.StopRequested());
    }
    {
        // Deleting seen.wav lets the check below tell whether the script reached its cp before it
        // was ended.
        DeleteFile(dir.File("seen.wav"));
        TAskingHost host;
        host.KeepWaiting = false;
        TExternalAudioEncoderRun run(script, TExternalEncoderDefinition(ini, script), dir.Path());
        bool running = false;
        host.OnStatus = [&](const std::string& s) { running = s == "Encoding MPEG-Audio file..."; };
        // The callback requests a stop on every call while encoding, yet the user is asked only
        // once. Declining ends the run with EAbort and removes the wave file.
        EXPECT_THROW(run.Run(RampInput(5, 32000), TMPEGAudioEncoderParams{}, host,
                             [&] {
                                 if (running) host.RequestStop();
                             }),
                     EAbort);
        EXPECT_EQ(host.Asked, 1);
        EXPECT_FALSE(FileExists(dir.File("seen.wav"))) << "the program was ended before it got going";
        EXPECT_FALSE(FileExists(run.WaveFileName()));
    }
}

} // namespace
} // namespace larkeen::test
