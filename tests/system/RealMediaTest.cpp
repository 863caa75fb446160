// Video-CD and Super Video CD files from another program (the photo-show
// templates of the Debian package k3b-data).
#include <gtest/gtest.h>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "MPEGEncoder/system/Demux.h"
#include "MPEGEncoder/system/Info.h"
#include "MPEGEncoder/system/PacketizerKinds.h"
#include "SystemTestUtil.h"
#include "platform/Files.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace larkeen::test {
namespace {

// Video-CD and Super Video CD samples installed by a distribution package; every test here skips
// when either one is absent.
const std::string kVCD = "/usr/share/k3b/extra/k3bphotovcd.mpg";
const std::string kSVCD = "/usr/share/k3b/extra/k3bphotosvcd.mpg";

#define REQUIRE_K3B_DATA()                                                                                   \
    if (!FileExists(kVCD) || !FileExists(kSVCD))                                                             \
    GTEST_SKIP() << "the Video-CD samples of the Debian package k3b-data are not installed "                 \
                    "(apt-get install k3b-data)"

// One sample, with its expected description, the raw format ffmpeg needs to write its video alone,
// and the number of pictures it holds.
struct TRealCase {
    const std::string* File;
    const char* Description;
    const char* Format; // FFmpeg's raw video muxer
    int64_t Frames;
};

const TRealCase kCases[] = {
    {&kVCD, "MPEG-1 Video 352x288 25fps 1152kbps", "mpeg1video", 250},
    {&kSVCD, "MPEG-2 Video 480x576 25fps 2500kbps", "mpeg2video", 250},
};

// The samples hold only video, so the text is one line, and asking for the first audio stream (id
// c0) throws.
TEST(RealMedia, DescriptionsAndInformationText) {
    REQUIRE_K3B_DATA();
    for (const TRealCase& c : kCases) {
        EXPECT_EQ(BuildMPEGInformationText(*c.File), std::string(c.Description) + "\n");
        // Video only, and the system header says so.
        try {
            TMPEGDemultiplexorStream audio(*c.File, 1, 0);
            ADD_FAILURE() << "audio found";
        } catch (const EMPEGSystemEncoderError& e) {
            EXPECT_STREQ(e.what(), "There is no c0 stream in the system stream");
        }
    }
}

TEST(RealMedia, VideoMatchesFFmpegsDemultiplexerAndCountsItsPictures) {
    REQUIRE_K3B_DATA();
    for (const TRealCase& c : kCases) {
        TMPEGDemultiplexorStream video(*c.File, 0, 0);
        const TBytes ours = ReadAll(video);
        // The ffmpeg comparison runs only when ffmpeg is installed; the picture count below is
        // checked either way.
        if (HaveProgram("ffmpeg")) {
            TScratchDir dir;
            ASSERT_EQ(RunProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", *c.File, "-c", "copy",
                                  "-f", c.Format, dir.File("v")})
                          .ExitCode,
                      0);
            EXPECT_EQ(ours, ReadFileBytes(dir.File("v")));
        }
        // The demultiplexed stream feeds a packetizer: one unit per picture,
        // a picture every 40 ms.
        video.Seek(soFromBeginning, 0);
        // Kind 0, no host, the demultiplexed stream as source and stream id 0xE0. The rewind above
        // lets the packetizer read from the start.
        auto p = CreateMPEGPacketizer(0, nullptr, &video, 0, 0xE0);
        int64_t units = 0;
        // Each round takes the ready bytes, books them as sent and removes the units they
        // finished; the drop in AccessUnits counts finished pictures.
        while (p->DataReady()) {
            const int32_t n = p->AvailableBytes();
            TBytes sink(static_cast<size_t>(n));
            p->TakeBytes(sink.data(), n);
            p->BookSentBytes(n);
            const size_t before = p->AccessUnits().size();
            p->RemoveSentUnits();
            units += static_cast<int64_t>(before - p->AccessUnits().size());
        }
        EXPECT_EQ(units, c.Frames);
        // 250 pictures at 40 ms each give 10 s.
        EXPECT_NEAR(static_cast<double>(p->Duration()), c.Frames * 0.04, 1e-9);
    }
}

// The sample is wrapped in a RIFF CD-XA image of form-2 sectors. Demultiplexing and describing
// must look through the sector framing and give the same result as the plain file.
TEST(RealMedia, VideoCDTrackImageReadsLikeThePlainFile) {
    REQUIRE_K3B_DATA();
    TLargeMemoryStream image;
    const TBytes bytes = MakeCDXAImage(ReadFileBytes(kVCD));
    image.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    image.SetPosition(0);
    TMPEGDemultiplexorStream fromImage(image, 0, 0);
    TMPEGDemultiplexorStream plain(kVCD, 0, 0);
    EXPECT_EQ(ReadAll(fromImage), ReadAll(plain));
    EXPECT_EQ(DescribeMPEGStreams(image), "MPEG-1 Video 352x288 25fps 1152kbps\n");
}

} // namespace
} // namespace larkeen::test
