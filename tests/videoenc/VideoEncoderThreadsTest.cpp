// The encoder's worker threads: any mix of analysis threads and the encode
// thread writes exactly the stream of the single-threaded encoder in every
// rate-control mode, and a failure or a stop on a worker reaches the caller
// without leaving threads or pictures behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/video/VideoEncoder.h"
#include "support/TestFiles.h"
#include "support/VectorStream.h"
#include "support/VideoDecodeCheck.h"
#include "videoenc/VideoEncoderTestParams.h"

namespace larkeen {
namespace {

// Moving bars and a drifting gradient with some noise, so that motion search
// and rate control have real work.
void Paint(TMPEGVideoEncoder_YUVImage& image, int t) {
    // The seed depends only on t, so frame i is the same in every run, which the stream
    // comparisons need; seed >> 29 adds noise 0..7. The bars are 20 pixels wide and 30 tall and
    // move with t.
    const int w = image.Width(), h = image.Height();
    uint32_t seed = 777u + static_cast<uint32_t>(t) * 104729u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int bar = ((x + 2 * t) / 20 + (y + t) / 30) % 2;
            // The middle term can be negative, since in C++ a negative dividend gives a negative
            // remainder. At t = 5, x = 0, y = 0 it is -15 % 50 = -15 and the bar term is 0, so the
            // value is 25 plus noise; for small x at later frames it can fall below 16 and the
            // clamp takes hold.
            const int value = 40 + bar * 120 + ((x - t) * 3 + y) % 50 + static_cast<int>(seed >> 29);
            image.Y()[y * w + x] = static_cast<uint8_t>(std::clamp(value, 16, 235));
        }
    const int cw = image.ChromaWidth(), ch = image.ChromaHeight();
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // Cb runs 100..159 and Cr 111..150.
            image.Cb()[y * cw + x] = static_cast<uint8_t>(100 + (x + t) % 60);
            image.Cr()[y * cw + x] = static_cast<uint8_t>(150 - (y + t) % 40);
        }
}

// The shared settings with three P pictures per GOP instead of four.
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

// Both decoders read the stream without a complaint, every picture of it.
void ExpectCleanDecode(const std::vector<uint8_t>& bytes, int pictures) {
    // The decoders read files, so the bytes go to a scratch file first; the temporary ofstream is
    // closed at the end of its statement, before either decoder opens the file. Each installed
    // decoder must also return exactly `pictures` frames.
    test::TScratchDir dir;
    const std::string file = dir.File("threads.mpv");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (test::HaveFFmpeg()) {
        const auto d = test::DecodeWithFFmpeg(file, 352, 240, 1);
        EXPECT_TRUE(d.Ok) << d.Diagnostics;
        EXPECT_EQ(d.Frames.size(), static_cast<size_t>(pictures));
    }
    if (test::HaveMpeg2dec()) {
        const auto d = test::DecodeWithMpeg2dec(file, 352, 240, 1);
        EXPECT_TRUE(d.Ok) << d.Diagnostics;
        EXPECT_EQ(d.Frames.size(), static_cast<size_t>(pictures));
    }
}

// The pictures handed to an encoder, to check that it lets go of all of them.
struct TKeptPictures {
    std::vector<TMPEGVideoEncoder_YUVImage> Pictures;
    // The test's own copies hold one reference each, so a count of 1 after the encoder is done
    // means it kept none.
    void ExpectAllReleased() const {
        for (size_t i = 0; i < Pictures.size(); ++i) EXPECT_EQ(Pictures[i].RefCount(), 1) << "picture " << i;
    }
};

// Frame i of the test clip: a forced I in the middle makes an uneven
// segment; manual VBR gets a bit-rate section, then a quality section.
TFrameSource Frame(TMPEGVideoEncoder& enc, int i) {
    TFrameSource src;
    src.Picture = enc.CreateImage();
    Paint(src.Picture, i);
    if (i == 17) {
        src.Forced = true;
        src.ForcedType = MPEGVideoPictureType_I;
    }
    if (i == 9 || i == 25) {
        src.NewSection = true;
        src.SectionKind = i == 9 ? MPEGVideoSectionKind_BitRate : MPEGVideoSectionKind_Quality;
        src.SectionValue = i == 9 ? 900000 : 70;
    }
    return src;
}

