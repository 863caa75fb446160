/*
 * Checks the pure rules behind the settings dialog: the GOP preview text, the audio bit-rate lists
 * and how a previous rate carries over, parsing of the VBV, bit-rate and quantiser-matrix entry
 * fields, the frame-rate and profile/level list builders, and the configuration templates. Each
 * rule is a free function over plain values, so most cases call it directly from a table. Only the
 * template cases touch the file system. They read the shipped template folder and a scratch
 * directory that holds a locked template and a broken one.
 */
#include "app/config/SettingsDialogRules.h"

#include <gtest/gtest.h>

#include "MPEGEncoder/video/FrameRateCodes.h"
#include "app/config/ConfigTemplates.h"
#include "app/config/MPEGConfigFile.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "support/TestFiles.h"

using namespace larkeen;
using namespace larkeen::test;

namespace {
constexpr auto Layer1 = MPEGAudioEncoder_StreamType_MPEG1_Layer1;
constexpr auto Layer2 = MPEGAudioEncoder_StreamType_MPEG1_Layer2;
constexpr auto Layer3 = MPEGAudioEncoder_StreamType_MPEG1_Layer3;
// Channel-mode values as the encoder takes them; modes 1 and 2 are passed bare below, where only
// the ends of their lists are checked.
constexpr int Stereo = 0, Mono = 3;
} // namespace

TEST(GOPPreview, LettersInDisplayOrder) {
    struct Case {
        int i, p, b;
        bool forEdit;
        int divisor;
        std::string expected;
    } cases[] = {
        {1, 5, 2, false, 1, "IBBPBBPBBPBBPBBPBB"},
        {1, 5, 2, true, 1, "IBBPBBPBBPBBPBBP"}, // closed GOP: no trailing B pictures
        {2, 1, 2, false, 1, "IBBPBBIBBPBB"},
        {1, 0, 0, false, 1, "I"},
        {3, 0, 2, false, 1, "III"}, // without P pictures B pictures have nothing to lean on
        {1, 15, 0, false, 1, "IPPPPPPPPPPPPPPP"},
        {2, 2, 1, false, 4, "IPPIPP (GOP for non-standard frame rate)"},
    };
    // The streamed values name the failing row.
    for (const Case& c : cases)
        EXPECT_EQ(GOPPreviewText(c.i, c.p, c.b, c.forEdit, c.divisor), c.expected)
            << c.i << " " << c.p << " " << c.b << " " << c.forEdit << " " << c.divisor;
}

TEST(GOPPreview, LargestCountsStayShort) {
    // 999 groups of 999 P pictures with 999 B pictures each would be a billion letters.
    const std::string text = GOPPreviewText(999, 999, 999, false, 1);
    // The letters are cut at kGOPPreviewMaxLength and the ellipsis is appended, so the length is
    // exactly their sum however large the counts are.
    EXPECT_EQ(text.size(), kGOPPreviewMaxLength + kGOPPreviewEllipsis.size());
    EXPECT_EQ(text.substr(0, 3), "IBB");
    EXPECT_EQ(text.substr(text.size() - 3), "...");
    // With divisor 2 the note still follows the ellipsis, so the cut comes before the note is
    // added.
    const std::string slow = GOPPreviewText(999, 999, 0, false, 2);
    EXPECT_NE(slow.find("... (GOP for non-standard frame rate)"), std::string::npos);
}

TEST(AudioBitRate, ListsFollowLayerAndChannelMode) {
    EXPECT_EQ(AudioBitRateList(Layer2, Mono), (std::vector<int>{32, 48, 56, 64, 80, 96, 112, 128, 160, 192}));
    EXPECT_EQ(AudioBitRateList(Layer2, Stereo),
              (std::vector<int>{64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}));
    EXPECT_EQ(AudioBitRateList(Layer1, Mono).back(), 224);
    EXPECT_EQ(AudioBitRateList(Layer1, 1).back(), 448);
    EXPECT_EQ(AudioBitRateList(Layer3, Mono).back(), 160);
    EXPECT_EQ(AudioBitRateList(Layer3, 2).front(), 64);
    EXPECT_EQ(AudioBitRateList(Layer3, 2).back(), 320);
}

// AudioBitRateChoice keeps a listed rate as it is. It raises a rate below the list to its first
// entry (48 becomes 64 in stereo) and cuts one above it to its last (384 becomes 192 in mono). Any
// other rate takes the next lower listed rate.
TEST(AudioBitRate, PreviousRateIsRaisedOrCut) {
    // Mono 48 kbit/s, then stereo: 64.
    EXPECT_EQ(AudioBitRateChoice(AudioBitRateList(Layer2, Stereo), 48), 64);
    EXPECT_EQ(AudioBitRateChoice(AudioBitRateList(Layer2, Mono), 384), 192);
    EXPECT_EQ(AudioBitRateChoice(AudioBitRateList(Layer2, Stereo), 224), 224);
    // A rate the table lacks takes the listed rate below it.
    EXPECT_EQ(AudioBitRateChoice(AudioBitRateList(Layer2, Stereo), 200), 192);
    // An empty list gives 0 rather than an index out of range.
    EXPECT_EQ(AudioBitRateChoice({}, 200), 0);
}

