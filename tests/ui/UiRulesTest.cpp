// The main window's rules on their own: output names and dialog filters,
// what a drop does, where previews go and how windows fit them.
#include <gtest/gtest.h>

#include "MPEGEncoder/YUVImage.h"
#include "platform/Exceptions.h"
#include "ui/DropRules.h"
#include "ui/OutputNaming.h"
#include "ui/PreviewGeometry.h"
#include "ui/PreviewImage.h"

namespace larkeen::test {
namespace {

// Only the four stream types are set. The system type defaults to plain MPEG-1, which is ignored
// where the output is not a system stream.
TMPEGConfig Config(TMPEGConfig_OutputStreamType type, TMPEGVideoEncoder_StreamType video,
                   TMPEGAudioEncoder_StreamType audio,
                   TMPEGSystemEncoder_StreamType system = MPEGSystemEncoder_StreamType_MPEG1) {
    TMPEGConfig c;
    c.OutputStreamType = type;
    c.Video.StreamType = video;
    c.Audio.StreamType = audio;
    c.System.StreamType = system;
    return c;
}

TEST(OutputNaming, ExtensionsAndDestinationFiltersFollowTheStreamType) {
    const auto v1 = MPEGVideoEncoder_StreamType_MPEG1, v2 = MPEGVideoEncoder_StreamType_MPEG2;
    const auto l1 = MPEGAudioEncoder_StreamType_MPEG1_Layer1, l2 = MPEGAudioEncoder_StreamType_MPEG1_Layer2,
               l3 = MPEGAudioEncoder_StreamType_MPEG1_Layer3;
    // Each case gives the default extension and the first dialog filter expected for a config.
    struct Case {
        TMPEGConfig Config;
        const char* Ext;
        const char* FirstFilter;
    } cases[] = {
        {Config(MPEG_OutputStreamType_VideoOnly, v1, l2), "m1v", "MPEG-1 video stream (*.m1v)"},
        {Config(MPEG_OutputStreamType_VideoOnly, v2, l2), "m2v", "MPEG-2 video stream (*.m2v)"},
        {Config(MPEG_OutputStreamType_AudioOnly, v1, l1), "mpa", "MPEG audio stream (*.mpa)"},
        {Config(MPEG_OutputStreamType_AudioOnly, v1, l2), "mp2", "MPEG audio stream (*.mp2)"},
        {Config(MPEG_OutputStreamType_AudioOnly, v1, l3), "mp3", "MPEG audio stream (*.mp3)"},
        {Config(MPEG_OutputStreamType_System_VideoAudio, v1, l2), "mpg",
         "MPEG-1 system stream (*.mpg *.mpeg)"},
        {Config(MPEG_OutputStreamType_System_AudioOnly, v1, l2, MPEGSystemEncoder_StreamType_MPEG1_VideoCD),
         "mpg", "MPEG-1 system stream (*.mpg *.mpeg)"},
        {Config(MPEG_OutputStreamType_System_VideoOnly, v2, l2, MPEGSystemEncoder_StreamType_MPEG2_Program),
         "mpg", "MPEG-2 program stream (*.m2p *.mpg *.mpeg)"},
        {Config(MPEG_OutputStreamType_System_VideoAudio, v2, l2,
                MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR),
         "mpg", "MPEG-2 program stream (*.m2p *.mpg *.mpeg)"},
    };
    // Audio-only extensions follow the layer (mpa, mp2, mp3). System streams are always mpg, while
    // their filter follows the system type: MPEG-1 types, VideoCD included, versus MPEG-2 program
    // types.
    for (const Case& c : cases) {
        EXPECT_EQ(DefaultOutputExtension(c.Config), c.Ext);
        const QStringList filters = ToQtFileFilters(MPEGDestinationFilter(c.Config));
        // Every MPEG destination has exactly two filters, the second being all files.
        ASSERT_EQ(filters.size(), 2);
        EXPECT_EQ(filters[0].toStdString(), c.FirstFilter);
        EXPECT_EQ(filters[1].toStdString(), "All files (*)");
    }
    // Each "description|pattern" pair becomes its description alone, with a space put before the
    // parenthesis and "*.*" written as "*".
    EXPECT_EQ(
        ToQtFileFilters("Larkeen project(*.lkj)|*.lkj|Larkeen ext project(*.lkj)|*.lkj|All files(*.*)|*.*"),
        QStringList({"Larkeen project (*.lkj)", "Larkeen ext project (*.lkj)", "All files (*)"}));
}

TEST(OutputNaming, StreamTypeChangeReplacesTheExtensionOfANameWithAFolder) {
    TMPEGConfig audioOnly = Config(MPEG_OutputStreamType_AudioOnly, MPEGVideoEncoder_StreamType_MPEG1,
                                   MPEGAudioEncoder_StreamType_MPEG1_Layer2);
    // The extension is replaced only when the name has a folder part and a file name. A name
    // without an extension, such as /v/clip, gets one appended.
    EXPECT_EQ(OutputNameForStreamType("/v/clip.m1v", audioOnly), "/v/clip.mp2");
    EXPECT_EQ(OutputNameForStreamType("clip.m1v", audioOnly), "clip.m1v"); // no folder: unchanged
    EXPECT_EQ(OutputNameForStreamType("/v/", audioOnly), "/v/");           // no file name: unchanged
    EXPECT_EQ(OutputNameForStreamType("", audioOnly), "");
    TMPEGConfig system = Config(MPEG_OutputStreamType_System_VideoAudio, MPEGVideoEncoder_StreamType_MPEG1,
                                MPEGAudioEncoder_StreamType_MPEG1_Layer2);
    EXPECT_EQ(OutputNameForStreamType("/v/clip", system), "/v/clip.mpg");
}

TEST(OutputNaming, DestinationDialogSuggestsTheOutputNameInTheLastFolder) {
    // The suggestion takes the folder of the last destination and the file name of the output,
    // falling back to Untitled with the extension. With no last folder the bare name is returned.
    EXPECT_EQ(SuggestDestinationName("/out/earlier.mpg", "", "mpg"), "/out/Untitled.mpg");
    EXPECT_EQ(SuggestDestinationName("/out/earlier.mpg", "/v/clip.mpg", "mpg"), "/out/clip.mpg");
    EXPECT_EQ(SuggestDestinationName("", "/v/clip.m1v", "m1v"), "clip.m1v");
    EXPECT_EQ(SuggestDestinationName("", "", "mp2"), "Untitled.mp2");
}

TEST(DropRules, ADocumentDroppedFirstStandsForTheDrop) {
    int probes = 0;
    auto probe = [&](const std::string&) {
        ++probes;
        TSourceFileInfo info;
        info.HasVideo = true;
        return info;
    };
    // The first dropped document wins and every other file is ignored. The probe is never called,
    // and the .LKJ match shows extensions are compared case-insensitively.
    TDropPlan p = PlanDroppedFiles({"/a/p.LKJ", "/a/v.avi", "/a/q.lkj"}, probe);
    EXPECT_EQ(p.Project, "/a/p.LKJ");
    EXPECT_EQ(p.Ignored, (std::vector<std::string>{"/a/v.avi", "/a/q.lkj"}));
    EXPECT_EQ(probes, 0);
    // A configuration (.mcf) or batch list (.lkb) dropped first stands for the drop too.
    EXPECT_EQ(PlanDroppedFiles({"/a/c.mcf", "/a/v.avi"}, probe).Configuration, "/a/c.mcf");
    EXPECT_EQ(PlanDroppedFiles({"/a/l.lkb"}, probe).BatchList, "/a/l.lkb");
    EXPECT_TRUE(PlanDroppedFiles({}, probe).Ignored.empty());
}

TEST(DropRules, MediaFilesFillTheVideoThenTheAudioField) {
    auto probe = [](const std::string& name) {
        TSourceFileInfo info;
        if (name.ends_with(".avi")) info.HasVideo = info.HasAudio = true;
        if (name.ends_with(".wav")) info.HasAudio = true;
        if (name.ends_with(".bad")) throw Exception("unreadable");
        return info;
    };
    // Taken in drop order: sound.wav fills audio, and a.avi fills video, since audio is already
    // taken. b.avi finds both fields full. x.bad's exception ends up as an ignored file instead of
    // leaving the call. A project after media files is ignored.
    TDropPlan p = PlanDroppedFiles({"/m/sound.wav", "/m/a.avi", "/m/b.avi", "/m/x.bad", "/m/p.lkj"}, probe);
    EXPECT_EQ(p.Video, "/m/a.avi");
    EXPECT_EQ(p.Audio, "/m/sound.wav");
    EXPECT_TRUE(p.Project.empty());
    EXPECT_EQ(p.Ignored, (std::vector<std::string>{"/m/b.avi", "/m/x.bad", "/m/p.lkj"}));
}

TEST(PreviewGeometry, PicturesAreCentredWithTheirAspectKept) {
    struct Case {
        QSize Area, Picture, PreviewSize;
        QRect Expected;
    } cases[] = {
        {{400, 300}, {352, 240}, {}, {24, 30, 352, 240}},         // own size, centred
        {{400, 300}, {352, 240}, {320, 240}, {40, 30, 320, 240}}, // the preview size
        {{360, 240}, {720, 480}, {}, {0, 0, 360, 240}},           // shrunk to fit
        {{360, 480}, {720, 480}, {}, {0, 120, 360, 240}},         // aspect kept
        {{100, 100}, {}, {}, {}},
        {{}, {352, 240}, {}, {}},
    };
    // Worked cases: (400-352)/2 = 24 and (300-240)/2 = 30. A preview size replaces the picture's
    // own size. Shrinking 720x480 into 360x480 scales by 0.5 to 360x240, centred at y = 120. An
    // empty area or picture gives an empty rect.
    for (const Case& c : cases) EXPECT_EQ(FitPictureInArea(c.Area, c.Picture, c.PreviewSize), c.Expected);
}

TEST(PreviewGeometry, WindowsGrowAroundThePictureInsideTheWorkArea) {
    const QRect work(0, 0, 1920, 1040);
    // 200x150 shown in a 500x400 window: 352x240 needs 152x90 more, plus 10 each way.
    QRect r = FitWindowToPicture(QRect(100, 100, 500, 400), QSize(200, 150), QSize(352, 240), QSize(300, 200),
                                 work);
    // 500 + 152 + 10 = 662 and 400 + 90 + 10 = 500, with the window's centre kept.
    EXPECT_EQ(r.size(), QSize(662, 500));
    EXPECT_EQ(r.center(), QRect(100, 100, 500, 400).center());
    // The minimum size holds; a window near the edge moves inside.
    r = FitWindowToPicture(QRect(1800, 0, 300, 200), QSize(300, 200), QSize(10, 10), QSize(400, 300), work);
    // The 300x200 window grows to the 400x300 minimum and is then moved back inside the work area.
    EXPECT_EQ(r.size(), QSize(400, 300));
    EXPECT_TRUE(work.contains(r)) << r.x() << "," << r.y();
    // Larger than the work area: cut to it.
    r = FitWindowToPicture(QRect(0, 0, 800, 600), QSize(720, 480), QSize(2880, 1920), QSize(), work);
    // A needed size beyond the work area is cut to exactly the work area.
    EXPECT_EQ(r, work);
}

TEST(PreviewGeometry, CustomSizeText) {
    // The separator is x in either case and surrounding spaces are trimmed. Blank text gives no
    // size, while a non-number or a missing half throws EConvertError.
    EXPECT_EQ(ParsePreviewSizeText("320 x 240"), QSize(320, 240));
    EXPECT_EQ(ParsePreviewSizeText(" 640X480 "), QSize(640, 480));
    EXPECT_FALSE(ParsePreviewSizeText("  ").has_value());
    EXPECT_THROW(ParsePreviewSizeText("320 x abc"), EConvertError);
    EXPECT_THROW(ParsePreviewSizeText("320"), EConvertError);
    EXPECT_EQ(PreviewSizeText(QSize(352, 240)), "352 x 240");
}

TEST(PreviewImage, CodedPicturesBecomeRGBAtTheOutputSize) {
    // 352x240 pads to 352x240; a 350x236 output is the top-left part.
    TMPEGVideoEncoder_YUVImage picture(MakeYUVImageFormat(ChromaFormat_420, 350, 236, false));
    // Only the luma plane is set, to a uniform 180. The output size is smaller than the image, so
    // only its top-left part is converted.
    std::fill(picture.Y(), picture.Y() + picture.Width() * picture.Height(), uint8_t(180));
    const QImage image = ImageFromYUV(picture, 350, 236);
    ASSERT_EQ(image.size(), QSize(350, 236));
    const QRgb pixel = image.pixel(10, 10);
    EXPECT_EQ(qAlpha(pixel), 255);
    EXPECT_NEAR(qRed(pixel), qGreen(pixel), 3); // grey: chroma stays at 128
    // Red above 150 shows the high luma level carried through to RGB.
    EXPECT_GT(qRed(pixel), 150);
    // An empty picture gives a null image instead of failing.
    EXPECT_TRUE(ImageFromYUV(TMPEGVideoEncoder_YUVImage(), 16, 16).isNull());
}

} // namespace
} // namespace larkeen::test
