/*
 * Tests the MPEG job configuration as a tree of four persistent classes: the root plus Video,
 * Audio and System parts, reached by dotted paths. Streaming is checked through
 * ForEachStreamedEntry. It yields each published property with its path, the info that reads and
 * writes it and the owning instance, or a binary entry for a quantise matrix. Further tests pin
 * the summary line, audio bit-rate normalising, Assign copying and refusing, Reset, the defaults,
 * the matrix size check and the display texts.
 */
#include "app/config/MPEGConfig.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace larkeen;

namespace {

// The file order of every entry a configuration writes: published properties of
// the four classes in declaration order, the matrices last in Video.
const std::vector<std::string> kExpectedEntries = {
    "Text",
    "Description",
    "OutputStreamType",
    "OutputStreamType_ReadOnly",
    "Video.StreamType",
    "Video.StreamType_ReadOnly",
    "Video.Width",
    "Video.Width_ReadOnly",
    "Video.Height",
    "Video.Height_ReadOnly",
    "Video.YUVFormat",
    "Video.YUVFormat_ReadOnly",
    "Video.DC_prec",
    "Video.DC_prec_ReadOnly",
    "Video.Interlace",
    "Video.Interlace_ReadOnly",
    "Video.TopFieldFirst",
    "Video.PullDown32",
    "Video.PullDown32_ReadOnly",
    "Video.FrameRate",
    "Video.FrameRate_ReadOnly",
    "Video.AspectRatio",
    "Video.AspectRatio_ReadOnly",
    "Video.RateControlMode",
    "Video.RateControlMode_ReadOnly",
    "Video.MaxBitRate",
    "Video.MaxBitRate_ReadOnly",
    "Video.CBR_BitRate",
    "Video.MVBR_MaxBitRate",
    "Video.MVBR_Quality_P",
    "Video.MVBR_Quality_B",
    "Video.VBR_AvgBitRate",
    "Video.VBR_MaxBitRate",
    "Video.VBR_MinBitRate",
    "Video.AVBR_Quality",
    "Video.AVBR_MaxBitRate",
    "Video.AVBR_MinBitRate",
    "Video.AVBR_EnablePadding",
    "Video.CQ_Quality",
    "Video.CQ_Quality_P",
    "Video.CQ_Quality_B",
    "Video.CQ_MaxBitRate",
    "Video.VBVBufferSize",
    "Video.VBVBufferSize_ReadOnly",
    "Video.GOP_SeqHeaderInterval",
    "Video.GOP_SeqHeaderInterval_ReadOnly",
    "Video.GOP_I_FrameCount",
    "Video.GOP_I_FrameCount_ReadOnly",
    "Video.GOP_P_FrameCount",
    "Video.GOP_P_FrameCount_ReadOnly",
    "Video.GOP_B_FrameCount",
    "Video.GOP_B_FrameCount_ReadOnly",
    "Video.GOP_BitStreamForEdit",
    "Video.GOP_BitStreamForEdit_ReadOnly",
    "Video.QuantizeMatrix_Intra_ReadOnly",
    "Video.QuantizeMatrix_NonIntra_ReadOnly",
    "Video.CheckProfile_and_Level",
    "Video.CheckProfile_and_Level_ReadOnly",
    "Video.Profile",
    "Video.Profile_ReadOnly",
    "Video.Level",
    "Video.Level_ReadOnly",
    "Video.VideoFormat",
    "Video.VideoFormat_ReadOnly",
    "Video.MotionSearchSpeed",
    "Video.MotionSearch_AlwaysHalfPel",
    "Video.UseFloatDCT",
    "Video.QuantizeMode",
    "Video.QuantizeModeVal_Intra",
    "Video.QuantizeModeVal_NonIntra",
    "Video.YUVBasicYCbCr",
    "Video.RateModel",
    "Video.QuantizeMatrix_Intra",
    "Video.QuantizeMatrix_NonIntra",
    "Audio.StreamType",
    "Audio.StreamType_ReadOnly",
    "Audio.SamplingFrequency",
    "Audio.SamplingFrequency_ReadOnly",
    "Audio.ChannelMode",
    "Audio.ChannelMode_ReadOnly",
    "Audio.CantUseMono",
    "Audio.BitRate",
    "Audio.BitRate_ReadOnly",
    "Audio.CalcCRC",
    "Audio.CalcCRC_ReadOnly",
    "Audio.OriginalFlag",
    "Audio.OriginalFlag_ReadOnly",
    "Audio.CopyrightFlag",
    "Audio.CopyrightFlag_ReadOnly",
    "Audio.PrivateFlag",
    "Audio.PrivateFlag_ReadOnly",
    "Audio.EmphasisType",
    "Audio.EmphasisType_ReadOnly",
    "System.StreamType",
    "System.StreamType_ReadOnly",
    "System.CommentText",
    "System.EnableCommentText",
};

// Collects only the paths, in visiting order, so the whole file layout can be compared in one
// expectation.
std::vector<std::string> EntryPaths(TMPEGConfig& config) {
    std::vector<std::string> paths;
    ForEachStreamedEntry(config, [&](const TStreamedEntry& e) { paths.push_back(e.Path); });
    return paths;
}

} // namespace

