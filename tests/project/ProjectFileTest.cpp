// Project, configuration and batch-list files: both forms, what is written,
// what loading does with odd and broken files, and safe saving.
#include "app/config/MPEGConfigFile.h"
#include "app/job/BatchEncodeList.h"
#include "app/job/MPEGEncodeJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <sys/resource.h>

#include "JobSamples.h"
#include "support/TestFiles.h"
#include "support/VectorStream.h"

using namespace larkeen;
using larkeen::test::MakeBusyJob;
using larkeen::test::TScratchDir;

namespace {

// Copies each char of the string into a byte, for loaders that take a byte buffer.
std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

std::string Text(const std::vector<uint8_t>& b) {
    return {b.begin(), b.end()};
}

// Returns the first property with that exact name, or nullptr when none matches. Callers that need
// the property test the result or use ASSERT_TRUE.
const TFilerProperty* FindProp(const std::vector<TFilerProperty>& props, std::string_view name) {
    for (const auto& p : props)
        if (p.Name == name) return &p;
    return nullptr;
}

std::vector<std::string> Names(const std::vector<TFilerProperty>& props) {
    std::vector<std::string> names;
    for (const auto& p : props) names.push_back(p.Name);
    return names;
}

// Wraps a copy of the job in the project root object and converts it to the in-memory property
// tree. Tests can then inspect property names and values without parsing bytes.
TFilerObject JobDocument(const TMPEGEncodeJob& job) {
    TMPEGEncodeJobFile root;
    root.Job.Assign(job);
    return ObjectToFilerObject(root);
}

// Lists a directory's entries without "." and "..", sorted so comparisons do not depend on readdir
// order. A directory that cannot be opened gives an empty list.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Both forms must reload to a job that saves to the same bytes in both forms. So text-to-binary
// and binary-to-text conversions are lossless for the busy sample.
TEST(ProjectFile, BinaryAndTextFormsReloadToIdenticalJobs) {
    const TMPEGEncodeJob job = MakeBusyJob();
    const std::vector<uint8_t> binary = job.SaveToBytes(false);
    const std::vector<uint8_t> text = job.SaveToBytes(true);
    for (const auto* form : {&binary, &text}) {
        TMPEGEncodeJob back;
        back.LoadFromBytes(*form);
        EXPECT_EQ(back.SaveToBytes(false), binary);
        EXPECT_EQ(back.SaveToBytes(true), text);
        EXPECT_EQ(back.Source().Video.DeinterlaceEx.List(), job.Source().Video.DeinterlaceEx.List());
        EXPECT_EQ(back.MPEG.Description, job.MPEG.Description);
        EXPECT_EQ(back.SourceList.Count(), 2);
    }
}

// The binary file starts with a 13-byte header: 9 fixed bytes and a 4-byte little-endian size that
// counts every byte after the header. Next come "TPF0" and the root class name with its length
// byte, 0x12 = 18 for "TMPEGEncodeJobFile". The file ends in two zero bytes.
TEST(ProjectFile, BinaryLayoutOfAProject) {
    TMPEGEncodeJob job;
    const std::vector<uint8_t> b = job.SaveToBytes(false);
    const uint8_t header[] = {0xFF, 10, 0, 'J', 'O', 'B', 0, 0x30, 0x10};
    ASSERT_GT(b.size(), 13u);
    EXPECT_TRUE(std::equal(std::begin(header), std::end(header), b.begin()));
    const uint32_t size = b[9] | b[10] << 8 | b[11] << 16 | static_cast<uint32_t>(b[12]) << 24;
    EXPECT_EQ(size, b.size() - 13);
    const std::string start = "TPF0\x12TMPEGEncodeJobFile";
    EXPECT_EQ(std::string(b.begin() + 13, b.begin() + 13 + static_cast<long>(start.size())), start);
    EXPECT_EQ(b[b.size() - 1], 0);
    EXPECT_EQ(b[b.size() - 2], 0);

    // 352 needs two bytes; 4 (the frame rate) one.
    const std::string width = "\x14Job.MPEG.Video.Width\x03\x60\x01";
    EXPECT_NE(std::search(b.begin(), b.end(), width.begin(), width.end()), b.end());
    const std::string rate = std::string("\x18Job.MPEG.Video.FrameRate\x02\x04", 27);
    EXPECT_NE(std::search(b.begin(), b.end(), rate.begin(), rate.end()), b.end());
}

// Properties come out in declaration order, flattened with dotted paths. The source list sits
// between the system settings and the output settings, and each source item has its own property
// list.
TEST(ProjectFile, PropertyOrderFollowsTheDeclarations) {
    TFilerObject doc = JobDocument(TMPEGEncodeJob());
    std::vector<std::string> names = Names(doc.Properties);
    ASSERT_GE(names.size(), 20u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
              (std::vector<std::string>{"Job.MPEG.Text", "Job.MPEG.Description", "Job.MPEG.OutputStreamType",
                                        "Job.MPEG.OutputStreamType_ReadOnly", "Job.MPEG.Video.StreamType",
                                        "Job.MPEG.Video.StreamType_ReadOnly"}));
    // Gives a name's index, or names.size() when it is absent, so a missing name makes the
    // adjacency checks fail.
    auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_EQ(at("Job.MPEG.Video.QuantizeMatrix_Intra") + 1, at("Job.MPEG.Video.QuantizeMatrix_NonIntra"));
    EXPECT_EQ(at("Job.MPEG.Video.QuantizeMatrix_NonIntra") + 1, at("Job.MPEG.Audio.StreamType"));
    const std::vector<std::string> tail = {"Job.MPEG.System.StreamType",
                                           "Job.MPEG.System.StreamType_ReadOnly",
                                           "Job.MPEG.System.CommentText",
                                           "Job.MPEG.System.EnableCommentText",
                                           "Job.SourceList",
                                           "Job.OutputFileName",
                                           "Job.OutputFileType",
                                           "Job.OutputConfig_AVI.OutputFileName",
                                           "Job.OutputConfig_AVI.EnableVideo",
                                           "Job.OutputConfig_AVI.VideoCodecHandler",
                                           "Job.OutputConfig_AVI.VideoKeyFrameRate",
                                           "Job.OutputConfig_AVI.VideoDataRate",
                                           "Job.OutputConfig_AVI.VideoQuality",
                                           "Job.OutputConfig_AVI.VideoEnableForceKeyFrame",
                                           "Job.OutputConfig_AVI.VideoEnableForceCopyFrame",
                                           "Job.OutputConfig_AVI.EnableAudio",
                                           "Job.OutputConfig_AVI.InterleaveFrames",
                                           "Job.OutputConfig_AVI.VideoCodecConfig",
                                           "Job.OutputConfig_AVI.AudioFormat",
                                           "Job.OutputConfig_Wave.OutputFileName",
                                           "Job.OutputConfig_Wave.Format",
                                           "Job.OutputConfig_Graphic.OutputType",
                                           "Job.OutputConfig_Graphic.OutputFileName"};
    // The last names must match the tail exactly, so no property may be added after the graphic
    // output name without changing this list.
    EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<long>(tail.size()), names.end()), tail);

    const TFilerProperty* list = FindProp(doc.Properties, "Job.SourceList");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Value.Items.size(), 1u);
    std::vector<std::string> item = Names(list->Value.Items[0].Properties);
    EXPECT_EQ(std::vector<std::string>(item.begin(), item.begin() + 6),
              (std::vector<std::string>{"Video.SourceFileName", "Video.SourceRange.Enabled",
                                        "Video.SourceRange.StartTime", "Video.SourceRange.EndTime",
                                        "Video.InterlaceImage", "Video.TopFieldFirst"}));
    auto itemAt = [&](const std::string& n) { return std::find(item.begin(), item.end(), n) - item.begin(); };
    EXPECT_EQ(itemAt("Video.EnableDeinterlaceEx") + 1, itemAt("Video.DeinterlaceEx.List"));
    EXPECT_EQ(itemAt("Video.DeinterlaceEx.List") + 1, itemAt("Video.DeinterlaceEx_FrameRate1"));
    EXPECT_EQ(item.back(), "Audio.Effect.FadeOutTime");
    // An empty source aspect of 0xFFFFFFF0 is written as the signed number of the same bits.
    TMPEGEncodeJob j;
    j.Source().Video.AspectRatio = 0xFFFFFFF0u;
    // The unsigned field 0xFFFFFFF0 is stored as the signed 32-bit value with the same bits, which
    // is -16.
    TFilerObject d2 = JobDocument(j);
    EXPECT_EQ(
        FindProp(FindProp(d2.Properties, "Job.SourceList")->Value.Items[0].Properties, "Video.AspectRatio")
            ->Value.Int,
        -16);
}