// Without the external encoder only two stream types are offered; with it, Layer III is appended
// last.
TEST(AudioStreamTypes, LayerThreeOnlyWithTheExternalEncoder) {
    EXPECT_EQ(OfferedAudioStreamTypes(false).size(), 2u);
    EXPECT_EQ(OfferedAudioStreamTypes(true).back(), Layer3);
    EXPECT_EQ(OfferedSamplingFrequencies(), (std::vector<int>{32000, 44100, 48000}));
}

// ParseVBVEntry reads a leading whole number and ignores text after it, so "0 (automatic)" and "40
// (KB)" parse. Text that does not start with a digit after blanks, a sign or a fraction gives 0.
// Values above kVBVEntryMaxKB are clamped to it.
TEST(VBVEntry, TextsAndParsing) {
    EXPECT_EQ(VBVEntryText(0), "0 (automatic)");
    EXPECT_EQ(VBVEntryText(224), "224");
    struct Case {
        const char* text;
        int kb;
    } cases[] = {
        {"0 (automatic)", 0}, {"224", 224}, {" 112 ", 112},
        {"40 (KB)", 40},      {"abc", 0},   {"", 0},
        {"(5)", 0},           {"-8", 0},    {"999999", kVBVEntryMaxKB},
        {"12.5", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseVBVEntry(c.text), c.kb) << c.text;
    // An odd size is rounded down to even: 41 becomes 40.
    EXPECT_EQ(EvenVBVEntry(41), 40);
    EXPECT_EQ(EvenVBVEntry(40), 40);
    EXPECT_EQ(EvenVBVEntry(0), 0);
}

// The unit is normalised to 1 or 1000, and any other value, such as 7, becomes 1000. The entry
// shows the bit rate divided by the unit, and parsing multiplies back. "1150.7" in kbit/s gives
// 1150700, but in bit/s the fraction is dropped and gives 1150.
TEST(BitRateEntry, ShownAndReadInTheUnit) {
    EXPECT_EQ(NormalizedBitRateUnit(1), 1);
    EXPECT_EQ(NormalizedBitRateUnit(1000), 1000);
    EXPECT_EQ(NormalizedBitRateUnit(7), 1000);
    EXPECT_EQ(BitRateUnitText(1), "bit/sec");
    EXPECT_EQ(BitRateUnitText(1000), "kbit/sec");
    EXPECT_EQ(BitRateEntryText(1150000, 1000), "1150");
    EXPECT_EQ(BitRateEntryText(1150000, 1), "1150000");
    EXPECT_EQ(ParseBitRateEntry("1150", 1000, 100000000), 1150000);
    EXPECT_EQ(ParseBitRateEntry("1150.7", 1000, 100000000), 1150700);
    EXPECT_EQ(ParseBitRateEntry("1150.7", 1, 100000000), 1150);
    // 20000 × 1000 = 20,000,000 exceeds the 9,800,000 bound and is clamped. "1e12" shows that
    // exponent notation is read. A negative entry clamps to 0, and only text with no number gives
    // nullopt.
    EXPECT_EQ(ParseBitRateEntry("20000", 1000, 9800000), 9800000); // the upper bound holds
    EXPECT_EQ(ParseBitRateEntry("1e12", 1000, 100000000), 100000000);
    EXPECT_EQ(ParseBitRateEntry("-5", 1000, 100000000), 0);
    EXPECT_EQ(ParseBitRateEntry("fast", 1000, 100000000), std::nullopt);
    EXPECT_EQ(ParseBitRateEntry("", 1000, 100000000), std::nullopt);
}

// Cells are clamped to 0..255, and text with no number becomes 16.
TEST(MatrixCell, ReadClampedWithSixteenForNonsense) {
    EXPECT_EQ(MatrixCellValue("8"), 8);
    EXPECT_EQ(MatrixCellValue(" 33 "), 33);
    EXPECT_EQ(MatrixCellValue("300"), 255);
    EXPECT_EQ(MatrixCellValue("-4"), 0);
    EXPECT_EQ(MatrixCellValue(""), 16);
    EXPECT_EQ(MatrixCellValue("x"), 16);
}

// FrameRateListValues(v) returns the offered codes, with v appended when it is valid and not
// offered. FrameRateListIndex gives the position of a value in that list, or -1.
TEST(FrameRateList, AValueNotOfferedIsAppended) {
    const int offered = static_cast<int>(OfferedFrameRates().size());
    EXPECT_EQ(FrameRateListValues(4).size(), static_cast<size_t>(offered));
    // Code 1 with divisor 7.
    const int odd = EncodeFrameRate(1, 7);
    const std::vector<int> values = FrameRateListValues(odd);
    ASSERT_EQ(values.size(), static_cast<size_t>(offered + 1));
    EXPECT_EQ(FrameRateListIndex(values, odd), offered);
    // The divided rate is 23.976 / 7 = 3.425.
    EXPECT_EQ(FrameRateDisplayText(values.back()), "3.425 fps (23.976 fps internally)");
    // The code with divisor 1 is the plain code.
    EXPECT_EQ(FrameRateListValues(65536 + 4).size(), static_cast<size_t>(offered));
    EXPECT_EQ(FrameRateListIndex(values, 65536 + 4), FrameRateListIndex(values, 4));
    // An invalid value is not listed and selects nothing.
    EXPECT_EQ(FrameRateListValues(0).size(), static_cast<size_t>(offered));
    EXPECT_EQ(FrameRateListIndex(values, 9), -1);
}

// ProfileLevelList(profile, level) returns the six offered pairs and appends the job's own pair
// when it is defined but not offered. The values match profile × 10000 + level: 4 and 8 give
// 40008, and 133 and 8 give 1330008.
TEST(ProfileLevelList, OfferedPairsAndTheJobsOwn) {
    const auto list = ProfileLevelList(4, 8);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[1].Value(), 40008);
    EXPECT_EQ(list[5].Value(), 1330008);
    EXPECT_EQ(list[1].Text, "Main Profile & Main Level (MP@ML)");
    // Simple/Main is defined but not offered: appended. An undefined pair is not.
    EXPECT_EQ(ProfileLevelList(5, 8).size(), 7u);
    EXPECT_EQ(ProfileLevelList(5, 8).back().Value(), 50008);
    // The pair 7 and 10 is not a defined one, so nothing is appended.
    EXPECT_EQ(ProfileLevelList(7, 10).size(), 6u);
}