// A reordered, renamed or added property changes this list and with it the layout of written
// files, so kExpectedEntries has to change in step.
TEST(MPEGConfig, FileEntriesFollowDeclarationOrder) {
    TMPEGConfig config;
    EXPECT_EQ(EntryPaths(config), kExpectedEntries);
}

TEST(MPEGConfig, EveryEntryIsWrittenAndMatricesAreBinary) {
    // No configuration property but the rate model has a declared default: all
    // others are always written. The rate model is written when it is not
    // Standard, so that files of the Standard model keep their bytes.
    TMPEGConfig config;
    // Exactly two entries, the intra and non-intra matrices, are binary. Each has data and writes
    // 64 bytes, one per coefficient.
    int binaries = 0;
    ForEachStreamedEntry(config, [&](const TStreamedEntry& e) {
        if (e.Binary) {
            ++binaries;
            EXPECT_TRUE(e.Binary->HasData) << e.Path;
            EXPECT_EQ(e.Binary->Write().size(), 64u) << e.Path;
        } else if (e.Path == "Video.RateModel") {
            // The rate model is switched to Adaptive and back inside the visit. IsStored thus sees
            // the live instance change, and later entries see the default again.
            EXPECT_FALSE(e.Info->IsStored(*e.Instance));
            EXPECT_EQ(e.Info->DefaultValue(), std::optional<int64_t>(MPEGVideoEncoder_RateModel_Standard));
            config.Video.RateModel = MPEGVideoEncoder_RateModel_Adaptive;
            EXPECT_TRUE(e.Info->IsStored(*e.Instance));
            config.Video.RateModel = MPEGVideoEncoder_RateModel_Standard;
        } else {
            EXPECT_TRUE(e.Info->IsStored(*e.Instance)) << e.Path;
            EXPECT_FALSE(e.Info->DefaultValue()) << e.Path;
        }
    });
    EXPECT_EQ(binaries, 2);
}

TEST(MPEGConfig, PropertyKindsAndEnumerationNames) {
    TMPEGConfig config;
    struct Case {
        const char* path;
        TPropKind kind;
    } cases[] = {
        {"Text", TPropKind::String},
        {"OutputStreamType", TPropKind::Enumeration},
        {"Video.Width", TPropKind::Integer},
        {"Video.MVBR_Quality_P", TPropKind::Double},
        {"Video.Interlace", TPropKind::Boolean},
        {"Audio.BitRate", TPropKind::Integer},
        {"System.CommentText", TPropKind::String},
    };
    for (const auto& c : cases) {
        TPropertyRef ref = FindProperty(config, c.path);
        ASSERT_TRUE(ref) << c.path;
        EXPECT_EQ(ref.Info->Kind(), c.kind) << c.path;
    }
    struct EnumCase {
        const char* path;
        const char* typeName;
        const char* defaultName;
    } enums[] = {
        {"OutputStreamType", "TMPEGConfig_OutputStreamType", "MPEG_OutputStreamType_System_VideoAudio"},
        {"Video.StreamType", "TMPEGVideoEncoder_StreamType", "MPEGVideoEncoder_StreamType_MPEG1"},
        {"Video.RateControlMode", "TMPEGVideoEncoder_RateControlMode",
         "MPEGVideoEncoder_RateControlMode_CBR"},
        {"Video.MotionSearchSpeed", "TMPEGVideoEncoder_MotionSearchSpeed",
         "MPEGVideoEncoder_MotionSearchSpeed_Normal"},
        {"Video.RateModel", "TMPEGVideoEncoder_RateModel", "MPEGVideoEncoder_RateModel_Standard"},
        {"Audio.StreamType", "TMPEGAudioEncoder_StreamType", "MPEGAudioEncoder_StreamType_MPEG1_Layer2"},
        {"System.StreamType", "TMPEGSystemEncoder_StreamType", "MPEGSystemEncoder_StreamType_MPEG1"},
    };
    for (const auto& e : enums) {
        TPropertyRef ref = FindProperty(config, e.path);
        ASSERT_TRUE(ref) << e.path;
        // Each enumeration property carries its type's name and turns the current ordinal back
        // into the constant's name. The expected names are the defaults of a fresh configuration.
        EXPECT_EQ(ref.Info->EnumType()->Name, e.typeName);
        EXPECT_EQ(ref.Info->GetEnumName(*ref.Instance), e.defaultName);
    }
}

