// Media files that Debian packages ship (python3-mecavideo,
// forensics-samples-files, dvbackup) open and read to the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "source/dshow/DSFilter.h"
#include "source/plugin/CXPluginList.h"
#include "source/plugin/CXReaders.h"

namespace larkeen {
namespace {

// Package is named in the skip message when the file is missing.
struct TRealFile {
    const char* Package;
    const char* Path;
};

class RealMediaTest : public ::testing::TestWithParam<TRealFile> {};

// Every frame and every sample, in order, through whichever reader the
// plugin manager picks for the file.
TEST_P(RealMediaTest, ReadsToTheEnd) {
    const TRealFile& f = GetParam();
    // Missing files skip rather than fail, so the suite runs without these packages installed.
    if (!std::filesystem::exists(f.Path))
        GTEST_SKIP() << f.Path << " is missing: install the Debian package " << f.Package;
    auto list = TCXPluginList::Create({});
    RegisterBuiltInFileReaders(*list);
    // Each file is opened once per stream kind, so video and sound may each go through a different
    // reader.
    for (const uint32_t kind : {uint32_t{kCX_StreamType_Video}, uint32_t{kCX_StreamType_Audio}}) {
        TCXFileRef file;
        try {
            file = list->OpenMedia(f.Path, kind);
        } catch (const ECXFileError&) {
            ASSERT_EQ(kind, uint32_t{kCX_StreamType_Audio}) << "no video in " << f.Path;
            continue;
        }
        // Every failure below reports the file and the key name of the reader that opened it.
        SCOPED_TRACE(std::string(f.Path) + " through " + file->Item().KeyName());
        if (kind == kCX_StreamType_Video) {
            ASSERT_TRUE(file->HasVideo());
            const TCX_StreamInfo& info = file->VideoInfo();
            ASSERT_GT(info.Length, 0u);
            ASSERT_GT(info.Width, 0u);
            ASSERT_GT(info.Height, 0u);
            EXPECT_GT(info.Rate, 0u);
            std::vector<uint8_t> image(static_cast<size_t>(info.Width) * 3 * info.Height);
            // A frame counts as lit when any byte sampled every 97 bytes is above 16; the inner
            // loop stops at the first such byte.
            int lit = 0;
            for (uint64_t n = 0; n < info.Length; ++n) {
                TCX_ReadVideo r{kCX_ReadVideoSize, static_cast<int64_t>(n), image.data(),
                                static_cast<int32_t>(info.Width * 3)};
                const TCX_ReadOption option{kCX_ReadOptionSize, ~0u, 0, 0};
                // Every frame, read in order, must succeed.
                ASSERT_EQ(file->Read(kCX_StreamType_Video, &r, &option), kCX_S_OK) << "frame " << n;
                for (size_t i = 0; i < image.size(); i += 97)
                    if (image[i] > 16) {
                        ++lit;
                        break;
                    }
            }
            // Pictures, not just black frames.
            EXPECT_GT(lit, static_cast<int>(info.Length / 2));
        } else if (file->HasAudio()) {
            const TCX_StreamInfo& info = file->AudioInfo();
            ASSERT_GT(info.Length, 0u);
            ASSERT_GT(info.BlockAlign, 0u);
            // The buffer holds 48000 blocks, matching the frames asked for in each read.
            std::vector<uint8_t> buffer(48000 * info.BlockAlign);
            uint64_t total = 0;
            for (uint64_t at = 0; at < info.Length;) {
                TCX_ReadAudio r{kCX_ReadAudioSize,
                                static_cast<int64_t>(at),
                                48000,
                                0,
                                static_cast<uint32_t>(buffer.size()),
                                buffer.data()};
                ASSERT_EQ(file->Read(kCX_StreamType_Audio, &r, nullptr), kCX_S_OK) << "sample " << at;
                // A read of zero frames would leave the loop stuck, so every read must deliver
                // some.
                ASSERT_GT(r.Read, 0u) << "sample " << at;
                total += r.Read;
                at += r.Read;
            }
            // The loop ends once at reaches Length, so equality also shows that the last read did
            // not deliver more than Length.
            EXPECT_EQ(total, info.Length);
        }
        // Each file is released before the next stream kind is opened.
        list->ReleaseMedia(file);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Debian, RealMediaTest,
    ::testing::Values(TRealFile{"python3-mecavideo", "/usr/share/pymecavideo/data/video/balle-jbart.mp4"},
                      TRealFile{"python3-mecavideo", "/usr/share/pymecavideo/data/video/Force_constante.avi"},
                      TRealFile{"python3-mecavideo",
                                "/usr/share/pymecavideo/data/video/Principe_inertie.avi"},
                      TRealFile{"python3-mecavideo", "/usr/share/pymecavideo/data/video/balle1-vp9.avi"},
                      TRealFile{"python3-mecavideo", "/usr/share/pymecavideo/data/video/g1.avi"},
                      TRealFile{"python3-mecavideo", "/usr/share/pymecavideo/data/video/g2.avi"},
                      TRealFile{"python3-mecavideo", "/usr/share/pymecavideo/data/video/retroMars2018.avi"},
                      TRealFile{"forensics-samples-files",
                                "/usr/share/forensics-samples/original-files/movie2/movie-hello.avi"},
                      TRealFile{"forensics-samples-files",
                                "/usr/share/forensics-samples/original-files/movie2/movie-hello.mp4"},
                      TRealFile{"forensics-samples-files",
                                "/usr/share/forensics-samples/original-files/movie2/movie-hello.mpeg"},
                      TRealFile{"forensics-samples-files",
                                "/usr/share/forensics-samples/original-files/movie2/movie-hello.ogg"},
                      TRealFile{"dvbackup", "/usr/share/dvbackup/underrun-ntsc.dv"},
                      TRealFile{"dvbackup", "/usr/share/dvbackup/underrun-pal.dv"}),
    [](const auto& info) {
        // Test names are built from file names with each non-alphanumeric character replaced, so
        // "balle1-vp9.avi" becomes "balle1_vp9_avi".
        std::string name = std::filesystem::path(info.param.Path).filename().string();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// A phone-style file whose time stamps average 2500/83 fps around a nominal
// 30/1 is read at the nominal rate, so encodes keep 30 fps.
TEST(RealMediaRate, NominalRateWinsOverAJitteredAverage) {
    const char* path = "/usr/share/forensics-samples/original-files/movie2/movie-hello.mp4";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is missing: install the Debian package forensics-samples-files";
    auto list = TCXPluginList::Create({});
    RegisterBuiltInFileReaders(*list);
    // There is no try here, so a file that cannot be opened ends the test with an exception.
    TCXFileRef file = list->OpenMedia(path, kCX_StreamType_Video);
    const TCX_StreamInfo& info = file->VideoInfo();
    ASSERT_GT(info.Scale, 0u);
    // The ratio must be exactly 30; the jittered average of 2500/83, about 30.12, would fail.
    EXPECT_EQ(static_cast<double>(info.Rate) / info.Scale, 30.0);
    list->ReleaseMedia(file);
}

// The AVI files also through the DSHOW reader itself, which reads any of them.
TEST_P(RealMediaTest, DShowReaderReadsEveryFrame) {
    const TRealFile& f = GetParam();
    if (!std::filesystem::exists(f.Path))
        GTEST_SKIP() << f.Path << " is missing: install the Debian package " << f.Package;
    // The reader is constructed directly, so the plugin list's priority order plays no part.
    TCXData_DShow reader(f.Path);
    ASSERT_TRUE(reader.StreamFlags() & kCX_StreamType_Video);
    TCX_StreamInfo info{};
    reader.GetStreamInfo(kCX_StreamType_Video, info);
    std::vector<uint8_t> image(static_cast<size_t>(info.Width) * 3 * info.Height);
    for (uint64_t n = 0; n < info.Length; ++n) {
        TCX_ReadVideo r{kCX_ReadVideoSize, static_cast<int64_t>(n), image.data(),
                        static_cast<int32_t>(info.Width * 3)};
        ASSERT_TRUE(reader.ReadVideo(r, TCX_ReadOption{kCX_ReadOptionSize, ~0u, 0, 0})) << n;
    }
    // Reading every frame in order must never need a seek.
    EXPECT_EQ(reader.SeekCount(kCX_StreamType_Video), 0);
}

} // namespace
} // namespace larkeen