// A forced-picture item writes FrameNumber, PictType, FrameQuality and ForceQuantizeMatrix even at
// their defaults. Other fields appear only when changed, and the two matrices only when
// ForceQuantizeMatrix is set.
TEST(ProjectFile, ForcedPictureItemWritesOnlyWhatDiffers) {
    struct Case {
        std::function<void(TMPEGEncodeJob_Source_Video_ForceIPictItem&)> change;
        std::vector<std::string> names;
    } cases[] = {
        {[](auto&) {}, {"FrameNumber", "PictType", "FrameQuality", "ForceQuantizeMatrix"}},
        {[](auto& i) {
             i.BitRate = 1000;
             i.ForcePictType = false;
             i.IPStillImage = true;
         },
         {"FrameNumber", "ForcePictType", "PictType", "BitRate", "BitRateType", "IPStillImage",
          "FrameQuality", "ForceQuantizeMatrix"}},
        {[](auto& i) { i.ForceQuantizeMatrix = true; },
         {"FrameNumber", "PictType", "FrameQuality", "ForceQuantizeMatrix", "QuantizeMatrix_Intra",
          "QuantizeMatrix_NonIntra"}},
    };
    for (const auto& c : cases) {
        TMPEGEncodeJob job;
        c.change(job.Source().Video.ForceIPict.Add());
        TFilerObject doc = JobDocument(job);
        const auto& source = FindProp(doc.Properties, "Job.SourceList")->Value.Items[0].Properties;
        const TFilerProperty* list = FindProp(source, "Video.ForceIPict");
        ASSERT_TRUE(list);
        ASSERT_EQ(list->Value.Items.size(), 1u);
        EXPECT_EQ(Names(list->Value.Items[0].Properties), c.names);

        TMPEGEncodeJob back;
        // Whatever subset is written, loading it back must rebuild an item that saves identically.
        back.LoadFromBytes(job.SaveToBytes());
        EXPECT_EQ(back.SaveToBytes(), job.SaveToBytes());
    }
}