// The summary holds the video stream type, size, material frame rate and rate-control label,
// followed by whole kilobits or a quality. A Text wraps the rest in parentheses, and the two
// audio-only output types leave that rest empty, giving "" or "Radio ()".
TEST(MPEGConfig, SummaryText) {
    struct Case {
        const char* name;
        void (*change)(TMPEGConfig&);
        const char* summary;
    } cases[] = {
        {"defaults", [](TMPEGConfig&) {}, "MPEG-1 352x240 29.97fps CBR 1150kbps"},
        {"with text", [](TMPEGConfig& c) { c.Text = "VCD"; }, "VCD (MPEG-1 352x240 29.97fps CBR 1150kbps)"},
        {"audio only", [](TMPEGConfig& c) { c.OutputStreamType = MPEG_OutputStreamType_AudioOnly; }, ""},
        {"system audio only, with text",
         [](TMPEGConfig& c) {
             c.OutputStreamType = MPEG_OutputStreamType_System_AudioOnly;
             c.Text = "Radio";
         },
         "Radio ()"},
        {"divided frame rate", [](TMPEGConfig& c) { c.Video.FrameRate = 131076; },
         "MPEG-1 352x240 14.985fps CBR 1150kbps"},
        {"MPEG-2 PAL video only",
         [](TMPEGConfig& c) {
             c.OutputStreamType = MPEG_OutputStreamType_VideoOnly;
             c.Video.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
             c.Video.Width = 720;
             c.Video.Height = 576;
             // Code 3 is 25/1, so the summary shows 25fps.
             c.Video.FrameRate = 3;
         },
         "MPEG-2 720x576 25fps CBR 1150kbps"},
        {"23.976", [](TMPEGConfig& c) { c.Video.FrameRate = 1; }, "MPEG-1 352x240 23.976fps CBR 1150kbps"},
        {"invalid frame rate", [](TMPEGConfig& c) { c.Video.FrameRate = 9; },
         "MPEG-1 352x240 0fps CBR 1150kbps"},
        {"kilobits truncate", [](TMPEGConfig& c) { c.Video.CBR_BitRate = 1999999; },
         "MPEG-1 352x240 29.97fps CBR 1999kbps"},
        {"2-pass",
         [](TMPEGConfig& c) {
             // The 2-pass mode is labelled VBR and shows VBR_AvgBitRate, here 2500000 as 2500kbps.
             c.Video.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_2PASS;
             c.Video.VBR_AvgBitRate = 2500000;
         },
         "MPEG-1 352x240 29.97fps VBR 2500kbps"},
        {"manual VBR",
         [](TMPEGConfig& c) { c.Video.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_Manual; },
         "MPEG-1 352x240 29.97fps MVBR 3000kbps"},
        {"automatic VBR",
         [](TMPEGConfig& c) {
             // Automatic VBR is labelled CQ_VBR and shows AVBR_Quality in place of a bit rate.
             c.Video.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_Auto;
             c.Video.AVBR_Quality = 37.5;
         },
         "MPEG-1 352x240 29.97fps CQ_VBR quality 37.5"},
        {"CQ", [](TMPEGConfig& c) { c.Video.RateControlMode = MPEGVideoEncoder_RateControlMode_CQ; },
         "MPEG-1 352x240 29.97fps CQ quality 50"},
        {"real-time CBR",
         [](TMPEGConfig& c) { c.Video.RateControlMode = MPEGVideoEncoder_RateControlMode_Realtime_CBR; },
         "MPEG-1 352x240 29.97fps RT_CBR 1150kbps"},
        {"real-time CQ",
         [](TMPEGConfig& c) {
             c.Video.RateControlMode = MPEGVideoEncoder_RateControlMode_Realtime_CQ;
             // A real-time CQ quality of 66.6666666 appears as 66.6667 in the summary.
             c.Video.CQ_Quality = 66.6666666;
         },
         "MPEG-1 352x240 29.97fps RT_CQ quality 66.6667"},
    };
    for (const auto& c : cases) {
        TMPEGConfig config;
        c.change(config);
        // Each case starts from a fresh configuration, so no change carries over to the next.
        EXPECT_EQ(config.GetSummaryText(), c.summary) << c.name;
    }
}