// The YUV format and DC precision lists depend on the profile: profile 4 gets one format, while
// profiles 1 and 133 get three.
TEST(ProfileLevelList, FormatsAndPrecisionsByProfile) {
    EXPECT_EQ(YUVFormatList(4, 8).size(), 1u);
    EXPECT_EQ(YUVFormatList(1, 4).size(), 3u);
    EXPECT_EQ(YUVFormatList(133, 8).size(), 3u);
    EXPECT_EQ(DCPrecisionList(4, 8).size(), 3u);
    EXPECT_EQ(DCPrecisionList(1, 6).back().Text, "11 bits");
}

// Templates are listed by the name stored inside each file, such as "DVD (NTSC)". A folder that
// does not exist gives an empty list rather than an error.
TEST(ConfigTemplates, ListsTheShippedTemplatesByTheirNames) {
    const auto list = ListConfigTemplates(TemplateFolder());
    ASSERT_GE(list.size(), 10u);
    bool dvd = false;
    for (const TConfigTemplate& t : list) dvd = dvd || t.Name == "DVD (NTSC)";
    EXPECT_TRUE(dvd);
    EXPECT_TRUE(ListConfigTemplates("/nonexistent-folder").empty());
}

// Applying a template copies its values and read-only flags (width 720, locked). The
// configuration's output stream type stays unless the template locks its own.
TEST(ConfigTemplates, ApplyKeepsTheOutputTypeUnlessLocked) {
    TScratchDir dir;
    TMPEGConfig config;
    config.OutputStreamType = MPEG_OutputStreamType_VideoOnly;
    config.Video.Width = 64;
    ApplyConfigTemplate(config, TemplateFolder() + "DVD_NTSC.mcf");
    EXPECT_EQ(config.Text, "DVD (NTSC)");
    EXPECT_EQ(config.Video.Width, 720);
    EXPECT_TRUE(config.Video.Width_ReadOnly);
    EXPECT_EQ(config.OutputStreamType, MPEG_OutputStreamType_VideoOnly);

    TMPEGConfig locked;
    locked.OutputStreamType = MPEG_OutputStreamType_AudioOnly;
    locked.OutputStreamType_ReadOnly = true;
    const std::string file = dir.File("locked.mcf");
    // Saving the locked configuration produces a template that locks AudioOnly.
    SaveMPEGConfigToFile(locked, file, true);
    ApplyConfigTemplate(config, file);
    EXPECT_EQ(config.OutputStreamType, MPEG_OutputStreamType_AudioOnly);

    // A broken template is refused and leaves the configuration alone; the list skips it.
    WriteWholeFile(dir.File("broken.mcf"), "not a configuration");
    // The snapshot shows that the refused template changed nothing.
    const TMPEGConfig before = config;
    EXPECT_ANY_THROW(ApplyConfigTemplate(config, dir.File("broken.mcf")));
    EXPECT_EQ(config.Video.Width, before.Video.Width);
    EXPECT_EQ(config.OutputStreamType, before.OutputStreamType);
    // The scratch directory holds locked.mcf and broken.mcf; only the readable one is listed.
    EXPECT_EQ(ListConfigTemplates(dir.Path()).size(), 1u);
}
