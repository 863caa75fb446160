// The video rate model in configuration and project files: written only when
// it is not Standard (files of the Standard model keep their bytes), read back
// in both forms, a file without it read as Standard, a value this version does
// not know refused with the file, the property and the value; and handed to
// the video encoder's parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config/MPEGConfigFile.h"
#include "app/job/EncoderParamsFromConfig.h"
#include "app/job/MPEGEncodeJob.h"
#include "support/TestFiles.h"

using namespace larkeen;

namespace {

// Turns saved bytes into a string so the tests can search the written text for a property line.
std::string Text(const std::vector<uint8_t>& b) {
    return {b.begin(), b.end()};
}

// Builds loader input from a literal, the reverse of Text.
std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// A default configuration saved with true, which gives the text form searched below, must contain
// no RateModel property at all, so Standard files keep their bytes. Adaptive adds one line, with
// the two-space indent and CRLF of that form. In the project file the property carries the Job.
// prefix.
TEST(RateModelFile, WrittenOnlyWhenNotStandard) {
    TMPEGConfig config;
    EXPECT_EQ(Text(SaveMPEGConfigToBytes(config, true)).find("RateModel"), std::string::npos);
    config.Video.RateModel = MPEGVideoEncoder_RateModel_Adaptive;
    EXPECT_NE(Text(SaveMPEGConfigToBytes(config, true))
                  .find("  MPEG.Video.RateModel = MPEGVideoEncoder_RateModel_Adaptive\r\n"),
              std::string::npos);
    TMPEGEncodeJob job;
    job.MPEG.Video.RateModel = MPEGVideoEncoder_RateModel_Adaptive;
    EXPECT_NE(
        Text(job.SaveToBytes(true)).find("Job.MPEG.Video.RateModel = MPEGVideoEncoder_RateModel_Adaptive"),
        std::string::npos);
}

// Runs four cases per file kind: each model saved in binary and in text form, then loaded back.
TEST(RateModelFile, RoundTripsInBothFormsOfBothFiles) {
    test::TScratchDir dir;
    for (TMPEGVideoEncoder_RateModel model :
         {MPEGVideoEncoder_RateModel_Standard, MPEGVideoEncoder_RateModel_Adaptive})
        for (bool asText : {false, true}) {
            // Names the failing case, such as "model 1 text 0", since the loop shares one set of
            // expectations.
            SCOPED_TRACE(testing::Message() << "model " << int(model) << " text " << asText);
            TMPEGConfig config;
            config.Video.RateModel = model;
            const std::string mcf = dir.File("model.mcf");
            SaveMPEGConfigToFile(config, mcf, asText);
            TMPEGConfig back;
            // Loading starts from the other model: the file decides.
            back.Video.RateModel = model == MPEGVideoEncoder_RateModel_Standard
                                       ? MPEGVideoEncoder_RateModel_Adaptive
                                       : MPEGVideoEncoder_RateModel_Standard;
            LoadMPEGConfigFromFile(back, mcf);
            EXPECT_EQ(back.Video.RateModel, model);

            TMPEGEncodeJob job;
            job.MPEG.Video.RateModel = model;
            const std::string lkj = dir.File("model.lkj");
            job.SaveToFile(lkj, asText);
            TMPEGEncodeJob loaded;
            loaded.LoadFromFile(lkj);
            EXPECT_EQ(loaded.MPEG.Video.RateModel, model);
            // Checks that the loaded value also reaches the encoder's parameters, not only the
            // job's fields.
            EXPECT_EQ(MakeVideoEncoderParams(loaded.MPEG, true).RateModel, model);
        }
}

TEST(RateModelFile, FilesWithoutItReadAsStandard) {
    // A configuration file of an earlier version, loaded over a configuration
    // set to Adaptive, and a project file of an earlier version.
    TMPEGConfig config;
    config.Video.RateModel = MPEGVideoEncoder_RateModel_Adaptive;
    LoadMPEGConfigFromBytes(config, Bytes("object TMPEGConfigFile\r\n"
                                          "  MPEG.Video.Height = 288\r\n"
                                          "end\r\n"));
    // Height 288 proves the file was read, so the Standard below comes from loading and not from a
    // load that did nothing.
    EXPECT_EQ(config.Video.Height, 288);
    EXPECT_EQ(config.Video.RateModel, MPEGVideoEncoder_RateModel_Standard);

    TMPEGEncodeJob job;
    job.MPEG.Video.RateModel = MPEGVideoEncoder_RateModel_Adaptive;
    job.LoadFromBytes(Bytes("object TMPEGEncodeJobFile\r\n"
                            "  Job.MPEG.Video.Height = 288\r\n"
                            "end\r\n"));
    EXPECT_EQ(job.MPEG.Video.Height, 288);
    // The project file behaves the same way: the absent property resets Adaptive to Standard
    // rather than leaving it.
    EXPECT_EQ(job.MPEG.Video.RateModel, MPEGVideoEncoder_RateModel_Standard);
}

// Three kinds of bad value are tried: an identifier this version lacks, a bare number and a quoted
// string. Each must come back in the message exactly as written, as "<path>: invalid value <value>
// for <property>".
TEST(RateModelFile, UnknownValuesAreRefusedNamingFilePropertyAndValue) {
    test::TScratchDir dir;
    const struct {
        const char* Value;
        const char* Shown;
    } cases[] = {
        {"MPEGVideoEncoder_RateModel_Turbo", "MPEGVideoEncoder_RateModel_Turbo"},
        {"2", "2"},
        {"'Adaptive'", "'Adaptive'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        const std::string mcf = dir.File("bad.mcf");
        // The same file name is rewritten for each case, so every load sees only the current
        // value.
        test::WriteWholeFile(mcf, std::string("object TMPEGConfigFile\r\n  MPEG.Video.RateModel = ") +
                                      c.Value + "\r\nend\r\n");
        TMPEGConfig config;
        try {
            LoadMPEGConfigFromFile(config, mcf);
            // Reached only if the load accepted the value; any exception other than
            // EFilerPropertyError escapes the catch and fails the test as well.
            ADD_FAILURE() << "loaded";
        } catch (const EFilerPropertyError& e) {
            EXPECT_EQ(std::string(e.what()),
                      mcf + ": invalid value " + c.Shown + " for MPEG.Video.RateModel");
        }
        const std::string lkj = dir.File("bad.lkj");
        test::WriteWholeFile(lkj, std::string("object TMPEGEncodeJobFile\r\n  Job.MPEG.Video.RateModel = ") +
                                      c.Value + "\r\nend\r\n");
        TMPEGEncodeJob job;
        try {
            job.LoadFromFile(lkj);
            ADD_FAILURE() << "loaded";
        } catch (const EFilerPropertyError& e) {
            EXPECT_EQ(std::string(e.what()),
                      lkj + ": invalid value " + c.Shown + " for Job.MPEG.Video.RateModel");
        }
    }
}

} // namespace