// A file whose source list is empty still loads with exactly one default source. The job's earlier
// source, named "old", is discarded rather than kept.
TEST(ProjectFile, EmptySourceListLoadsWithOneDefaultSource) {
    TMPEGEncodeJob job;
    job.SourceList.Clear();
    job.OutputFileName = "x.mpg";
    for (bool asText : {false, true}) {
        TMPEGEncodeJob back;
        back.Source().Video.SourceFileName = "old";
        back.LoadFromBytes(job.SaveToBytes(asText));
        ASSERT_EQ(back.SourceList.Count(), 1);
        EXPECT_EQ(back.OutputFileName, "x.mpg");
        TMPEGEncodeJob fresh;
        fresh.OutputFileName = "x.mpg";
        // Comparing with a fresh job that shares only the output name shows that every other
        // setting is back at its default.
        EXPECT_EQ(back.SaveToBytes(), fresh.SaveToBytes());
    }
}

// A new job has one source with these defaults; for example, EndTime -1 and volume 1.0.
TEST(ProjectFile, ANewJobAndItsCopies) {
    TMPEGEncodeJob job;
    EXPECT_EQ(job.SourceList.Count(), 1);
    EXPECT_TRUE(job.Source().Video.AutoForceIPict);
    EXPECT_EQ(job.Source().Video.AspectRatio, 1u);
    EXPECT_EQ(job.Source().Video.SourceRange.EndTime, -1);
    EXPECT_EQ(job.Source().Audio.Effect.Volume, 1.0);
    EXPECT_EQ(job.OutputFileType, MPEGEncodeJob_OutputFileType_MPEG);

    TMPEGEncodeJob busy = MakeBusyJob();
    TMPEGEncodeJob copy;
    copy.Assign(busy);
    EXPECT_EQ(copy.SaveToBytes(), busy.SaveToBytes());
    // Assign makes a deep copy: changing the copy's item leaves the original's item at 100. The
    // copied item's Collection() points at the copy's own list, not the source's.
    copy.Source().Video.ForceIPict.Items(0).FrameNumber = 1; // deep: the original keeps its own
    EXPECT_EQ(busy.Source().Video.ForceIPict.Items(0).FrameNumber, 100);
    EXPECT_EQ(copy.Source().Video.ForceIPict.Items(0).Collection(), &copy.Source().Video.ForceIPict);

    // Reset returns every setting to that of a new job, including the single default source.
    copy.Reset();
    EXPECT_EQ(copy.SaveToBytes(), TMPEGEncodeJob().SaveToBytes());
    // Assigning an object of an unrelated type raises EConvertError instead of copying anything.
    EXPECT_THROW(copy.Assign(busy.MPEG), EConvertError);
}

