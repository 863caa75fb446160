// The encoder's worker threads: any mix of analysis threads and the encode
// thread writes exactly the stream of the single-threaded encoder, and a
// failure on a worker reaches the caller without leaving threads behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/video/VideoEncoder.h"
#include "support/VectorStream.h"
#include "videoenc/VideoEncoderTestParams.h"

namespace larkeen {
namespace {

// Moving bars and a drifting gradient with some noise, so that motion search
// and rate control have real work.
void Paint(TMPEGVideoEncoder_YUVImage& image, int t) {
    const int w = image.Width(), h = image.Height();
    uint32_t seed = 777u + static_cast<uint32_t>(t) * 104729u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int bar = ((x + 2 * t) / 20 + (y + t) / 30) % 2;
            const int value = 40 + bar * 120 + ((x - t) * 3 + y) % 50 + static_cast<int>(seed >> 29);
            image.Y()[y * w + x] = static_cast<uint8_t>(std::clamp(value, 16, 235));
        }
    const int cw = image.ChromaWidth(), ch = image.ChromaHeight();
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            image.Cb()[y * cw + x] = static_cast<uint8_t>(100 + (x + t) % 60);
            image.Cr()[y * cw + x] = static_cast<uint8_t>(150 - (y + t) % 40);
        }
}

TMPEGVideoEncoderParams Params(bool mpeg2, TMPEGVideoEncoder_RateControlMode mode) {
    TMPEGVideoEncoderParams p = test::SmallVideoParams(mpeg2, mode);
    p.GOP_P_FrameCount = 3;
    return p;
}

struct TOutput {
    std::vector<uint8_t> Bytes;
    std::vector<int64_t> Notified; // display frame numbers, in arrival order
    int32_t Pictures = 0;
};

TOutput Encode(const TMPEGVideoEncoderParams& params, int frames, int notifyMode) {
    TOutput out;
    test::TVectorStream stream;
    {
        TMPEGVideoEncoder enc(&stream, params);
        enc.NotifyMode = notifyMode;
        enc.OnPictureEncoded = [&](TMPEGBaseVideoEncoder&, const TPictureEncodedInfo& info) {
            out.Notified.push_back(info.SourceFrameNumber);
        };
        auto feed = [&](bool analysis) {
            for (int i = 0; i < frames; ++i) {
                TFrameSource src;
                src.Picture = enc.CreateImage();
                Paint(src.Picture, i);
                // A forced I in the middle makes an uneven segment.
                if (i == 17) {
                    src.Forced = true;
                    src.ForcedType = MPEGVideoPictureType_I;
                }
                analysis ? enc.AnalyzeFrame(src) : enc.EncodePicture(src);
            }
        };
        if (enc.NeedsAnalysis()) {
            enc.BeginAnalysis();
            feed(true);
            enc.EndAnalysis();
        }
        enc.Start();
        feed(false);
        enc.Finish();
        out.Pictures = enc.FrameCount();
    }
    out.Bytes = stream.Data();
    return out;
}

TEST(VideoEncoderThreads, EveryThreadMixWritesTheSameStream) {
    struct TMode {
        bool Mpeg2;
        TMPEGVideoEncoder_RateControlMode Mode;
    } modes[] = {{false, MPEGVideoEncoder_RateControlMode_CBR},
                 {true, MPEGVideoEncoder_RateControlMode_CBR},
                 {false, MPEGVideoEncoder_RateControlMode_VBR_2PASS},
                 {true, MPEGVideoEncoder_RateControlMode_VBR_2PASS}};
    struct TThreads {
        int32_t Analysis;
        bool Encode;
    } mixes[] = {{1, false}, {2, false}, {3, false}, {0, true}, {1, true}, {2, true}, {3, true}};
    constexpr int kFrames = 36;
    for (const auto& m : modes) {
        auto p = Params(m.Mpeg2, m.Mode);
        const TOutput single = Encode(p, kFrames, 0);
        ASSERT_EQ(single.Pictures, kFrames);
        ASSERT_GT(single.Bytes.size(), 1000u);
        for (const auto& t : mixes) {
            p.AnalysisThreadCount = t.Analysis;
            p.UseEncodePipeline = t.Encode;
            // Preview every picture: with threads they arrive in coding order.
            const TOutput threaded = Encode(p, kFrames, 1);
            SCOPED_TRACE(testing::Message() << "mpeg2 " << m.Mpeg2 << " mode " << m.Mode << " analysis "
                                            << t.Analysis << " encode thread " << t.Encode);
            EXPECT_EQ(threaded.Pictures, kFrames);
            EXPECT_TRUE(threaded.Bytes == single.Bytes);
            EXPECT_EQ(threaded.Notified.size(), single.Notified.size());
        }
    }
}

