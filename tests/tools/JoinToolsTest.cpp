// The join's parts and its refusals: time and piece syntax, the headers it
// writes, safe output files, bad pieces (each with a message naming the file
// and an untouched output), the correcting check, joins of different bit
// rates, silence for pieces without sound, a stop, and the command line.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "MPEGEncoder/stream/BitStreamWriter.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "MPEGEncoder/stream/SafeOutputFile.h"
#include "app/cli/Command.h"
#include "app/cli/JoinCommands.h"
#include "platform/Files.h"
#include "support/Process.h"
#include "support/TestFiles.h"
#include "system/MuxTestSupport.h"
#include "tools/JoinTestSupport.h"
#include "tools/MPEGJoin.h"
#include "tools/MPEGListTools.h"
#include "tools/MPEGToolErrors.h"
#include "tools/VideoSyntax.h"

namespace larkeen::test {
namespace {

// Clock units per second, used to write the expected clock values in the cases below.
constexpr int64_t kSecond = kMPEGClockUnitsPerSecond;

// Clock times give Frame -1. "#n" gives frame n with Clock 0. "0.04" is one twenty-fifth of a
// second.
TEST(JoinTime, ParsesTimesAndFrameNumbers) {
    struct TCase {
        const char* Text;
        bool Valid;
        int64_t Clock, Frame;
    } cases[] = {
        {"00:01:02.5", true, 62 * kSecond + kSecond / 2, -1},
        {"1:02", true, 62 * kSecond, -1},
        {"75", true, 75 * kSecond, -1},
        {"0.04", true, kSecond / 25, -1},
        {"#0", true, 0, 0},
        {"#120", true, 0, 120},
        {"1:75", false, 0, -1},
        {"1:2:3:4", false, 0, -1},
        {"", false, 0, -1},
        {"#", false, 0, -1},
        {"#-1", false, 0, -1},
        {"1.5.2", false, 0, -1},
        {"abc", false, 0, -1},
    };
    for (const TCase& c : cases) {
        const auto t = ParseJoinTime(c.Text);
        ASSERT_EQ(t.has_value(), c.Valid) << c.Text;
        if (!t) continue;
        EXPECT_EQ(t->Clock, c.Clock) << c.Text;
        EXPECT_EQ(t->Frame, c.Frame) << c.Text;
    }
    // 3723 s is 1 h 2 min 3 s; the quarter second is printed as .25.
    EXPECT_EQ(FormatJoinTime(3723 * kSecond + kSecond / 4), "01:02:03.25");
}

TEST(JoinTime, PiecesOnTheCommandLine) {
    TScratchDir dir;
    // The name contains @ and -, but because the file exists the whole name is taken as a piece
    // without a range.
    const std::string odd = dir.File("take@2-3.mpg"); // an existing file is a whole piece
    WriteWholeFile(odd, "x");
    TMPEGTool_CutItem item = ParseJoinPiece(odd);
    EXPECT_EQ(item.FileName, odd);
    EXPECT_FALSE(item.End);

    // Start and end may mix forms: here the start is a clock time and the end is a frame number.
    item = ParseJoinPiece("a.mpg@00:00:10-#300");
    EXPECT_EQ(item.FileName, "a.mpg");
    EXPECT_EQ(item.Start.Clock, 10 * kSecond);
    ASSERT_TRUE(item.End);
    EXPECT_EQ(item.End->Frame, 300);
    // An empty start means clock 0.
    item = ParseJoinPiece("a.mpg@-5");
    EXPECT_EQ(item.Start.Clock, 0);
    EXPECT_EQ(item.End->Clock, 5 * kSecond);
    // An empty end leaves the piece open to the end of the file.
    item = ParseJoinPiece("a.mpg@#12-");
    EXPECT_EQ(item.Start.Frame, 12);
    EXPECT_FALSE(item.End);
    // These fail for: no '-' in the range, an unreadable start, no file name, and an unreadable
    // end.
    for (const char* bad : {"a.mpg@5", "a.mpg@x-1", "@1-2", "a.mpg@1-y"})
        EXPECT_THROW(ParseJoinPiece(bad), ECliUsageError) << bad;
}

// Writes a sequence header with an MPEG-2 sequence extension and a display extension, then parses
// each part back from its byte offset.
TEST(JoinSyntax, SequenceHeadersAndTimeCodesRoundTrip) {
    TMPEGVideoSequenceInfo v;
    v.HorizontalSize = 720;
    v.VerticalSize = 480;
    v.AspectRatioCode = 2;
    v.FrameRateCode = 4;
    v.BitRateValue = 0x12345;
    v.VBVBufferSizeValue = 112;
    std::memcpy(v.IntraMatrix, kMPEGDefaultIntraMatrix, 64);
    // One changed entry makes the intra matrix differ from the default, so it must be loaded. The
    // all-16 non-intra matrix is the standard default and must not be loaded.
    v.IntraMatrix[5] = 99; // a loaded matrix
    std::memset(v.NonIntraMatrix, 16, 64);
    v.MPEG2 = true;
    v.ProfileAndLevel = 0x48;
    v.ChromaFormat = 1;
    v.HasDisplayExtension = true;
    v.VideoFormat = 2;
    v.ColourDescription = true;
    v.ColourPrimaries = 6;
    v.TransferCharacteristics = 6;
    v.MatrixCoefficients = 6;
    v.DisplayHorizontalSize = 720;
    v.DisplayVerticalSize = 480;
    TLargeMemoryStream mem;
    {
        TLargeBitStreamWriter w(&mem);
        WriteMPEGSequenceHeader(w, v);
        // Flushing writes any partial last byte before the memory is read; the writer goes out of
        // scope at the closing brace.
        w.FlushBits();
    }
    const uint8_t* p = mem.Memory();
    const int32_t n = static_cast<int32_t>(mem.GetSize());
    TMPEGVideoSequenceInfo r;
    ASSERT_TRUE(ParseMPEGSequenceHeader(p, n, r));
    EXPECT_TRUE(r.LoadIntraMatrix);
    EXPECT_FALSE(r.LoadNonIntraMatrix);
    // 4 bytes of start code, 8 bytes of fields and the 64-byte intra matrix. The sequence
    // extension that follows takes 10 bytes.
    const int32_t seqBytes = 12 + 64;
    ASSERT_TRUE(ParseMPEGSequenceExtension(p + seqBytes, n - seqBytes, r));
    ASSERT_TRUE(ParseMPEGSequenceDisplayExtension(p + seqBytes + 10, n - seqBytes - 10, r));
    EXPECT_EQ(r.HorizontalSize, 720);
    EXPECT_EQ(r.BitRateValue, 0x12345);
    EXPECT_EQ(r.VBVBufferSizeValue, 112);
    EXPECT_EQ(0, std::memcmp(r.IntraMatrix, v.IntraMatrix, 64));
    EXPECT_EQ(r.ProfileAndLevel, 0x48);
    EXPECT_EQ(r.MatrixCoefficients, 6);
    EXPECT_EQ(r.DisplayVerticalSize, 480);
    // A header cut short does not parse.
    EXPECT_FALSE(ParseMPEGSequenceHeader(p, 40, r));

    // 25 h, 1 min, 1 s and 7 pictures at 30 pictures per second. The hours are kept modulo 24.
    const TMPEGGroupHeader g = MPEGGroupTimeCode(int64_t{25} * 3600 * 30 + 61 * 30 + 7, 30);
    EXPECT_EQ(g.Hours, 1); // 25 hours wrap to 1
    EXPECT_EQ(g.Minutes, 1);
    EXPECT_EQ(g.Seconds, 1);
    EXPECT_EQ(g.Pictures, 7);
}

// The target holds "old" beforehand, so any early write or leftover temporary would show.
TEST(SafeOutputFile, AppearsOnlyWhenCommitted) {
    TScratchDir dir;
    const std::string target = dir.File("out.mpg");
    WriteWholeFile(target, "old");
    {
        TSafeOutputFile out(target);
        out.Stream().WriteBuffer("new", 3);
        // The temporary file lies in the target's folder under another name.
        EXPECT_NE(out.TemporaryName(), target);
        EXPECT_EQ(ExtractFilePath(out.TemporaryName()), dir.Path());
    } // not committed: a failed run
    EXPECT_EQ(ReadWholeFile(target), "old");
    // A single entry means the uncommitted temporary was removed and only the target remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    {
        // Through the write buffer: positions count buffered bytes, a patch
        // after a seek back lands in place, reads see everything written.
        TSafeOutputFile out(target);
        out.Stream().WriteBuffer("new", 3);
        EXPECT_EQ(out.Stream().GetPosition(), 3);
        out.Stream().Seek(soFromBeginning, 0);
        out.Stream().WriteBuffer("N", 1);
        out.Stream().Seek(soFromBeginning, 0);
        char back[3] = {};
        EXPECT_EQ(out.Stream().Read(back, 3), 3);
        EXPECT_EQ(std::string(back, 3), "New");
        out.Commit();
    }
    EXPECT_EQ(ReadWholeFile(target), "New");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    // The folder does not exist, so the constructor itself must throw.
    EXPECT_THROW(TSafeOutputFile(dir.File("missing/out.mpg")), EFCreateError);
}

// Sources shared by the tests below: a Video-CD with sound, the same picture
// without sound, a Super Video CD, a PAL Video-CD and a Video-CD-like file of
// another video bit rate, all made once by our encoder.
class JoinTools : public ::testing::Test {
protected:
    // The sources are encoded once for the whole suite and only when ffmpeg exists. dir_ stays
    // null otherwise, which SetUp turns into a skip.
    static void SetUpTestSuite() {
        if (!HaveProgram("ffmpeg")) return;
        dir_ = new TScratchDir;
        const std::string avi = dir_->File("source.avi"), wav = dir_->File("sound.wav");
        WriteJoinSourceAVI(avi, 0);
        // The wave lasts 120 / 29.97 s, the same length as the video.
        WriteBurstWave(wav, kJoinFrames / kJoinFrameRate);
        EncodeWithTemplate("VideoCD_NTSC", avi, wav, VCD());
        EncodeWithTemplate("VideoCD_NTSC", avi, "", Silent());
        EncodeWithTemplate("SuperVideoCD_NTSC", avi, wav, SVCD());
        // Same template but 1,500,000 bit/s, so its rate differs from VCD().
        EncodeWithTemplate("VideoCD_NTSC", avi, wav, Other(), 1500000);
        EncodeWithTemplate("VideoCD_PAL", avi, wav, PAL());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Each test gets a fresh work folder, so ExpectOnly sees only that test's files.
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "ffmpeg not available";
        work_ = std::make_unique<TScratchDir>();
    }