// Worked cases: 196608 (192 × 1024) is stored as 192000 and 131072 as 128000, while 192000 stays
// as it is and 1023 ends as 0.
TEST(MPEGConfig, AudioBitRateNormalisesKilobitsTimes1024) {
    struct Case {
        int in, stored;
    } cases[] = {{196608, 192000}, {192000, 192000}, {131072, 128000}, {0, 0}, {1023, 0}};
    for (const auto& c : cases) {
        TMPEGAudioConfig audio;
        audio.SetBitRate(c.in);
        EXPECT_EQ(audio.BitRate(), c.stored) << c.in;
    }
    // The property goes through the same setter, so files with old values load normalised.
    TMPEGConfig config;
    TPropertyRef ref = FindProperty(config, "Audio.BitRate");
    ASSERT_TRUE(ref);
    ref.Info->SetOrdinal(*ref.Instance, 196608);
    EXPECT_EQ(config.Audio.BitRate(), 192000);
}

TEST(MPEGConfig, AssignIsADeepCopyWithFlagsAndMatrices) {
    TMPEGConfig source;
    source.Text = "Template";
    source.Description = "locked";
    source.OutputStreamType_ReadOnly = true;
    source.Video.Width = 720;
    source.Video.Width_ReadOnly = true;
    source.Video.QuantizeMatrix_Intra.fill(9);
    source.Video.QuantizeMatrix_NonIntra[63] = 99;
    source.Video.QuantizeMatrix_Intra_ReadOnly = true;
    source.Audio.SetBitRate(224000);
    source.Audio.BitRate_ReadOnly = true;
    source.Audio.CantUseMono = true;
    source.System.StreamType_ReadOnly = true;
    source.System.CommentText = "hello";

    TMPEGConfig copy;
    // Values, read-only flags, both matrices, the audio bit rate and CantUseMono all cross over in
    // every one of the four parts.
    copy.Assign(source);
    EXPECT_EQ(copy.Text, "Template");
    EXPECT_EQ(copy.Description, "locked");
    EXPECT_TRUE(copy.OutputStreamType_ReadOnly);
    EXPECT_EQ(copy.Video.Width, 720);
    EXPECT_TRUE(copy.Video.Width_ReadOnly);
    EXPECT_EQ(copy.Video.QuantizeMatrix_Intra, source.Video.QuantizeMatrix_Intra);
    EXPECT_EQ(copy.Video.QuantizeMatrix_NonIntra[63], 99);
    EXPECT_TRUE(copy.Video.QuantizeMatrix_Intra_ReadOnly);
    EXPECT_EQ(copy.Audio.BitRate(), 224000);
    EXPECT_TRUE(copy.Audio.BitRate_ReadOnly);
    EXPECT_TRUE(copy.Audio.CantUseMono);
    EXPECT_TRUE(copy.System.StreamType_ReadOnly);
    EXPECT_EQ(copy.System.CommentText, "hello");

    // Nothing is shared: changing the source afterwards leaves the copy alone.
    source.Video.QuantizeMatrix_Intra[0] = 1;
    source.Video.Width = 1;
    EXPECT_EQ(copy.Video.QuantizeMatrix_Intra[0], 9);
    EXPECT_EQ(copy.Video.Width, 720);

    // The parts assign on their own too, through the base reference.
    TMPEGVideoConfig video;
    static_cast<TPersistent&>(video).Assign(source.Video);
    EXPECT_EQ(video.QuantizeMatrix_NonIntra[63], 99);
}

