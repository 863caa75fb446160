// Output names, descriptions and the picture-sequence numbering.
#include "app/job/MPEGEncodeJob.h"
#include "app/job/PictureSequenceName.h"

#include <gtest/gtest.h>

using namespace larkeen;

// Each case gives an output name, the file names for indexes 0 and 1, and the parsed start number.
TEST(PictureSequenceName, NumberingFromTheOutputName) {
    struct Case {
        const char* outputName;
        const char* first;
        const char* second;
        int64_t start;
    } cases[] = {
        {"/out/frame0100.bmp", "/out/frame0100.bmp", "/out/frame0101.bmp", 100},
        {"/out/pic.bmp", "/out/pic0000000.bmp", "/out/pic0000001.bmp", 0},
        {"/out/clip%04d.ppm", "/out/clip0000.ppm", "/out/clip0001.ppm", 0},
        {"/out/9.bmp", "/out/9.bmp", "/out/10.bmp", 9},
        {"/out/shot99", "/out/shot99", "/out/shot100", 99},
        {"/out/dir2/.bmp", "/out/dir2/0000000.bmp", "/out/dir2/0000001.bmp", 0},
        // A run too long for a number keeps its first digits in the name.
        {"/out/a12345678901234567890.bmp", "/out/a12345678901234567890.bmp", "/out/a12345678901234567891.bmp",
         345678901234567890},
    };
    // With "/out/frame0100.bmp", the run 0100 gives Start 100 and a width of 4, so index 1 becomes
    // frame0101. A name with no digits gets a seven-digit run from 0. A run that outgrows its
    // width, as 9 to 10, simply lengthens.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputName);
        // The digits in the directory "dir2" are not used; only the file part is searched for a
        // run.
        auto n = TPictureSequenceNaming::FromOutputName(c.outputName);
        EXPECT_EQ(n.Start, c.start);
        EXPECT_EQ(n.FileName(0), c.first);
        EXPECT_EQ(n.FileName(1), c.second);
    }
}

// Only integer conversions are formatted. %x, %X, %#x, %s and %n are copied as plain text, %%
// becomes %, and a lone % stays as written.
TEST(PictureSequenceName, UserFormatsAreNeverTrusted) {
    struct Case {
        const char* format;
        int64_t number;
        const char* text;
    } cases[] = {
        {"%d", -5, "-5"},
        {"%+05d", 42, "+0042"},
        {"%-4d|", 7, "7   |"},
        {"%x-%X-%#x", 255, "ff-%X-%#x"},
        {"%.3u", 5, "005"},
        {"%lld", int64_t{1} << 40, "1099511627776"},
        {"100%%-%s-%n-%d", 1, "100%-%s-%n-1"},
        {"%", 1, "%"},
        {"%#o", 8, "010"},
    };
    // The format string is streamed on failure, so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(FormatSequenceNumber(c.format, c.number), c.text) << c.format;
    // A width of 999999999 is capped, giving 63 spaces plus "1" for 64 characters in all.
    EXPECT_EQ(FormatSequenceNumber("%999999999d", 1), std::string(63, ' ') + "1"); // widths stop at 64
}

// Each output type reads its own file name field. Only the picture-sequence type adds " ~" to its
// display name, marking that a numbered series is written.
TEST(OutputNames, ByOutputType) {
    TMPEGEncodeJob job;
    job.OutputFileName = "/out/movie.mpg";
    job.OutputConfig_AVI.OutputFileName = "/out/movie.avi";
    job.OutputConfig_Wave.OutputFileName = "/out/movie.wav";
    job.OutputConfig_Graphic.OutputFileName = "/out/frame0100.bmp";
    EXPECT_EQ(job.GetOutputFileName(MPEGEncodeJob_OutputFileType_MPEG), "/out/movie.mpg");
    EXPECT_EQ(job.GetOutputFileName(MPEGEncodeJob_OutputFileType_AVI), "/out/movie.avi");
    EXPECT_EQ(job.GetOutputFileName(MPEGEncodeJob_OutputFileType_WAVE), "/out/movie.wav");
    EXPECT_EQ(job.GetOutputFileName(MPEGEncodeJob_OutputFileType_Graphic), "/out/frame0100.bmp");
    EXPECT_EQ(job.GetOutputDisplayName(MPEGEncodeJob_OutputFileType_Graphic), "/out/frame0100.bmp ~");
    EXPECT_EQ(job.GetOutputDisplayName(MPEGEncodeJob_OutputFileType_AVI), "/out/movie.avi");
}