    static std::string VCD() { return dir_->File("vcd.mpg"); }
    static std::string Silent() { return dir_->File("silent.mpg"); }
    static std::string SVCD() { return dir_->File("svcd.mpg"); }
    static std::string Other() { return dir_->File("other.mpg"); }
    static std::string PAL() { return dir_->File("pal.mpg"); }

    // Start and end are frame numbers with clock 0; a negative end leaves the piece open.
    static TMPEGTool_CutItem Piece(const std::string& file, int64_t start = 0, int64_t end = -1) {
        TMPEGTool_CutItem item;
        item.FileName = file;
        item.Start.Frame = start;
        if (end >= 0) item.End = TJoinTimePoint{0, end};
        return item;
    }
    // The temp folder is created inside the work folder. create_directory does nothing if it
    // already exists, so repeated calls are fine.
    TMPEGJoinOptions
    Options(TMPEGSystemEncoder_StreamType type = MPEGSystemEncoder_StreamType_MPEG1_VideoCD) {
        TMPEGJoinOptions o;
        o.StreamType = type;
        o.TempFolder = work_->File("temp");
        std::filesystem::create_directory(o.TempFolder);
        return o;
    }
    // Nothing but the given files in the work folder, and nothing in temp.
    void ExpectOnly(std::initializer_list<std::string> names) {
        // The temp folder is left out of the list here and checked for emptiness below.
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(work_->Path()))
            if (e.path().filename() != "temp") found.push_back(e.path().filename());
        std::sort(found.begin(), found.end());
        std::vector<std::string> expected(names);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
        EXPECT_TRUE(std::filesystem::is_empty(work_->File("temp")));
    }

