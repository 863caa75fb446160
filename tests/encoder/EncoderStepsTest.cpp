/*
 * Checks the call-order rules of TMPEGVideoEncoderSteps and the shared event and image behaviour
 * of TMPEGBaseVideoEncoder. RunSteps replays a list of steps on a fresh step tracker and turns the
 * first EMPEGVideoEncoderError into its message. Each table row in CallOrderMessages is therefore
 * a sequence paired with one expected outcome. Other tests read the boolean each step returns,
 * which tells the caller whether an earlier step still has to be run. They also drive event
 * handlers and image creation through a minimal encoder subclass.
 */
#include "MPEGEncoder/MPEGEncoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "MPEGEncoder/MPEGEncoderErrors.h"

using namespace larkeen;

namespace {

// Declared in the same order as the letters of the trace string in CallOrderMessages, which
// indexes that string by enum value.
enum Step { Begin, Analyze, End, Start, Encode, Finish };

// Runs the steps in order; returns the message of the first error, or "".
std::string RunSteps(bool needsAnalysis, const std::vector<Step>& steps) {
    // A new tracker per run, so every case starts from the initial phase; needsAnalysis decides
    // whether the analysis steps are required or rejected.
    TMPEGVideoEncoderSteps s(needsAnalysis);
    try {
        for (Step step : steps) {
            switch (step) {
            case Begin:
                s.BeginAnalysis();
                break;
            case Analyze:
                s.AnalyzeFrame();
                break;
            case End:
                s.EndAnalysis();
                break;
            case Start:
                s.Start();
                break;
            case Encode:
                s.EncodePicture();
                break;
            case Finish:
                s.Finish();
                break;
            }
        }
    } catch (const EMPEGVideoEncoderError& e) {
        // Steps after the throwing one never run, so a case's message always comes from its
        // earliest faulty call.
        return e.what();
    }
    return "";
}

// The smallest video encoder: enough to exercise the base behaviour.
class TFakeVideoEncoder : public TMPEGBaseVideoEncoder {
public:
    void Start() override {}
    void Finish() override {}
    void GetParams(TMPEGVideoEncoderParams&) override {}
    int32_t FrameCount() override { return 0; }
    long double FrameRate() override { return 25; }
    bool NeedsAnalysis() override { return false; }
    // Asks for a 100x50 interlaced format with YUV format value 2;
    // CreateImageUsesTheEncodersFormat depends on these exact numbers.
    void GetImageFormat(TYUVImageFormat& dest) override { dest = MakeYUVImageFormat(2, 100, 50, true); }
    void BeginAnalysis() override {}
    void AnalyzeFrame(const TFrameSource&) override {}
    void EndAnalysis() override {}
    void EncodePicture(const TFrameSource&) override {}
};

} // namespace

TEST(EncoderSteps, CallOrderMessages) {
    struct Case {
        bool needsAnalysis;
        std::vector<Step> steps;
        const char* message;
    };
    const char* notNecessary = "An analysis step is not necessary";
    const char* complete = "The analysis is already complete";
    const char* notComplete = "The analysis is not yet complete";
    const char* completed = "The encoding is already completed";
    // The rows show what is accepted: repeated Finish, repeated EndAnalysis, and EncodePicture
    // without Start. They also show what throws: any step after Finish, and analysis calls in
    // single-pass mode.
    const Case cases[] = {
        // Single pass.
        {false, {Start, Encode, Encode, Finish}, ""},
        {false, {Encode, Finish, Finish}, ""},
        {false, {Begin}, notNecessary},
        {false, {Analyze}, notNecessary},
        {false, {Start, Encode, End}, notNecessary},
        {false, {Start, Encode, Finish, Encode}, completed},
        {false, {Start, Finish, Start}, completed},
        // Two passes.
        {true, {Begin, Analyze, Analyze, End, Start, Encode, Encode, Finish}, ""},
        {true, {Begin, Analyze, End, End, Start, Finish, Finish}, ""},
        {true, {Begin, Analyze, Encode}, notComplete},
        {true, {Begin, Analyze, Start}, notComplete},
        {true, {Begin, Analyze, Finish}, notComplete},
        {true, {Encode}, notComplete},
        {true, {Begin, Analyze, End, Begin}, complete},
        {true, {Begin, Analyze, End, Analyze}, complete},
        {true, {Begin, End, Start, Encode, Finish, Analyze}, complete},
        {true, {Begin, End, Start, Encode, Finish, Encode}, completed},
    };
    for (const Case& c : cases) {
        std::string trace;
        // One letter per step, so Begin, Encode, Finish prints as BPF in a failure message.
        for (Step s : c.steps) trace += "BAESPF"[s];
        EXPECT_EQ(RunSteps(c.needsAnalysis, c.steps), c.message)
            << (c.needsAnalysis ? "2-pass " : "") << trace;
    }
}