// The encoder lives in its own block, so its destructor has run before the stream's bytes are
// copied out; Pictures is read before that, after Finish.
TOutput Encode(const TMPEGVideoEncoderParams& params, int frames, int notifyMode) {
    TOutput out;
    test::TVectorStream stream;
    {
        TMPEGVideoEncoder enc(&stream, params);
        enc.NotifyMode = notifyMode;
        // Records the source frame number of every notification in arrival order.
        enc.OnPictureEncoded = [&](TMPEGBaseVideoEncoder&, const TPictureEncodedInfo& info) {
            out.Notified.push_back(info.SourceFrameNumber);
        };
        auto feed = [&](bool analysis) {
            for (int i = 0; i < frames; ++i) {
                const TFrameSource src = Frame(enc, i);
                analysis ? enc.AnalyzeFrame(src) : enc.EncodePicture(src);
            }
        };
        test::RunEncoderPasses(enc, feed);
        out.Pictures = enc.FrameCount();
    }
    out.Bytes = stream.Data();
    return out;
}

// Each mode is first coded with the shared defaults as the reference; every thread mix must then
// give the same picture count and the same bytes. The reference uses notify mode 0 and the
// threaded runs mode 1, so only the number of notifications is compared, not their order. Each mix
// sets both thread fields, so nothing leaks from the previous mix.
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
        // Over 1000 bytes keeps the equality checks below from passing on two empty streams.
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
        // Only the reference is decoded; every threaded stream was required to equal it.
        ExpectCleanDecode(single.Bytes, kFrames);
    }
}

// The modes without a test of their own above, with the mixes that matter: a
// worker that codes, the encode thread, more workers than processors. The
// real-time modes code on the caller's thread whatever is asked.
TEST(VideoEncoderThreads, EveryRateControlModeWritesTheSameStream) {
    // Unlike the test above, both runs use notify mode 0, so the whole list of notified frame
    // numbers, order included, must match.
    struct TMode {
        bool Mpeg2;
        TMPEGVideoEncoder_RateControlMode Mode;
    } modes[] = {{true, MPEGVideoEncoder_RateControlMode_VBR_Manual},
                 {false, MPEGVideoEncoder_RateControlMode_VBR_Auto},
                 {true, MPEGVideoEncoder_RateControlMode_CQ},
                 {false, MPEGVideoEncoder_RateControlMode_Realtime_CBR},
                 {true, MPEGVideoEncoder_RateControlMode_Realtime_CQ}};
    struct TThreads {
        int32_t Analysis;
        bool Encode;
    } mixes[] = {{2, false}, {0, true}, {2, true}, {3, false}};
    constexpr int kFrames = 36;
    for (const auto& m : modes) {
        auto p = Params(m.Mpeg2, m.Mode);
        const TOutput single = Encode(p, kFrames, 0);
        SCOPED_TRACE(testing::Message() << "mpeg2 " << m.Mpeg2 << " mode " << m.Mode);
        ASSERT_EQ(single.Pictures, kFrames);
        ASSERT_GT(single.Bytes.size(), 1000u);
        for (const auto& t : mixes) {
            p.AnalysisThreadCount = t.Analysis;
            p.UseEncodePipeline = t.Encode;
            const TOutput threaded = Encode(p, kFrames, 0);
            SCOPED_TRACE(testing::Message() << "analysis " << t.Analysis << " encode thread " << t.Encode);
            EXPECT_EQ(threaded.Pictures, kFrames);
            EXPECT_TRUE(threaded.Bytes == single.Bytes);
            EXPECT_EQ(threaded.Notified, single.Notified);
        }
        ExpectCleanDecode(single.Bytes, kFrames);
    }
}

// Output that refuses every write once told to.
class TFailingStream : public test::TVectorStream {
public:
    // Atomic so the notification callback can set it while Write reads it on another thread. While
    // set, every write reports 0 bytes written.
    std::atomic<bool> Fail = false;
    int32_t Write(const void* buffer, int32_t count) override {
        return Fail ? 0 : TVectorStream::Write(buffer, count);
    }
};