// Each pairing of two different configuration classes throws EConvertError, naming the source
// class first and then the destination.
TEST(MPEGConfig, AssignFromAnotherClassRaises) {
    struct Case {
        TPersistent* dest;
        const TPersistent* source;
        const char* message;
    };
    TMPEGConfig config;
    TMPEGVideoConfig video;
    TMPEGAudioConfig audio;
    TMPEGSystemConfig system;
    Case cases[] = {
        {&video, &audio, "Cannot assign a TMPEGAudioConfig to a TMPEGVideoConfig"},
        {&audio, &system, "Cannot assign a TMPEGSystemConfig to a TMPEGAudioConfig"},
        {&system, &config, "Cannot assign a TMPEGConfig to a TMPEGSystemConfig"},
        {&config, &video, "Cannot assign a TMPEGVideoConfig to a TMPEGConfig"},
    };
    for (const auto& c : cases) {
        try {
            c.dest->Assign(*c.source);
            // Reaching this line means the assignment went through when it should have thrown.
            ADD_FAILURE() << c.message;
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Every streamed entry is driven away from its value through the property table. Reset must then
// bring each one back to what a newly built configuration holds.
TEST(MPEGConfig, ResetRestoresEveryDefault) {
    const TMPEGConfig fresh;
    TMPEGConfig config;
    // Change every published value through the table, then the matrices.
    ForEachStreamedEntry(config, [](const TStreamedEntry& e) {
        if (e.Binary) {
            e.Binary->Read(std::vector<uint8_t>(64, 1));
            return;
        }
        const TPropInfo& p = *e.Info;
        switch (p.Kind()) {
        case TPropKind::String:
            p.SetString(*e.Instance, "changed");
            break;
        case TPropKind::Double:
            p.SetFloat(*e.Instance, 12.5);
            break;
        case TPropKind::Boolean:
            // Booleans flip between 0 and 1.
            p.SetOrdinal(*e.Instance, 1 - p.GetOrdinal(*e.Instance));
            break;
        case TPropKind::Enumeration:
            // Enumerations step to the next ordinal and wrap to 0 past the last one, so the value
            // stays in range.
            p.SetOrdinal(*e.Instance, (p.GetOrdinal(*e.Instance) + 1) % p.EnumType()->Count());
            break;
        default:
            // Every other ordinal kind takes 77000, which fits a 32-bit range.
            p.SetOrdinal(*e.Instance, 77000);
            break;
        }
    });
    // A changed summary confirms the writes took effect before Reset runs.
    EXPECT_NE(config.GetSummaryText(), fresh.GetSummaryText());
    EXPECT_EQ(config.Video.QuantizeMatrix_Intra[0], 1);

    config.Reset();
    // The lookups below are given a non-const reference, and values are only read through it.
    TMPEGConfig& freshRef = const_cast<TMPEGConfig&>(fresh);
    ForEachStreamedEntry(config, [&](const TStreamedEntry& e) {
        if (e.Binary) {
            // Binary entries are compared by the bytes they write against the same path in the
            // fresh configuration.
            auto expected = FindBinaryProperty(freshRef, e.Path);
            ASSERT_TRUE(expected);
            EXPECT_EQ(e.Binary->Write(), expected->Write()) << e.Path;
            return;
        }
        TPropertyRef ref = FindProperty(freshRef, e.Path);
        ASSERT_TRUE(ref) << e.Path;
        const TPropInfo& p = *e.Info;
        // Strings and doubles compare through their own getters, and every other kind through its
        // ordinal.
        switch (p.Kind()) {
        case TPropKind::String:
            EXPECT_EQ(p.GetString(*e.Instance), p.GetString(*ref.Instance)) << e.Path;
            break;
        case TPropKind::Double:
            EXPECT_EQ(p.GetFloat(*e.Instance), p.GetFloat(*ref.Instance)) << e.Path;
            break;
        default:
            EXPECT_EQ(p.GetOrdinal(*e.Instance), p.GetOrdinal(*ref.Instance)) << e.Path;
            break;
        }
    });
}

TEST(MPEGConfig, DefaultsWorthPinning) {
    TMPEGConfig c;
    // Code 4 is 30000/1001, the 29.97fps of the default summary.
    EXPECT_EQ(c.Video.FrameRate, 4);
    EXPECT_EQ(c.Video.AspectRatio, 12);
    EXPECT_EQ(c.Video.VideoFormat, MPEGVideoFormat_NTSC);
    EXPECT_TRUE(c.Video.CheckProfile_and_Level);
    EXPECT_TRUE(c.Video.MotionSearch_AlwaysHalfPel);
    EXPECT_EQ(c.Audio.BitRate(), 192000);
    EXPECT_EQ(c.Audio.SamplingFrequency, 44100);
    EXPECT_EQ(c.System.StreamType, MPEGSystemEncoder_StreamType_MPEG1);
    // The standard's default intra matrix, row by row.
    EXPECT_EQ(c.Video.QuantizeMatrix_Intra[0], 8);
    EXPECT_EQ(c.Video.QuantizeMatrix_Intra[1], 16);
    EXPECT_EQ(c.Video.QuantizeMatrix_Intra[8], 16);
    EXPECT_EQ(c.Video.QuantizeMatrix_Intra[63], 83);
    EXPECT_EQ(c.Video.QuantizeMatrix_NonIntra[0], 16);
    EXPECT_EQ(c.Video.QuantizeMatrix_NonIntra[31], 27);
    EXPECT_EQ(c.Video.QuantizeMatrix_NonIntra[63], 33);
    // With the default MaxBitRate the effective ceiling is 100000000. Once MaxBitRate is set, that
    // value is returned as given.
    EXPECT_EQ(c.Video.EffectiveMaxBitRate(), 100000000);
    c.Video.MaxBitRate = 8000000;
    EXPECT_EQ(c.Video.EffectiveMaxBitRate(), 8000000);
}

TEST(MPEGConfig, MatrixDataOfWrongSizeIsRefused) {
    TMPEGConfig config;
    auto intra = FindBinaryProperty(config, "Video.QuantizeMatrix_Intra");
    ASSERT_TRUE(intra);
    // Reads of 63 or 65 bytes throw EReadError and leave the matrix at DefaultIntraQuantizeMatrix.
    EXPECT_THROW(intra->Read(std::vector<uint8_t>(63, 1)), EReadError);
    EXPECT_THROW(intra->Read(std::vector<uint8_t>(65, 1)), EReadError);
    EXPECT_EQ(config.Video.QuantizeMatrix_Intra, DefaultIntraQuantizeMatrix);

    std::vector<uint8_t> data(64);
    for (int i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(i + 1);
    // Binary lookup ignores case, like property paths do.
    auto nonIntra = FindBinaryProperty(config, "video.quantizematrix_nonintra");
    ASSERT_TRUE(nonIntra);
    nonIntra->Read(data);
    EXPECT_EQ(config.Video.QuantizeMatrix_NonIntra[0], 1);
    EXPECT_EQ(config.Video.QuantizeMatrix_NonIntra[63], 64);
    // Write hands back the same 64 bytes Read took, in the same order.
    EXPECT_EQ(nonIntra->Write(), data);
}

TEST(MPEGConfig, DisplayTexts) {
    EXPECT_EQ(DisplayText(MPEG_OutputStreamType_System_VideoAudio), "System (Video+Audio)");
    EXPECT_EQ(DisplayText(MPEGVideoEncoder_RateControlMode_VBR_Auto), "Automatic VBR (CQ_VBR)");
    EXPECT_EQ(DisplayText(MPEGVideoEncoder_MotionSearchSpeed_HighCQ), "Highest quality (very slow)");
    EXPECT_EQ(DisplayText(MPEGVideoEncoder_RateModel_Standard), "Standard");
    EXPECT_EQ(DisplayText(MPEGVideoEncoder_RateModel_Adaptive), "Adaptive");
    EXPECT_EQ(DisplayText(MPEGAudioEncoder_StreamType_MPEG1_Layer3), "MPEG-1 Audio Layer III");
    EXPECT_EQ(DisplayText(MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal),
              "MPEG-1 Video-CD (non-standard)");
    // Constants without a display text, and out-of-range casts such as 7, give an empty string.
    // VideoFormatText does the same for 6.
    EXPECT_EQ(DisplayText(MPEGSystemEncoder_StreamType_ElementaryStream), "");
    EXPECT_EQ(DisplayText(static_cast<TMPEGVideoEncoder_StreamType>(7)), "");
    EXPECT_EQ(VideoFormatText(4), "MACC");
    EXPECT_EQ(VideoFormatText(6), "");
}