// A text file that names one property changes only that property; every other busy setting keeps
// its value.
TEST(ProjectFile, TextConfigurationWithOnlyTheWidthChangesOnlyTheWidth) {
    TMPEGConfig config = MakeBusyJob().MPEG;
    TMPEGConfig expected = config;
    expected.Video.Width = 704;
    LoadMPEGConfigFromBytes(config, Bytes("object TMPEGConfigFile\r\n  MPEG.Video.Width = 704\r\nend\r\n"));
    EXPECT_EQ(SaveMPEGConfigToBytes(config, false), SaveMPEGConfigToBytes(expected, false));
}

// The configuration file uses the same header layout as a project, with the tag "MPEG" in place of
// "JOB". In the text form, quotes inside strings are written as #39 between quoted parts.
TEST(ProjectFile, ConfigurationFileForms) {
    TMPEGConfig config = MakeBusyJob().MPEG;
    std::vector<uint8_t> binary = SaveMPEGConfigToBytes(config, false);
    const uint8_t header[] = {0xFF, 10, 0, 'M', 'P', 'E', 'G', 0, 0x30, 0x10};
    EXPECT_TRUE(std::equal(std::begin(header), std::end(header), binary.begin()));
    std::string text = Text(SaveMPEGConfigToBytes(config, true));
    EXPECT_EQ(text.rfind("object TMPEGConfigFile\r\n  MPEG.Text = 'Busy '#39'job'#39\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("  MPEG.Video.QuantizeMatrix_Intra = {\r\n    0810"), std::string::npos);
    // Both forms must reload to a configuration whose binary save equals the original bytes.
    for (const auto& form : {binary, Bytes(text)}) {
        TMPEGConfig back;
        LoadMPEGConfigFromBytes(back, form);
        EXPECT_EQ(SaveMPEGConfigToBytes(back, false), binary);
    }
    // A configuration file read as a project names nothing a project has.
    TMPEGEncodeJob job;
    job.LoadFromBytes(binary);
    EXPECT_EQ(job.SaveToBytes(), TMPEGEncodeJob().SaveToBytes());
}

// A value a property cannot take is refused with the property and the value
// (never silently replaced by the default); names this version does not know
// are skipped, so files of other versions still load.
TEST(ProjectFile, NonsenseValuesAreRefused) {
    const struct {
        const char* Line;
        const char* Message;
    } cases[] = {
        {"MPEG.Video.Width = 'wide'", "invalid value 'wide' for MPEG.Video.Width"},
        {"MPEG.Video.StreamType = MPEGVideoEncoder_StreamType_MPEG7",
         "invalid value MPEGVideoEncoder_StreamType_MPEG7 for MPEG.Video.StreamType"},
        {"MPEG.Video.RateControlMode = 42", "invalid value 42 for MPEG.Video.RateControlMode"},
        {"MPEG.Video.CBR_BitRate = 123456789012345678901234567",
         "invalid value 1.2345678901234568e+26 for MPEG.Video.CBR_BitRate"},
        {"MPEG.Video.Width = 99999999999", "invalid value 99999999999 for MPEG.Video.Width"},
        {"MPEG.Video.Interlace = 1", "invalid value 1 for MPEG.Video.Interlace"},
        {"MPEG.Video.QuantizeMatrix_Intra = {0102}",
         "invalid value {binary data} for MPEG.Video.QuantizeMatrix_Intra"},
    };
    // Each case loads a one-line text file and must throw EFilerPropertyError with exactly this
    // message. A load that succeeds is recorded as a failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        TMPEGConfig config;
        try {
            LoadMPEGConfigFromBytes(
                config, Bytes(std::string("object TMPEGConfigFile\r\n  ") + c.Line + "\r\nend\r\n"));
            ADD_FAILURE() << "loaded";
        } catch (const EFilerPropertyError& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
    // Unknown names, and a name that points at an object instead of a value, are skipped while the
    // known lines still apply.
    TMPEGConfig config;
    LoadMPEGConfigFromBytes(config, Bytes("object TMPEGConfigFile\r\n"
                                          "  MPEG.Video = 5\r\n"
                                          "  MPEG.Nothing.Here = 5\r\n"
                                          "  MPEG.Video.Height = 288\r\n"
                                          "  MPEG.Video.AVBR_Quality = 70\r\n"
                                          "  MPEG.Video.Interlace_ReadOnly = true\r\n"
                                          "  MPEG.Audio.BitRate = 196608\r\n"
                                          "end\r\n"));
    TMPEGConfig expected;
    expected.Video.Height = 288;
    expected.Video.AVBR_Quality = 70;
    expected.Video.Interlace_ReadOnly = true;
    expected.Audio.SetBitRate(192000);
    EXPECT_EQ(SaveMPEGConfigToBytes(config, false), SaveMPEGConfigToBytes(expected, false));

    // From a file the message names it.
    TScratchDir dir;
    const std::string file = dir.File("bad.mcf");
    // When the load goes through a file, the message starts with the file name and ": ".
    larkeen::test::WriteWholeFile(file,
                                  "object TMPEGConfigFile\r\n  MPEG.Video.RateControlMode = 42\r\nend\r\n");
    try {
        LoadMPEGConfigFromFile(config, file);
        ADD_FAILURE() << "loaded";
    } catch (const EFilerPropertyError& e) {
        EXPECT_EQ(std::string(e.what()), file + ": invalid value 42 for MPEG.Video.RateControlMode");
    }
}

// The binary file is cut three bytes into the Height property: its length byte 0x11 (17
// characters) plus two letters of the name. Width comes earlier and was already applied when the
// read fails, so loading does not roll back.
TEST(ProjectFile, PropertiesReadBeforeAnErrorKeepTheirValues) {
    TMPEGConfig changed;
    changed.Video.Width = 720;
    std::vector<uint8_t> b = SaveMPEGConfigToBytes(changed, false);
    const std::string height = "\x11MPEG.Video.Height";
    auto cut = std::search(b.begin(), b.end(), height.begin(), height.end()) - b.begin();
    b.resize(static_cast<size_t>(cut) + 3);
    TMPEGConfig config;
    EXPECT_THROW(LoadMPEGConfigFromBytes(config, b), EReadError);
    EXPECT_EQ(config.Video.Width, 720);
}

// The list's binary form is a 4-byte entry size and a 4-byte count, both little-endian, followed
// by the entries. Each entry holds a 4-byte frame number, a mode code and a flag byte; 1000 is
// stored as E8 03 00 00.
TEST(ProjectFile, InverseTelecineListFileForm) {
    TMPEGEncodeJob_Source_Video_DeinterlaceEx list;
    list.Add({1000, VideoFilter_Deinterlace_TopFieldEx_Anime2, DeinterlaceEx_Flag_Repeat});
    list.Add({-1, VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2, 0});
    EXPECT_EQ(list.SaveList(), (std::vector<uint8_t>{6, 0, 0,  0, 2,    0,    0,    0,    0xE8, 0x03,
                                                     0, 0, 12, 1, 0xFF, 0xFF, 0xFF, 0xFF, 14,   0}));
    // Every mode maps to a code and back to itself. Codes outside the table, such as 17 and 255,
    // map to mode 0.
    for (uint8_t mode = 0; mode < kVideoFilter_DeinterlaceTypeCount; ++mode)
        EXPECT_EQ(DeinterlaceExCodeToMode(DeinterlaceExModeToCode(mode)), mode);
    EXPECT_EQ(DeinterlaceExCodeToMode(17), 0);
    EXPECT_EQ(DeinterlaceExCodeToMode(255), 0);

    // Older writers stored 5-byte entries (no flags); newer ones may store more.
    TMPEGEncodeJob_Source_Video_DeinterlaceEx older;
    // With entry size 5 each entry has no flag byte, so flags load as 0. The codes 4 and 20 map to
    // modes 5 and 0.
    older.LoadList(std::vector<uint8_t>{5, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 4, 9, 0, 0, 0, 20});
    ASSERT_EQ(older.Count(), 2);
    EXPECT_EQ(older.Items(0), (TMPEGEncodeJob_Source_Video_DeinterlaceExItem{7, 5, 0}));
    EXPECT_EQ(older.Items(1), (TMPEGEncodeJob_Source_Video_DeinterlaceExItem{9, 0, 0}));
    TMPEGEncodeJob_Source_Video_DeinterlaceEx newer;
    // With entry size 8 the two trailing bytes 0xAA and 0xBB of the entry are skipped.
    newer.LoadList(std::vector<uint8_t>{8, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 1, 0xAA, 0xBB});
    EXPECT_EQ(newer.Items(0), (TMPEGEncodeJob_Source_Video_DeinterlaceExItem{3, 1, 1}));
    try {
        newer.Items(1);
        ADD_FAILURE();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index is out of bounds (1)");
    }
    // Counts beyond the data, and nonsense sizes, are refused; the list stays.
    for (const auto& bad :
         {std::vector<uint8_t>{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4, 5, 6},
          std::vector<uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},
          std::vector<uint8_t>{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, std::vector<uint8_t>{6, 0}}) {
        EXPECT_THROW(newer.LoadList(bad), EReadError);
        EXPECT_EQ(newer.Count(), 1);
    }
}

// Every proper prefix of the binary configuration must throw, so the reader can never take a cut
// file for a whole one.
TEST(ProjectFile, MalformedInputsGiveErrors) {
    // Every cut of a binary configuration file and of a small text document
    // with every kind of value.
    const std::vector<uint8_t> binary = SaveMPEGConfigToBytes(MakeBusyJob().MPEG, false);
    for (size_t n = 0; n < binary.size(); ++n) {
        TMPEGConfig c;
        EXPECT_THROW(LoadMPEGConfigFromBytes(c, std::span(binary).first(n)), Exception) << n;
    }
    const std::string text = "object TMPEGEncodeJobFile\r\n"
                             "  Job.MPEG.Text = 'A '#39'quoted'#39' name' +\r\n"
                             "    'and more'\r\n"
                             "  Job.MPEG.Video.Width = 720\r\n"
                             "  Job.MPEG.Video.AVBR_Quality = 62.5\r\n"
                             "  Job.MPEG.Video.Interlace = True\r\n"
                             "  Job.MPEG.Video.QuantizeMatrix_Intra = {\r\n"
                             "    0810131016161A1B1A1B1D1D1D1D1D1D22222222222222232323232323232323\r\n"
                             "    2525252525252525262626262626262628282828282828282A2A2A2A2A2A2A2A}\r\n"
                             "  Job.SourceList = <\r\n"
                             "    item\r\n"
                             "      Video.SourceFileName = '/a.avi'\r\n"
                             "      Video.ForceIPict = <\r\n"
                             "        item\r\n"
                             "          FrameNumber = 5\r\n"
                             "        end>\r\n"
                             "    end>\r\n"
                             "  Job.OutputFileType = MPEGEncodeJob_OutputFileType_AVI\r\n"
                             "end\r\n";
    // Only the final CR LF may be cut. A prefix that still holds the last "end" loads; any shorter
    // prefix throws EParserError.
    const size_t lastEnd = text.rfind("end");
    for (size_t n = 0; n < text.size(); ++n) {
        TMPEGEncodeJob job;
        if (n < lastEnd + 3)
            EXPECT_THROW(job.LoadFromBytes(Bytes(text.substr(0, n))), EParserError) << n;
        else
            job.LoadFromBytes(Bytes(text.substr(0, n)));
    }
    TMPEGEncodeJob whole;
    whole.LoadFromBytes(Bytes(text));
    EXPECT_EQ(whole.Source().Video.ForceIPict.Items(0).FrameNumber, 5);
    // A string continued with + on the next line is joined with nothing in between, and #39
    // becomes a quote.
    EXPECT_EQ(whole.MPEG.Text, "A 'quoted' nameand more");

    // Cuts of a project with every entry, and damaged bytes anywhere: an error
    // or a job, never a crash.
    const TMPEGEncodeJob busy = MakeBusyJob();
    for (bool asText : {false, true}) {
        const std::vector<uint8_t> bytes = busy.SaveToBytes(asText);
        // Prefixes are tried every 53 bytes to keep the run short. Even a failed load must leave
        // the job with at least one source.
        for (size_t n = 0; n + 10 < bytes.size(); n += 53) {
            TMPEGEncodeJob job;
            EXPECT_THROW(job.LoadFromBytes(std::span(bytes).first(n)), Exception) << n;
            EXPECT_GE(job.SourceList.Count(), 1);
        }
        // A fixed-seed linear congruential generator overwrites four bytes per round, so the
        // damage is the same on every run. A load may succeed or throw, but it must not crash or
        // leave the source list empty.
        uint32_t seed = 1;
        for (int round = 0; round < 200; ++round) {
            std::vector<uint8_t> damaged = bytes;
            for (int k = 0; k < 4; ++k) {
                seed = seed * 1103515245 + 12345;
                damaged[(seed >> 8) % damaged.size()] = static_cast<uint8_t>(seed >> 16);
            }
            TMPEGEncodeJob job;
            try {
                job.LoadFromBytes(damaged);
            } catch (const Exception&) {
            }
            EXPECT_GE(job.SourceList.Count(), 1);
        }
    }
}

TEST(ProjectFile, ErrorsOfEachForm) {
    TMPEGEncodeJob job;
    struct Case {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"", "OBJECT expected on line 1"},
        {"\x89PNG garbage", "OBJECT expected on line 1"},
        {std::string("\xFF\x0A\x00JOB", 6), "Invalid stream format"},
        {std::string("\xFF\x0A\x00JOB\x00\x30\x10\x05\x00\x00\x00TPF1", 17), "Invalid stream format"},
        {std::string("\xFF\x0A\x00JOB\x00\x30\x10\x05\x00\x00\x00TPF0\x05TJ", 20), "Stream read error"},
        {std::string("TPF0\x01T\x00\x01"
                     "A\x63",
                     10),
         "Invalid stream format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            job.LoadFromBytes(Bytes(c.bytes));
            ADD_FAILURE();
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ProjectFile, FilesAndStreams) {
    TScratchDir dir;
    const TMPEGEncodeJob busy = MakeBusyJob();
    // Both forms are written through the file API, and the binary file's bytes must equal
    // SaveToBytes(false).
    busy.SaveToFile(dir.File("p.lkj"));
    busy.SaveToFile(dir.File("t.lkj"), true);
    EXPECT_EQ(larkeen::test::ReadWholeFile(dir.File("p.lkj")), Text(busy.SaveToBytes(false)));
    for (const char* name : {"p.lkj", "t.lkj"}) {
        TMPEGEncodeJob job;
        job.LoadFromFile(dir.File(name));
        EXPECT_EQ(job.SaveToBytes(), busy.SaveToBytes());
    }
    // The directory then holds exactly the two project files, so saving leaves no extra files
    // behind.
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"p.lkj", "t.lkj"}));

    // A stream position after the document: two documents in a row.
    larkeen::test::TVectorStream stream;
    busy.SaveToStream(stream);
    TMPEGEncodeJob().SaveToStream(stream);
    // Two documents are written back to back and the stream is rewound. Loading the first must
    // stop at its end, leaving the position equal to its byte length so the second could be read
    // next.
    stream.SetPosition(0);
    TMPEGEncodeJob first;
    first.LoadFromStream(stream);
    EXPECT_EQ(first.SaveToBytes(), busy.SaveToBytes());
    EXPECT_EQ(stream.GetPosition(), static_cast<int64_t>(busy.SaveToBytes().size()));

    // Opening a missing file fails before anything is read, so the job still saves the same as
    // busy.
    TMPEGEncodeJob job = busy;
    try {
        job.LoadFromFile(dir.File("missing.lkj"));
        ADD_FAILURE();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file " + dir.File("missing.lkj") + " (No such file or directory)");
    }
    EXPECT_EQ(job.SaveToBytes(), busy.SaveToBytes());
}

TEST(ProjectFile, AFailedSaveLeavesTheOldFile) {
    TScratchDir dir;
    const std::string name = dir.File("project.lkj");
    TMPEGEncodeJob().SaveToFile(name);
    const std::string before = larkeen::test::ReadWholeFile(name);

    // The disk "fills up" halfway through the new file.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    try {
        MakeBusyJob().SaveToFile(name);
    } catch (const EWriteError&) {
        failed = true;
    }
    // The limit and the signal handler are restored before the checks, so a failed expectation
    // cannot leave the process limited.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(failed);
    // After the failed save the old content is intact and no partial or temporary file remains in
    // the directory.
    EXPECT_EQ(larkeen::test::ReadWholeFile(name), before);
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"project.lkj"}));

    // A path whose folders do not exist gives EFCreateError with the full path in the message.
    try {
        TMPEGEncodeJob().SaveToFile(dir.File("no/such/folder.lkj"));
        ADD_FAILURE();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + dir.File("no/such/folder.lkj"));
    }
}