    static TScratchDir* dir_;
    std::unique_ptr<TScratchDir> work_;
};

TScratchDir* JoinTools::dir_ = nullptr;

// A video elementary stream up to the second sequence header, so that it ends
// with the picture that completes the first group and no end code (as ffmpeg
// writes them); with cut, it ends inside the coded data of that picture's
// last slice instead (the zero bytes that pad a picture are left out of the
// reckoning, as a cut there loses nothing).
std::string FirstGroup(const std::vector<uint8_t>& es, bool cut) {
    // second is the offset of the second sequence header; lastSlice is the last slice start code
    // before it.
    size_t second = 0, lastSlice = 0;
    int headers = 0;
    // The scan stops once the second sequence header is found, so later slices do not move
    // lastSlice.
    for (size_t i = 0; i + 3 < es.size() && !second; ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
        if (es[i + 3] == MPEGVideoCode_SequenceHeader && ++headers == 2) second = i;
        if (es[i + 3] >= MPEGVideoCode_FirstSlice && es[i + 3] <= MPEGVideoCode_LastSlice) lastSlice = i;
    }
    EXPECT_GT(second, lastSlice);
    size_t end = second;
    if (cut) {
        size_t coded = second;
        while (coded > lastSlice && es[coded - 1] == 0) --coded;
        // At least 7 bytes of coded data must follow the slice start code, so the cut lands inside
        // the slice data.
        EXPECT_GT(coded, lastSlice + 6);
        // The cut falls two thirds of the way into the slice. For lastSlice 1000 and coded 1300,
        // end is 1200.
        end = lastSlice + (coded - lastSlice) * 2 / 3;
    }
    return std::string(es.begin(), es.begin() + static_cast<std::ptrdiff_t>(end));
}