// For each mix, the stream starts refusing writes once the notification for picture number 4
// arrives. All 60 frames are still fed; only the first exception from EncodePicture is recorded,
// and if none came, the one from Finish is. The message must be the same whichever thread hit the
// failure.
TEST(VideoEncoderThreads, WorkerFailureReachesTheCaller) {
    struct TThreads {
        int32_t Analysis;
        bool Encode;
    } mixes[] = {{0, false}, {1, false}, {2, false}, {3, false}, {0, true}, {2, true}, {3, true}};
    for (const auto& t : mixes) {
        SCOPED_TRACE(testing::Message() << "analysis " << t.Analysis << " encode thread " << t.Encode);
        auto p = Params(true, MPEGVideoEncoder_RateControlMode_CBR);
        p.AnalysisThreadCount = t.Analysis;
        p.UseEncodePipeline = t.Encode;
        TFailingStream stream;
        TKeptPictures kept;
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
                kept.Pictures.push_back(src.Picture);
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
        kept.ExpectAllReleased();
        // Only with analysis threads or the encode thread must the error arrive as an
        // EMPEGVideoEncoderError; on the single-threaded path any Exception with the right message
        // passes.
        if (t.Analysis > 0 || t.Encode) {
            EXPECT_TRUE(fromWorker);
        }
    }
}

// The progress handler throws EAbort only on exactly its AbortAt-th call, so later calls go
// through. EncodePicture must pass the EAbort back to the caller, Finish must then succeed, some
// pictures must have been counted, and once the encoder is destroyed the test's references must be
// the only ones left.
TEST(VideoEncoderThreads, AbortFromTheProgressHandlerLeavesNoThreadWaiting) {
    struct TCase {
        int AbortAt;
        int32_t Analysis;
        bool Encode;
    } cases[] = {{3, 2, true}, {12, 2, true}, {25, 2, true}, {12, 2, false}, {25, 3, false}, {12, 0, true}};
    for (const auto& c : cases) {
        const int abortAt = c.AbortAt;
        SCOPED_TRACE(testing::Message() << "abort at " << abortAt << " analysis " << c.Analysis
                                        << " encode thread " << c.Encode);
        auto p = Params(false, MPEGVideoEncoder_RateControlMode_CBR);
        p.AnalysisThreadCount = c.Analysis;
        p.UseEncodePipeline = c.Encode;
        TKeptPictures kept;
        test::TVectorStream stream;
        // Held in a unique_ptr so reset can destroy it before the references are checked.
        auto enc = std::make_unique<TMPEGVideoEncoder>(&stream, p);
        int calls = 0;
        enc->OnProgress = [&](TMPEGBaseEncoder&) {
            if (++calls == abortAt) throw EAbort();
        };
        enc->Start();
        bool aborted = false;
        for (int i = 0; i < 40; ++i) {
            TFrameSource src;
            src.Picture = enc->CreateImage();
            Paint(src.Picture, i);
            kept.Pictures.push_back(src.Picture);
            try {
                enc->EncodePicture(src);
            } catch (const EAbort&) {
                aborted = true;
            }
        }
        EXPECT_TRUE(aborted);
        EXPECT_NO_THROW(enc->Finish());
        EXPECT_GT(enc->FrameCount(), 0);
        enc.reset();
        kept.ExpectAllReleased();
    }
}

// The driver's stop: no more frames, then Finish, while segments are still
// in flight. The stream is the one a single thread writes for those frames.
struct TStopped {
    std::vector<uint8_t> Bytes;
    int Fed = 0; // frames handed to the encoding pass
};

// Encodes up to 60 frames (a 2-pass analysis sees all of them), stopping the
// encoding pass after `limit` frames or once `stopAt` progress calls were made.
TStopped EncodeUntilStopped(const TMPEGVideoEncoderParams& params, int limit, int stopAt,
                            TKeptPictures& kept) {
    constexpr int kFrames = 60;
    TStopped out;
    test::TVectorStream stream;
    {
        TMPEGVideoEncoder enc(&stream, params);
        int calls = 0;
        bool stop = false;
        // Once stop is true the || skips the right side, so `calls` stops counting and stop stays
        // set; stopAt 0 never sets it.
        enc.OnProgress = [&](TMPEGBaseEncoder&) { stop = stop || (stopAt > 0 && ++calls >= stopAt); };
        auto feed = [&](bool analysis) {
            for (int i = 0; i < kFrames; ++i) {
                const TFrameSource src = Frame(enc, i);
                kept.Pictures.push_back(src.Picture);
                analysis ? enc.AnalyzeFrame(src) : enc.EncodePicture(src);
                // Returns right after the frame during which stop was raised, or after `limit`
                // frames: limit 20 returns 20 after frame index 19, and limit 0 never matches
                // because i + 1 is at least 1. The analysis pass always sees all 60 frames.
                if (!analysis && (stop || i + 1 == limit)) return i + 1;
            }
            return kFrames;
        };
        if (enc.NeedsAnalysis()) {
            enc.BeginAnalysis();
            feed(true);
            enc.EndAnalysis();
            // Clearing the count and the flag here makes only progress calls of the coding pass
            // count toward stopAt.
            stop = false;
            calls = 0;
        }
        enc.Start();
        out.Fed = feed(false);
        enc.Finish();
        // Every frame fed before the stop must be coded by Finish.
        EXPECT_EQ(enc.FrameCount(), out.Fed);
    }
    out.Bytes = stream.Data();
    return out;
}