// A batch list is saved with the "JOB" header and the root class TLarkeenBatchEncodeList, whose
// length byte 0x17 is 23. Each item stores its job, Encoded and InfomationText.
TEST(ProjectFile, BatchListRoundTrip) {
    TBatchEncodeList list;
    auto& a = list.Add();
    a.SetJob(MakeBusyJob());
    a.Encoded = true;
    a.InfomationText = "Normal completion";
    a.Visited = a.Running = true;
    list.Add().Job.OutputFileName = "second.mpg";

    std::vector<uint8_t> b = list.SaveToBytes();
    const uint8_t header[] = {0xFF, 10, 0, 'J', 'O', 'B', 0};
    EXPECT_TRUE(std::equal(std::begin(header), std::end(header), b.begin()));
    const std::string root = "TPF0\x17TLarkeenBatchEncodeList";
    EXPECT_NE(std::search(b.begin(), b.end(), root.begin(), root.end()), b.end());

    // The three items added before loading are replaced, not merged, leaving exactly the two that
    // were saved.
    TBatchEncodeList back;
    back.Add();
    back.Add();
    back.Add();
    back.LoadFromBytes(b);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back[0].Job.SaveToBytes(), MakeBusyJob().SaveToBytes());
    EXPECT_TRUE(back[0].Encoded);
    EXPECT_EQ(back[0].InfomationText, "Normal completion");
    // Visited and Running are not stored, so they load as false even though both were true when
    // saved.
    EXPECT_FALSE(back[0].Visited);
    EXPECT_FALSE(back[0].Running);
    EXPECT_EQ(back[1].Job.OutputFileName, "second.mpg");
    EXPECT_EQ(back.SaveToBytes(), b);

    // Copies take the stored fields only.
    TBatchEncodeItem copy;
    // Assign copies the stored fields, so Encoded comes across while Running stays false.
    copy.Assign(a);
    EXPECT_TRUE(copy.Encoded);
    EXPECT_FALSE(copy.Running);

    TScratchDir dir;
    list.SaveToFile(dir.File("CurrentBatch.lkb"));
    TBatchEncodeList fromFile;
    fromFile.LoadFromFile(dir.File("CurrentBatch.lkb"));
    EXPECT_EQ(fromFile.SaveToBytes(), b);
}