TEST_F(JoinTools, BadPiecesAreRefusedByNameAndTheOutputIsLeftAlone) {
    const std::string text = work_->File("notes.txt");
    WriteWholeFile(text, "these are not pictures\n");
    // A video stream cut off inside a P picture.
    const std::vector<uint8_t> es = DemuxedVideo(VCD());
    // Looks for a picture start code (00 00 01 00) from the 50th picture on whose coding type is
    // P. The cut is 300 bytes past it.
    size_t cut = 0, pictures = 0;
    for (size_t i = 0; i + 8 < es.size() && !cut; ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0 && ++pictures >= 50 &&
            ((es[i + 5] >> 3) & 7) == 2)
            cut = i + 300;
    ASSERT_GT(cut, 0u);
    const std::string truncated = work_->File("truncated.m1v");
    WriteWholeFile(truncated, std::string(es.begin(), es.begin() + static_cast<std::ptrdiff_t>(cut)));
    // Cut inside the last slice of the picture that completes a group: every
    // picture and group is there, but the last picture is not whole.
    const std::string lastSlice1 = work_->File("lastslice.m1v");
    WriteWholeFile(lastSlice1, FirstGroup(es, true));
    const std::string lastSlice2 = work_->File("lastslice.m2v");
    WriteWholeFile(lastSlice2, FirstGroup(DemuxedVideo(SVCD()), true));

    struct TCase {
        const char* Name;
        std::vector<TMPEGTool_CutItem> Pieces;
        std::string Blamed, Reason;
        TMPEGSystemEncoder_StreamType Type = MPEGSystemEncoder_StreamType_MPEG1_VideoCD;
    } cases[] = {
        {"not MPEG", {Piece(VCD()), Piece(text)}, text, "is not an MPEG file"},
        {"MPEG-2 after MPEG-1", {Piece(VCD()), Piece(SVCD())}, SVCD(), "MPEG-2 video instead of MPEG-1"},
        {"other size and rate",
         {Piece(VCD()), Piece(PAL())},
         PAL(),
         "picture size 352x288 instead of 352x240"},
        {"start past the end", {Piece(VCD(), 500)}, VCD(), "has no I picture at or after the start time"},
        {"end before start", {Piece(VCD(), 60, 30)}, VCD(), "is not after the start time"},
        {"truncated", {Piece(truncated)}, truncated, "is truncated"},
        {"MPEG-1 cut inside the last slice", {Piece(lastSlice1)}, lastSlice1, "is truncated"},
        {"MPEG-2 cut inside the last slice",
         {Piece(SVCD()), Piece(lastSlice2)},
         lastSlice2,
         "is truncated",
         MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR},
        {"missing", {Piece(work_->File("missing.mpg"))}, work_->File("missing.mpg"), "Cannot open file"},
        {"MPEG-2 into a Video-CD", {Piece(SVCD())}, SVCD(), "needs MPEG-1 video"},
    };
    const std::string out = work_->File("out.mpg");
    // Each case refills the output first; after the refusal the old contents must remain, and no
    // stray or temporary files may be left.
    for (TCase& c : cases) {
        WriteWholeFile(out, "previous contents");
        try {
            RunMPEGJoin(c.Pieces, out, Options(c.Type));
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const Exception& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.Blamed), std::string::npos) << c.Name << ": " << message;
            EXPECT_NE(message.find(c.Reason), std::string::npos) << c.Name << ": " << message;
        }
        EXPECT_TRUE(ReadWholeFile(out) == "previous contents") << c.Name;
        ExpectOnly({"out.mpg", "notes.txt", "truncated.m1v", "lastslice.m1v", "lastslice.m2v"});
    }
}