// Output that refuses every write once told to.
class TFailingStream : public test::TVectorStream {
public:
    std::atomic<bool> Fail = false;
    int32_t Write(const void* buffer, int32_t count) override {
        return Fail ? 0 : TVectorStream::Write(buffer, count);
    }
};

TEST(VideoEncoderThreads, WorkerFailureReachesTheCaller) {
    struct TThreads {
        int32_t Analysis;
        bool Encode;
    } mixes[] = {{0, false}, {2, false}, {0, true}, {3, true}};
    for (const auto& t : mixes) {
        SCOPED_TRACE(testing::Message() << "analysis " << t.Analysis << " encode thread " << t.Encode);
        auto p = Params(true, MPEGVideoEncoder_RateControlMode_CBR);
        p.AnalysisThreadCount = t.Analysis;
        p.UseEncodePipeline = t.Encode;
        TFailingStream stream;
        std::string message;
        bool fromWorker = true; // raised as the encoder's own error
        {
            TMPEGVideoEncoder enc(&stream, p);
            // The coding stage fails once a few pictures are out.
            enc.OnPictureEncoded = [&](TMPEGBaseVideoEncoder&, const TPictureEncodedInfo& info) {
                if (info.PictureNumber == 4) stream.Fail = true;
            };
            enc.Start();
            int failures = 0;
            for (int i = 0; i < 60; ++i) {
                TFrameSource src;
                src.Picture = enc.CreateImage();
                Paint(src.Picture, i);
                try {
                    enc.EncodePicture(src);
                } catch (const Exception& e) {
                    if (failures++ == 0) {
                        message = e.Message();
                        fromWorker = dynamic_cast<const EMPEGVideoEncoderError*>(&e) != nullptr;
                    }
                }
            }
            try {
                enc.Finish();
            } catch (const Exception& e) {
                if (message.empty()) {
                    message = e.Message();
                    fromWorker = dynamic_cast<const EMPEGVideoEncoderError*>(&e) != nullptr;
                }
            }
            enc.Finish(); // idempotent, even after a failure
        }                 // the destructor must not wait for stopped workers
        EXPECT_EQ(message, "Error writing to stream");
        if (t.Analysis > 0 || t.Encode) {
            EXPECT_TRUE(fromWorker);
        }
    }
}

TEST(VideoEncoderThreads, AbortFromTheProgressHandlerLeavesNoThreadWaiting) {
    for (int abortAt : {3, 12, 25}) {
        SCOPED_TRACE(abortAt);
        auto p = Params(false, MPEGVideoEncoder_RateControlMode_CBR);
        p.AnalysisThreadCount = 2;
        p.UseEncodePipeline = true;
        test::TVectorStream stream;
        TMPEGVideoEncoder enc(&stream, p);
        int calls = 0;
        enc.OnProgress = [&](TMPEGBaseEncoder&) {
            if (++calls == abortAt) throw EAbort();
        };
        enc.Start();
        bool aborted = false;
        for (int i = 0; i < 40; ++i) {
            TFrameSource src;
            src.Picture = enc.CreateImage();
            Paint(src.Picture, i);
            try {
                enc.EncodePicture(src);
            } catch (const EAbort&) {
                aborted = true;
            }
        }
        EXPECT_TRUE(aborted);
        EXPECT_NO_THROW(enc.Finish());
        EXPECT_GT(enc.FrameCount(), 0);
    }
}

TEST(VideoEncoderThreads, DestroyedWhileSegmentsAreInFlight) {
    auto p = Params(false, MPEGVideoEncoder_RateControlMode_CBR);
    p.AnalysisThreadCount = 3;
    p.UseEncodePipeline = true;
    test::TVectorStream stream;
    int progress = 0;
    {
        TMPEGVideoEncoder enc(&stream, p);
        enc.OnProgress = [&](TMPEGBaseEncoder&) { ++progress; };
        enc.Start();
        for (int i = 0; i < 30; ++i) {
            TFrameSource src;
            src.Picture = enc.CreateImage();
            Paint(src.Picture, i);
            enc.EncodePicture(src);
        }
    }
    EXPECT_GE(progress, 30);
}

} // namespace
} // namespace larkeen
