// The global settings dialog's rules without a window.
#include <gtest/gtest.h>

#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "app/driver/OptionRules.h"
#include "platform/Files.h"
#include "support/TestFiles.h"

namespace larkeen::test {
namespace {

// Each case ticks or clears one box against the current requests and the available set all; a
// feature is kept only together with the features it depends on, and only when the processor has
// it.
TEST(OptionRules, ProcessorBoxesAreResolvedAsAWhole) {
    const uint32_t all = CPUFeature_MultiProcessor | CPUFeature_MMX | CPUFeature_MMX2 | CPUFeature_SSE;
    struct TCase {
        uint32_t Requests, Bit;
        bool Ticked;
        uint32_t Want;
    } cases[] = {
        // Clearing MMX takes everything that needs it.
        {all, CPUFeature_MMX, false, CPUFeature_MultiProcessor},
        // SSE alone is nothing without MMX and MMX-2.
        {0, CPUFeature_SSE, true, 0},
        {CPUFeature_MMX | CPUFeature_MMX2, CPUFeature_SSE, true,
         CPUFeature_MMX | CPUFeature_MMX2 | CPUFeature_SSE},
        // A feature the processor lacks is never taken.
        {CPUFeature_MMX, CPUFeature_3DNow, true, CPUFeature_MMX},
        {all, CPUFeature_MultiProcessor, false, all & ~CPUFeature_MultiProcessor},
    };
    // The last argument is the available set; 3DNow is not in it, which is why the fourth case
    // leaves the requests as they were.
    for (const TCase& c : cases) EXPECT_EQ(ToggleCPURequest(c.Requests, c.Bit, c.Ticked, all), c.Want);
}

// Without threads nothing is enabled whatever the prefetch box says; with threads the pipelines
// and the prefetch box are enabled, and the size only when prefetch is also ticked.
TEST(OptionRules, MultithreadControlsAndPrefetchSize) {
    struct TCase {
        bool Threads, Prefetch, Pipelines, Box, Size;
    } cases[] = {{false, false, false, false, false},
                 {false, true, false, false, false},
                 {true, false, true, true, false},
                 {true, true, true, true, true}};
    for (const TCase& c : cases) {
        const TMultithreadEnables e = MultithreadEnablesFor(c.Threads, c.Prefetch);
        EXPECT_EQ(e.Pipelines, c.Pipelines);
        EXPECT_EQ(e.PrefetchBox, c.Box);
        EXPECT_EQ(e.PrefetchSize, c.Size);
    }
    // Sizes convert between bytes and whole megabytes of 1048576 bytes, rounding down, so 1048575
    // bytes is 0 MB; both directions clamp to 0 below and to kMaxFetchSizeMB above.
    EXPECT_EQ(FetchSizeMB(16777216), 16);
    EXPECT_EQ(FetchSizeMB(1048575), 0);
    EXPECT_EQ(FetchSizeMB(int64_t(4096) << 20), kMaxFetchSizeMB);
    EXPECT_EQ(FetchSizeMB(-5), 0);
    EXPECT_EQ(FetchSizeBytes(7), 7 * 1048576);
    EXPECT_EQ(FetchSizeBytes(5000), int64_t(kMaxFetchSizeMB) * 1048576);
    EXPECT_EQ(FetchSizeBytes(-1), 0);
    // An edit step of 1 goes with bit rates in bits per second, and the step of 1000 with the
    // other unit.
    EXPECT_EQ(BitRateEditStepFor(true), 1);
    EXPECT_EQ(BitRateEditStepFor(false), 1000);
    EXPECT_TRUE(BitRateInBitsPerSecond(1));
    EXPECT_FALSE(BitRateInBitsPerSecond(1000));
}

// Each case edits default settings and expects either no problem or a message holding the given
// text; a missing program file is an error only when its encoder is in use, and an existing file
// is accepted.
TEST(OptionRules, OkRefusesMissingFoldersAndEncoderPrograms) {
    TScratchDir dir;
    // This file exists so the last case can name it as the Layer-2 encoder program.
    WriteWholeFile(dir.File("toolame"), "#!/bin/sh\n");
    const std::string missing = dir.File("nowhere");
    struct TCase {
        std::function<void(TEnvironmentSettings&)> Edit;
        const char* Problem; // a part of the message; empty: accepted
    } cases[] = {
        {[](TEnvironmentSettings&) {}, ""},
        {[&](TEnvironmentSettings& s) { s.OutputFolderName = dir.Path(); }, ""},
        {[&](TEnvironmentSettings& s) { s.OutputFolderName = missing; }, "The output folder"},
        {[&](TEnvironmentSettings& s) { s.TempFolderName = missing; }, "The temporary folder"},
        {[&](TEnvironmentSettings& s) { s.MPEGAudioEncoderFileName2 = missing; }, ""}, // not used
        {[&](TEnvironmentSettings& s) { s.UseMPEGAudioEncoder2 = true; },
         "No program file was given for the Layer-2"},
        {[&](TEnvironmentSettings& s) {
             s.UseMPEGAudioEncoder3 = true;
             s.MPEGAudioEncoderFileName3 = missing;
         },
         "The Layer-3 encoder"},
        {[&](TEnvironmentSettings& s) {
             s.UseMPEGAudioEncoder2 = true;
             s.MPEGAudioEncoderFileName2 = dir.File("toolame");
         },
         ""},
    };
    for (const TCase& c : cases) {
        // The starting point is a default-constructed TEnvironmentSettings, which the first case
        // shows is accepted as it is.
        TEnvironmentSettings s;
        c.Edit(s);
        const std::optional<std::string> problem = CheckEnvironmentOptions(s);
        if (std::string(c.Problem).empty()) {
            // gtest evaluates the streamed message only when the expectation fails, so *problem is
            // read only when a problem is present.
            EXPECT_FALSE(problem) << *problem;
        } else {
            ASSERT_TRUE(problem) << c.Problem;
            EXPECT_NE(problem->find(c.Problem), std::string::npos) << *problem;
        }
    }
}

} // namespace
} // namespace larkeen::test