TEST(EncoderSteps, TellsTheCallerWhatToDo) {
    TMPEGVideoEncoderSteps s(true);
    // Steps return true on the calls where an earlier step had not happened yet, and false when
    // the phase already allowed the call.
    EXPECT_TRUE(s.AnalyzeFrame()); // not begun: begin first
    EXPECT_FALSE(s.AnalyzeFrame());
    EXPECT_EQ(s.Phase(), TMPEGVideoEncoderPhase::Analysing);
    EXPECT_TRUE(s.EndAnalysis());
    EXPECT_FALSE(s.EndAnalysis());  // idempotent
    EXPECT_TRUE(s.EncodePicture()); // not started: start first
    EXPECT_FALSE(s.EncodePicture());
    EXPECT_TRUE(s.Finish());
    EXPECT_FALSE(s.Finish()); // the end of the stream is written once
    EXPECT_EQ(s.Phase(), TMPEGVideoEncoderPhase::Finished);

    // Default construction gives a tracker that needs no analysis, since Start followed by
    // EncodePicture raises nothing here.
    TMPEGVideoEncoderSteps single;
    single.Start();
    EXPECT_FALSE(single.EncodePicture());
}

TEST(BaseEncoder, EventsReachTheirHandlersAndMissingOnesAreSkipped) {
    TFakeVideoEncoder encoder;
    // No handlers are assigned yet, so these events go nowhere; the counts checked below show none
    // of them is recorded later.
    encoder.Log("no handler yet");
    encoder.Progress();
    encoder.PictureEncoded(TPictureEncodedInfo());

    std::vector<std::string> lines;
    int progress = 0;
    std::vector<int64_t> pictures;
    encoder.OnLog = [&](TMPEGBaseEncoder& sender, const std::string& text) {
        EXPECT_EQ(&sender, &encoder);
        lines.push_back(text);
    };
    encoder.OnProgress = [&](TMPEGBaseEncoder&) { ++progress; };
    encoder.OnPictureEncoded = [&](TMPEGBaseVideoEncoder&, const TPictureEncodedInfo& info) {
        pictures.push_back(info.PictureNumber);
    };
    encoder.Log("Video encoding complete.");
    // Log with no argument delivers an empty line, which appears as the second entry.
    encoder.Log();
    encoder.Progress();
    TPictureEncodedInfo info;
    info.PictureNumber = 7;
    encoder.PictureEncoded(info);
    EXPECT_EQ(lines, (std::vector<std::string>{"Video encoding complete.", ""}));
    EXPECT_EQ(progress, 1);
    EXPECT_EQ(pictures, std::vector<int64_t>{7});
}

TEST(BaseEncoder, CreateImageUsesTheEncodersFormat) {
    TFakeVideoEncoder encoder;
    TMPEGVideoEncoder_YUVImage image = encoder.CreateImage();
    EXPECT_EQ(image.Format(), MakeYUVImageFormat(2, 100, 50, true));
    // The 100x50 request comes back as 112x64, the next multiples of 16, while Format still
    // reports the requested size.
    EXPECT_EQ(image.Width(), 112);
    EXPECT_EQ(image.Height(), 64);
    EXPECT_TRUE(image.Interlaced());
}