// The same streams ended right after that picture are whole, and join.
TEST_F(JoinTools, AStreamEndingWithAWholeGroupAndNoEndCodeJoins) {
    struct TCase {
        const char* Name;
        std::string Source;
        const char* File;
        TMPEGSystemEncoder_StreamType Type;
    } cases[] = {
        {"MPEG-1", VCD(), "group.m1v", MPEGSystemEncoder_StreamType_MPEG1_VideoCD},
        {"MPEG-2", SVCD(), "group.m2v", MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string piece = work_->File(c.File);
        // The piece is uncut: it ends with the picture that completes the first group and has no
        // end code.
        WriteWholeFile(piece, FirstGroup(DemuxedVideo(c.Source), false));
        const std::string out = work_->File("out.mpg");
        TMPEGTool_CutList pieces = {Piece(piece)};
        RunMPEGJoin(pieces, out, Options(c.Type));
        ExpectDecodesSilently(out);
    }
}

TEST_F(JoinTools, CorrectingLeavesOutWhatDoesNotFit) {
    TMPEGTool_CutList list = {Piece(VCD(), 0, 30), Piece(SVCD()), Piece(VCD(), 60)};
    // The strict check refuses the list because an MPEG-2 piece sits among MPEG-1 Video-CD pieces.
    EXPECT_THROW(CheckMPEGJoinList(list, MPEGSystemEncoder_StreamType_MPEG1_VideoCD, false), EMPEGCutError);
    TMPEGJoinOptions options = Options();
    options.Correct = true;
    const std::string out = work_->File("out.mpg");
    TMPEGJoinResult result;
    // With Correct set, the join leaves out the misfit piece, records a reason naming the file,
    // and joins the rest.
    ASSERT_NO_THROW(result = RunMPEGJoin(list, out, options));
    EXPECT_FALSE(list[0].Excluded);
    EXPECT_TRUE(list[1].Excluded);
    EXPECT_NE(list[1].ExcludedReason.find(SVCD()), std::string::npos);
    EXPECT_FALSE(list[2].Excluded);
    // The output picture count is the sum of the two kept pieces.
    EXPECT_EQ(result.Pictures, list[0].Pictures + list[2].Pictures);
    ExpectDecodesSilently(out);
    ExpectOnly({"out.mpg"});
}

TEST_F(JoinTools, DifferentBitRatesMakeAVariableRateJoinAndSilenceFillsAPieceWithoutSound) {
    // VCD() and Other() were encoded at different rates, and Silent() has no audio.
    TMPEGTool_CutList list = {Piece(VCD(), 0, 40), Piece(Other(), 18, 60), Piece(Silent(), 36)};
    const std::string out = work_->File("out.mpg");
    TMPEGJoinResult result;
    ASSERT_NO_THROW(result = RunMPEGJoin(list, out, Options(MPEGSystemEncoder_StreamType_MPEG1)));
    ExpectDecodesSilently(out);
    const TParsedVideo v = ParseVideo(DemuxedVideo(out));
    // 0x3FFFF, all 18 bits set, marks a variable bit rate in MPEG-1; vbv_delay 0xFFFF goes with it
    // on every picture.
    EXPECT_EQ(v.BitRateValue, 0x3FFFF);
    for (const TParsedPicture& p : v.Pictures) EXPECT_EQ(p.VBVDelay, 0xFFFF);
    // The last piece's sound is all silence, as long as its pictures.
    const double silentSeconds = static_cast<double>(result.SilentFrames) * kAudioFrameSeconds;
    // The silence for the last piece must last as long as its pictures, within one audio frame.
    EXPECT_NEAR(silentSeconds, list[2].Pictures / kJoinFrameRate, kAudioFrameSeconds);
    const TBursts bursts = FindBursts(out);
    ASSERT_TRUE(bursts.Ok) << bursts.Text;
    // A burst onset at or after the silent piece's output start would mean its sound was not
    // silence.
    for (double t : bursts.Onsets) EXPECT_LT(t, list[2].OutputStart) << "a burst in the silent piece";
    // The total audio length must match the output length within one audio frame.
    EXPECT_NEAR(result.AudioFrames * kAudioFrameSeconds, result.Seconds, kAudioFrameSeconds);
}

TEST_F(JoinTools, AStopLeavesNothingBehind) {
    TMPEGTool_CutList list = {Piece(VCD()), Piece(VCD())};
    TMPEGJoinOptions options = Options();
    int calls = 0;
    // rfind(text, 0) == 0 tests for the "Outputting" prefix; the second such message throws.
    options.OnProgress = [&](const TMPEGJoinProgress& p) {
        // Stop once the multiplex has begun writing.
        if (p.Text.rfind("Outputting", 0) == 0 && ++calls == 2) throw EAbort();
    };
    const std::string out = work_->File("out.mpg");
    EXPECT_THROW(RunMPEGJoin(list, out, options), EAbort);
    EXPECT_EQ(calls, 2);
    // An empty list checks that no output or temporary file is left in the work folder and that
    // temp is empty.
    ExpectOnly({});
}

TEST_F(JoinTools, CommandLineCutAndJoin) {
    const std::string cut = work_->File("cut.mpg"), joined = work_->File("joined.mpg");
    EXPECT_EQ(RunCutCommand({"-q", VCD(), "#18", "#54", "-o", cut}), 0);
    // The cut must keep exactly as many pictures as ExpectedRun predicts for frames 18 to 54.
    const TFrameRun run = ExpectedRun(ParseVideo(DemuxedVideo(VCD())), 18, 54);
    EXPECT_EQ(static_cast<int64_t>(ParseVideo(DemuxedVideo(cut)).Pictures.size()), run.End - run.First);
    ExpectDecodesSilently(cut);
    ExpectDiscToolAccepts(cut, "vcd2", work_->Path());

    std::filesystem::create_directory(work_->File("temp"));
    // Joins the cut with Silent() from 1.5 s to its end, so a piece with sound is followed by one
    // without.
    EXPECT_EQ(RunJoinCommand({"-q", "--temp", work_->File("temp"), "-o", joined, cut, Silent() + "@1.5-"}),
              0);
    ExpectDecodesSilently(joined);
    // These usage errors are, in order: no -o, no input pieces, an unknown --type, and a cut with
    // only a start.
    EXPECT_THROW(RunJoinCommand({VCD()}), ECliUsageError);
    EXPECT_THROW(RunJoinCommand({"-o", joined}), ECliUsageError);
    EXPECT_THROW(RunJoinCommand({"--type", "dvd", "-o", joined, VCD()}), ECliUsageError);
    EXPECT_THROW(RunCutCommand({VCD(), "#10", "-o", joined}), ECliUsageError);
    // The join command's help must show the piece syntax.
    const TCliCommand* help = FindCliCommand("join");
    ASSERT_NE(help, nullptr);
    EXPECT_NE(help->Help.find("FILE@START-END"), std::string::npos);
    ASSERT_NE(FindCliCommand("cut"), nullptr);
}

TEST(ListTools, DemultiplexNames) {
    // Video ids from 0xE0 and audio ids from 0xC0 are numbered by their low bits. Private stream 1
    // shows its substream id, and an unknown id is shown in hex.
    EXPECT_EQ(MPEGDemuxStreamName(0xE1, 0), "video_stream 0x01");
    EXPECT_EQ(MPEGDemuxStreamName(0xC0, 0), "audio_stream 0x00");
    EXPECT_EQ(MPEGDemuxStreamName(0xBD, 0x81), "private_stream_1 (0x81)");
    EXPECT_EQ(MPEGDemuxStreamName(0xBF, 0), "private_stream_2");
    EXPECT_EQ(MPEGDemuxStreamName(0xFA, 0), "Unknown stream (0xfa)");
    TMPEGStreamEntry audio;
    audio.Kind = MPEGStreamKind_Audio;
    audio.Index = 1;
    audio.StreamId = 0xC1;
    // With the single-stream flag the name is plain; otherwise a two-digit index is added.
    EXPECT_EQ(MPEGDemuxFileName("/x/movie", audio, "mp2", true), "/x/movie.mp2");
    EXPECT_EQ(MPEGDemuxFileName("/x/movie", audio, "mp2", false), "/x/movie-01.mp2");
    TMPEGStreamEntry priv;
    priv.StreamId = 0xBD;
    priv.SubstreamId = 0x20;
    // Without an extension, private streams and others are written as .dat, named by substream or
    // stream id.
    EXPECT_EQ(MPEGDemuxFileName("m", priv, "", true), "m-private_20.dat");
    TMPEGStreamEntry other;
    other.StreamId = 0xBF;
    EXPECT_EQ(MPEGDemuxFileName("m", other, "", true), "m-0xbf.dat");
}

TEST_F(JoinTools, ListMultiplexKeepsEveryStreamAndItsIds) {
    const std::vector<TMPEGListItem> items = ListMPEGFileStreams(VCD());
    // The Video-CD holds exactly one video and one audio stream.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].StreamId, 0xE0);
    EXPECT_EQ(items[0].Format.Description, "MPEG-1 Video 352x240 29.97fps 1150kbps");
    EXPECT_EQ(items[1].StreamId, 0xC0);
    EXPECT_EQ(items[1].Format.Extension, "mp2");
    const std::string out = work_->File("program.mpg");
    // Remultiplexes into an MPEG-2 program stream; a result of at least 1 is expected.
    EXPECT_GT(MultiplexMPEGList(items, out, MPEGSystemEncoder_StreamType_MPEG2_Program, work_->Path()), 0);
    ExpectDecodesSilently(out);
    // The video elementary stream must come through byte for byte.
    EXPECT_TRUE(DemuxedVideo(out) == DemuxedVideo(VCD()));
    // Two streams with one id: refused, nothing written.
    std::vector<TMPEGListItem> twice = {items[0], items[0]};
    try {
        MultiplexMPEGList(twice, work_->File("twice.mpg"), MPEGSystemEncoder_StreamType_MPEG1, work_->Path());
        ADD_FAILURE() << "no error";
    } catch (const EMPEGSystemEncoderError& e) {
        EXPECT_STREQ(e.what(), "Stream ID 0xe0 is already in use");
    }
    // The refusal leaves no output file behind.
    EXPECT_FALSE(FileExists(work_->File("twice.mpg")));
}

} // namespace
} // namespace larkeen::test
