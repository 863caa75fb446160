/*
 * Tests the loading and saving of the environment settings against an in-memory INI file and a
 * fixed processor and plug-in environment, and the file wrapper that reads and writes them on
 * disk. Each test builds its environment with TestEnvironment, loads a TEnvironmentSettings
 * through LoadEnvironmentSettings and, where it matters, saves it back with
 * SaveEnvironmentSettings and reloads it, so a round trip is checked both by value and by the
 * exact text. Load and save should get the same environment, because a file loaded on a different
 * processor has its processor options reset. History lists are tested through AddToHistory on
 * plain vectors.
 */
#include "app/driver/SettingsFile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "support/TestFiles.h"

namespace larkeen {
namespace {

// Builds the environment every test loads against: a processor with MMX, MMX-2, SSE and several
// processors, two plug-ins and a template folder. Tests compare loaded defaults with a fresh call,
// so it must give the same values each time.
TSettingsEnvironment TestEnvironment() {
    TSettingsEnvironment env;
    env.DetectedCPUFeatures = CPUFeature_MMX | CPUFeature_MMX2 | CPUFeature_SSE | CPUFeature_MultiProcessor;
    // Available equals detected here, so defaults that copy the available features can be compared
    // with either.
    env.AvailableCPUFeatures = env.DetectedCPUFeatures;
    env.Plugins = {{"AVI", 100, true}, {"DSHOW", 10, true}};
    env.TemplateFolder = "/usr/share/larkeen/templates/";
    return env;
}

// An empty TIniFile stands for a file with no keys at all, so every value checked is the built-in
// default, with plug-ins and processor requests taken from the environment.
TEST(EnvironmentSettings, AFreshFileGivesTheDefaults) {
    const TEnvironmentSettings s = LoadEnvironmentSettings(TIniFile(), TestEnvironment()).Settings;
    EXPECT_TRUE(s.EnableFetchVideo);
    EXPECT_TRUE(s.EnableYUVSource); // an older file without the key gets the YUV path
    EXPECT_EQ(s.FetchSize, 16777216);
    EXPECT_TRUE(s.EnableFetchAudio);
    EXPECT_EQ(s.FetchSizeAudio, 4194304);
    EXPECT_EQ(s.MPEGVideoBitRateEditStep, 1000);
    // Three matrix templates come by default; the first is checked as read-only and the last as
    // editable.
    ASSERT_EQ(s.MatrixTemplates.size(), 3u);
    EXPECT_EQ(s.MatrixTemplates[0].Name, "Default");
    EXPECT_TRUE(s.MatrixTemplates[0].ReadOnly);
    EXPECT_EQ(s.MatrixTemplates[1].NonIntra[5], 16);
    EXPECT_EQ(s.MatrixTemplates[2].Intra[63], 32);
    EXPECT_FALSE(s.MatrixTemplates[2].ReadOnly);
    // The first dialog folder defaults to the environment's template folder.
    EXPECT_EQ(s.DialogFolders[0].second, "/usr/share/larkeen/templates/");
    EXPECT_EQ(s.ForcePictPatterns, std::vector<std::string>{"BBPBBPBBPBBI"});
    EXPECT_EQ(s.Plugins, TestEnvironment().Plugins);
    EXPECT_EQ(s.CPUFeatureRequests, TestEnvironment().AvailableCPUFeatures);
}

// Stored values are not taken at face value: an edit step of 5 comes back as 1000, a prefetch size
// of 0 turns video prefetch off, a huge history count still gives kHistoryLength entries, and
// short matrix rows are filled out.
TEST(EnvironmentSettings, StoredValuesAsTheyAreRead) {
    const TIniFile ini =
        TIniFile::FromText("[Option]\nMPEGVideoBitRateEditStep=5\nConfig_Multithread_FetchSize=0\n"
                           "Config_Preview_Size_HistoryCount=900000000\n\n"
                           "[Tools.QuantizeMatrix]\nCount=1\nIntra0_3=8 16\nNonIntra0_0=1 2 3 4 5 6 7 8 9\n");
    const TEnvironmentSettings s = LoadEnvironmentSettings(ini, TestEnvironment()).Settings;
    EXPECT_EQ(s.MPEGVideoBitRateEditStep, 1000);
    EXPECT_FALSE(s.EnableFetchVideo); // follows a stored size of 0
    EXPECT_EQ(s.PreviewSizeHistory.size(), kHistoryLength);
    ASSERT_EQ(s.MatrixTemplates.size(), 1u);
    // A count of 1 with no stored name gives the generated name "Matrix #1".
    EXPECT_EQ(s.MatrixTemplates[0].Name, "Matrix #1");
    // Intra0_3 fills row 3 of the 8 by 8 intra matrix, which starts at element 3 * 8 = 24; its two
    // numbers set the first two entries and the other six are 16.
    const uint8_t* row3 = s.MatrixTemplates[0].Intra.data() + 24;
    EXPECT_EQ(row3[0], 8);
    EXPECT_EQ(row3[1], 16);
    for (int i = 2; i < 8; ++i) EXPECT_EQ(row3[i], 16);
    EXPECT_EQ(s.MatrixTemplates[0].NonIntra[7],
              16); // "8 9": the last number takes the rest, which is no number
}

// Sets every option to a non-default value, saves, parses the text, loads and saves again; the
// second text must equal the first, so any option lost or altered on the way fails here.
TEST(EnvironmentSettings, EveryOptionRoundTripsByteForByte) {
    const TSettingsEnvironment env = TestEnvironment();
    TEnvironmentSettings s = LoadEnvironmentSettings(TIniFile(), env).Settings;
    s.MPEGVideoBitRateEditStep = 1;
    s.PreviewFrequency = 1;
    s.PreviewAutoResizeWindow = false;
    s.PreviewWidth = 640;
    s.PreviewHeight = 360;
    AddToHistory(s.PreviewSizeHistory, "640 x 360");
    s.SaveEncodeLog = true;
    s.OutputFolderName = "/srv/out";
    s.TempFolderName = "/srv/tmp";
    s.EnableDVCodec411to444 = s.EnableDVCodecYUV = true;
    s.EnableVideoPipeline = s.EnableVideoAnalyzePipeline = true;
    s.EnableFetchVideo = false;
    s.FetchSize = 1 << 20;
    s.FetchSizeVideoCheck = true;
    s.FetchSizeAudio = 123;
    s.EnableFetchAudio = false;
    s.EnableYUVSource = false;
    s.UseMPEGAudioEncoder2 = s.UseMPEGAudioEncoder3 = true;
    s.MPEGAudioEncoderFileName2 = "/usr/bin/twolame";
    s.MPEGAudioEncoderFileName3 = "/usr/bin/lame";
    s.AVIOutput_InterleaveFrames = 4;
    s.AVIOutput_EnableForceKeyFrame = s.AVIOutput_EnableForceCopyFrame = true;
    s.TaskPriority_Active = TaskPriority_High;
    s.TaskPriority_NonActive = TaskPriority_Normal;
    s.DialogFolders[3].second = "/home/u/video";
    s.BMPSaveFileName = "frame%d.ppm";
    s.MatrixTemplates.push_back({"Mine", false, DefaultIntraQuantizeMatrix, DefaultIntraQuantizeMatrix});
    s.ForcePict_FineZoomViewBox = true;
    s.ForcePict_StretchPreviewBox = false;
    s.SceneChangeSensitivity = 70;
    AddToHistory(s.ForcePictPatterns, "IBBP");
    s.Telecine_FineZoomViewBox = s.CalcFlickerPower = true;
    s.TelecineType = 2;
    s.TelecineDeinterlaceType = 3;
    AddToHistory(s.TelecinePatterns, "1010");
    s.SourceRange_ShowAudio = false;
    s.AudioEffect_Normalize = 90;
    s.HistgramAuto = true;
    s.HistgramScale = 4;
    s.EnableEncodeFinish = false;
    s.EncodeFinish = "/usr/share/sounds/x.wav";
    s.Plugins[1] = {"DSHOW", 200, false};
    s.CPUFeatureRequests = CPUFeature_MMX | CPUFeature_MultiProcessor;
    s.WindowPlacementStored = true;
    s.WindowPlacement[0] = 44;
    // Bytes at both ends of the placement buffer are set so that a read which stops short or
    // shifts shows up.
    s.WindowPlacement[43] = 0xAB;

    TIniFile first;
    SaveEnvironmentSettings(s, env, first);
    const std::string text = first.ToText();
    std::string damage;
    // An empty damage text shows that the saved text parses without complaint.
    const TIniFile reread = TIniFile::FromText(text, &damage);
    ASSERT_EQ(damage, "");
    const TSettingsLoadResult loaded = LoadEnvironmentSettings(reread, env);
    // Saving and loading with the same environment must not report a processor reset.
    EXPECT_EQ(loaded.CPUResetMessage, "");
    // The second save writes over a copy of the reread file rather than an empty one, so existing
    // keys are rewritten in place and the text must still match.
    TIniFile second = reread;
    SaveEnvironmentSettings(loaded.Settings, env, second);
    EXPECT_EQ(second.ToText(), text);
    EXPECT_EQ(loaded.Settings.MatrixTemplates, s.MatrixTemplates);
    EXPECT_EQ(loaded.Settings.Plugins, s.Plugins);
    EXPECT_EQ(loaded.Settings.CPUFeatureRequests, s.CPUFeatureRequests);
    EXPECT_EQ(loaded.Settings.WindowPlacement, s.WindowPlacement);
    // AddToHistory puts the new "1010" in front of the pattern already held, and the order
    // survives the round trip.
    EXPECT_EQ(loaded.Settings.TelecinePatterns, (std::vector<std::string>{"1010", "1001010010"}));
}

// Saving on one processor and loading on another resets the processor requests to what the new one
// offers and reports it once; after a save on the new processor the next load is quiet again.
TEST(EnvironmentSettings, AnotherProcessorResetsTheProcessorOptionsOnce) {
    TSettingsEnvironment other = TestEnvironment();
    other.DetectedCPUFeatures = CPUFeature_MMX | CPUFeature_MultiProcessor;
    other.AvailableCPUFeatures = other.DetectedCPUFeatures;
    TIniFile ini;
    TEnvironmentSettings s = LoadEnvironmentSettings(ini, other).Settings;
    s.CPUFeatureRequests = CPUFeature_MultiProcessor; // vector code off on the old machine
    SaveEnvironmentSettings(s, other, ini);
    // PrevEnv is written from the environment of the save, not from the requests, and is what a
    // later load compares against.
    EXPECT_EQ(ini.ReadInteger("CPUOption", "PrevEnv", 0), 0x4000000 + 0x20 + 0x10);
    EXPECT_FALSE(ini.HasKey("CPUOption", "UseSSE")); // not offered there, so not written

    const TSettingsEnvironment here = TestEnvironment();
    TSettingsLoadResult loaded = LoadEnvironmentSettings(ini, here);
    // The processor differs from the one recorded in PrevEnv, so the message is set and the
    // requests become the available features.
    EXPECT_NE(loaded.CPUResetMessage.find("CPU settings have been reset"), std::string::npos);
    EXPECT_EQ(loaded.Settings.CPUFeatureRequests, here.AvailableCPUFeatures);
    SaveEnvironmentSettings(loaded.Settings, here, ini);
    // Saving with the new environment rewrites PrevEnv, so the processor matches and a further
    // load gives no message.
    EXPECT_EQ(LoadEnvironmentSettings(ini, here).CPUResetMessage, "");
}

// Each damaged file must load as defaults with exactly one warning naming the file, and must stay
// unchanged on disk. A missing file in a missing folder gives no warning, and Save creates it,
// folder included, so the next load reads the changed value back.
TEST(SettingsFile, DamagedFilesGiveTheDefaultsWithAWarningAndStayAsTheyWere) {
    test::TScratchDir dir;
    const struct {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"truncated", "[Option]\nPreviewFrequency=1\nSaveEnco"},
        {"garbage", std::string("\x7f"
                                "ELF\x02\x01\x01\x00\x00\x00\x00",
                                12)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        const std::string file = dir.File(std::string(c.Name) + ".ini");
        test::WriteWholeFile(file, c.Bytes);
        TSettingsFile settings(file);
        settings.Load(TestEnvironment());
        ASSERT_EQ(settings.Warnings().size(), 1u) << c.Name;
        EXPECT_NE(settings.Warnings()[0].find(file), std::string::npos) << c.Name;
        // 10 is the default preview frequency while the truncated case stores 1, so this shows its
        // partly read values were discarded.
        EXPECT_EQ(settings.Settings().PreviewFrequency, 10) << c.Name;
        // The bytes on disk are compared after Load, showing Load left the damaged file as it was.
        EXPECT_EQ(test::ReadWholeFile(file), c.Bytes) << c.Name;
    }
    TSettingsFile missing(dir.File("sub/larkeen.ini"));
    missing.Load(TestEnvironment());
    EXPECT_TRUE(missing.Warnings().empty());
    missing.Settings().SaveEncodeLog = true;
    missing.Save(TestEnvironment());
    TSettingsFile again(dir.File("sub/larkeen.ini"));
    again.Load(TestEnvironment());
    EXPECT_TRUE(again.Warnings().empty());
    EXPECT_TRUE(again.Settings().SaveEncodeLog);
}

// AddToHistory moves an existing text to the front instead of adding a duplicate, and a new text
// pushes the oldest of five out; matching is case-sensitive, so "F" and "f" are both kept.
TEST(EnvironmentSettings, HistoriesKeepFiveDifferentTextsNewestFirst) {
    std::vector<std::string> h{"a", "b", "c", "d", "e"};
    AddToHistory(h, "c");
    EXPECT_EQ(h, (std::vector<std::string>{"c", "a", "b", "d", "e"}));
    AddToHistory(h, "f");
    EXPECT_EQ(h, (std::vector<std::string>{"f", "c", "a", "b", "d"}));
    AddToHistory(h, "F");
    EXPECT_EQ(h.front(), "F");
    EXPECT_EQ(h[1], "f"); // case counts
}

} // namespace
} // namespace larkeen