// Each case stops a threaded encode after StopAt progress calls, then codes exactly that many
// frames on one thread with a frame limit instead; the two streams must be byte-identical. The
// asserts require the stop to land strictly inside the 60 frames, and the stopped stream must
// decode to that many pictures.
TEST(VideoEncoderThreads, StopMidEncodeFinishesTheSameStream) {
    struct TCase {
        int StopAt; // progress calls
        int32_t Analysis;
        bool Encode;
        TMPEGVideoEncoder_RateControlMode Mode;
    } cases[] = {{14, 2, false, MPEGVideoEncoder_RateControlMode_CBR},
                 {23, 3, false, MPEGVideoEncoder_RateControlMode_CQ},
                 {14, 2, true, MPEGVideoEncoder_RateControlMode_VBR_2PASS},
                 {23, 0, true, MPEGVideoEncoder_RateControlMode_CBR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "stop at " << c.StopAt << " analysis " << c.Analysis
                                        << " encode thread " << c.Encode << " mode " << c.Mode);
        auto p = Params(true, c.Mode);
        p.AnalysisThreadCount = c.Analysis;
        p.UseEncodePipeline = c.Encode;
        TKeptPictures kept;
        const TStopped threaded = EncodeUntilStopped(p, 0, c.StopAt, kept);
        kept.ExpectAllReleased();
        ASSERT_GT(threaded.Fed, 0);
        ASSERT_LT(threaded.Fed, 60);
        // Both thread settings are reset so the second run is single-threaded; the mode stays, so
        // a two-pass run again analyses all 60 frames.
        p.AnalysisThreadCount = 0;
        p.UseEncodePipeline = false;
        TKeptPictures keptSingle;
        const TStopped single = EncodeUntilStopped(p, threaded.Fed, 0, keptSingle);
        EXPECT_EQ(single.Fed, threaded.Fed);
        EXPECT_TRUE(single.Bytes == threaded.Bytes);
        ExpectCleanDecode(threaded.Bytes, threaded.Fed);
    }
}

// Each encoder is destroyed after 30 frames without Finish; by then at least 30 progress calls
// must have happened, and no picture may still be referenced by it.
TEST(VideoEncoderThreads, DestroyedWhileSegmentsAreInFlight) {
    struct TThreads {
        int32_t Analysis;
        bool Encode;
    } mixes[] = {{3, true}, {2, false}, {0, true}};
    for (const auto& t : mixes) {
        SCOPED_TRACE(testing::Message() << "analysis " << t.Analysis << " encode thread " << t.Encode);
        auto p = Params(false, MPEGVideoEncoder_RateControlMode_CBR);
        p.AnalysisThreadCount = t.Analysis;
        p.UseEncodePipeline = t.Encode;
        test::TVectorStream stream;
        TKeptPictures kept;
        int progress = 0;
        {
            TMPEGVideoEncoder enc(&stream, p);
            enc.OnProgress = [&](TMPEGBaseEncoder&) { ++progress; };
            enc.Start();
            for (int i = 0; i < 30; ++i) {
                TFrameSource src;
                src.Picture = enc.CreateImage();
                Paint(src.Picture, i);
                kept.Pictures.push_back(src.Picture);
                enc.EncodePicture(src);
            }
        }
        EXPECT_GE(progress, 30);
        kept.ExpectAllReleased();
    }
}

} // namespace
} // namespace larkeen
