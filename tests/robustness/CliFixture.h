// Runs larkeen-cli as a user does, in a scratch folder that is also its
// configuration folder, with small AVI sources made on the spot.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "app/driver/AppInit.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "support/AVIWriter.h"
#include "support/MediaTestFiles.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace larkeen::test {

// The programs are built beside the folder of the test programs.
inline std::string CliProgram() {
    return ProgramFolder() + "../larkeen-cli";
}

// An AVI of frames x (width x height) 24-bit pictures at 29.97 fps with 44.1
// kHz stereo sound.
inline std::string MakeClip(const std::string& file, int frames, int width = 64, int height = 48) {
    TTestAVIWriter avi;
    const int v = avi.AddStream(MakeVideoStream(width, height, 24, 0, 30000, 1001));
    const int a = avi.AddStream(MakePCMAudioStream(2, 44100, 16));
    for (int i = 0; i < frames; ++i) {
        avi.AddChunk(v, MakeRGBFrame(i, width, height, 3));
        avi.AddChunk(a, std::vector<uint8_t>(1471 * 4, 0));
    }
    WriteWholeFile(file, avi.Finish());
    return file;
}

// The names in a folder that look like unfinished outputs (".NAME.PID-N.part").
inline std::vector<std::string> PartialFiles(const std::string& folder) {
    std::vector<std::string> found;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) found.push_back(name);
        }
        ::closedir(d);
    }
    return found;
}

class CliFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* argv[] = {"test_robustness"};
        InitializeModules(1, argv);
        if (!FileExists(CliProgram())) GTEST_SKIP() << "larkeen-cli is not built beside the tests";
        ForceDirectories(dir_.File("config/larkeen"));
    }

    TProcessResult Cli(std::vector<std::string> words) {
        words.insert(words.begin(), {"env", "XDG_CONFIG_HOME=" + dir_.File("config"), CliProgram()});
        return RunProcess(words, dir_.Path());
    }

    TScratchDir dir_;
};

} // namespace larkeen::test