// A default job describes MPEG output by stream type, size, frame rate, rate-control mode and bit
// rate. AVI lists the codec and audio parts only when they are enabled.
TEST(OutputNames, Descriptions) {
    TMPEGEncodeJob job;
    EXPECT_EQ(job.GetOutputDescription(MPEGEncodeJob_OutputFileType_MPEG),
              "MPEG-1 352x240 29.97fps CBR 1150kbps");
    EXPECT_EQ(job.GetOutputDescription(MPEGEncodeJob_OutputFileType_AVI), "AVI file");
    // With only audio enabled, the AVI text shows the PCM format without a codec part.
    job.OutputConfig_AVI.EnableAudio = true;
    EXPECT_EQ(job.GetOutputDescription(MPEGEncodeJob_OutputFileType_AVI),
              "AVI file·  PCM 44100Hz 16bit Stereo");
    job.OutputConfig_AVI.EnableVideo = true;
    job.OutputConfig_AVI.VideoCodecHandler = 0x58564944;
    EXPECT_EQ(job.GetOutputDescription(MPEGEncodeJob_OutputFileType_AVI),
              "AVI file·  DIVX, PCM 44100Hz 16bit Stereo");
    job.OutputConfig_AVI.EnableAudio = false;
    EXPECT_EQ(job.GetOutputDescription(MPEGEncodeJob_OutputFileType_AVI), "AVI file·  DIVX");

    // The WAVE description of a job without its own format follows the MPEG audio settings.
    // Setting channel mode 3 and 48000 Hz gives the Mono 48000Hz text.
    job.MPEG.Audio.ChannelMode = 3;
    job.MPEG.Audio.SamplingFrequency = 48000;
    EXPECT_EQ(job.GetOutputDescription(MPEGEncodeJob_OutputFileType_WAVE),
              "WAVE file·  PCM 48000Hz 16bit Mono");
    // Once format bytes are set, the WAVE description is taken from those bytes instead of the
    // MPEG audio settings.
    job.OutputConfig_Wave.Format = {0x55, 0, 2, 0, 0x22, 0x56, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(job.GetOutputDescription(MPEGEncodeJob_OutputFileType_WAVE),
              "WAVE file·  Format 0x0055 22050Hz Stereo");

    // The picture description uses the MPEG video size and names the picture type.
    EXPECT_EQ(job.GetOutputDescription(MPEGEncodeJob_OutputFileType_Graphic),
              "Sequential BMP file·  352x240 24bit");
    job.OutputConfig_Graphic.OutputType = MPEGEncodeJob_OutputGraphicConfig_OutputType_PPM;
    EXPECT_EQ(job.GetOutputDescription(MPEGEncodeJob_OutputFileType_Graphic),
              "Sequential PPM file·  352x240 24bit");

    // The codec layer may name things itself.
    SetOutputFormatTexts({[](const TMPEGEncodeJob_OutputConfig_AVI&) { return std::string("Codec"); },
                          [](std::span<const uint8_t>) { return std::string("Sound"); }});
    // The hook set above replaces both the codec text and the audio format text.
    job.OutputConfig_AVI.EnableAudio = true;
    EXPECT_EQ(job.GetOutputDescription(MPEGEncodeJob_OutputFileType_AVI), "AVI file·  Codec, Sound");
    // The hooks are process-wide, so the defaults are put back to keep later tests from seeing
    // "Codec" and "Sound".
    SetOutputFormatTexts({DefaultVideoCompressorText, DefaultAudioFormatText});
}

// A default job yields an 18-byte PCM format block built from its audio settings.
TEST(OutputNames, PCMFormatOfTheJob) {
    TMPEGEncodeJob job;
    EXPECT_EQ(job.PCMWaveFormat(),
              (std::vector<uint8_t>{1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0}));
}

// The suggested name takes the output's base name with the project extension. It goes in the old
// project's folder when there is one, and otherwise beside the output; "Untitled" is used when
// there is no output name.
TEST(OutputNames, SuggestedProjectFileName) {
    EXPECT_EQ(SuggestProjectFileName("/out/movie.mpg", ""), "/out/movie.lkj");
    EXPECT_EQ(SuggestProjectFileName("/out/movie.mpg", "/projects/old.lkj"), "/projects/movie.lkj");
    EXPECT_EQ(SuggestProjectFileName("", ""), "Untitled.lkj");
    EXPECT_EQ(SuggestProjectFileName("", "/projects/old.lkj"), "/projects/Untitled.lkj");
}
