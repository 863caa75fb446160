// The encode server's requests: login rules, stream ids, parameter records,
// keep-alives; and the remote encoders against local ones, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "MPEGEncoder/video/VideoEncoder.h"
#include "MPEGEncoder/video/VideoEncoderParams.h"
#include "NetworkTestUtil.h"
#include "network/NetworkEncode_Client.h"
#include "support/Process.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"

namespace larkeen::test {
namespace {

std::vector<uint8_t> VideoRecord(const TMPEGVideoEncoderParams& p) {
    const auto bytes = VideoEncoderParamsBytes(p);
    // Copies the fixed-size record into the vector form that OpenStreamRequest takes.
    return {bytes.begin(), bytes.end()};
}

// Turns what f does into a comparable string: the exception's text, or "(no error)" when it
// returns normally.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(ZOLPServer, LoginRules) {
    TZOLPServerOptions o = TTestServer::QuickOptions();
    // The cases expect version 2 to be refused as a mismatch before any access rule applies. They
    // also expect alice's password "SECRET" to match the entry's "secret".
    o.AccessList = {kZOLPDefaultAccessEntry, "+,alice,secret,127.*.*.*", "-,anonymous,*,127.0.0.*"};
    TTestServer server(o);
    struct TCase {
        const char* User;
        const char* Password;
        int32_t Version;
        const char* Error; // empty: logged in
    };
    for (const TCase& c :
         {TCase{"anonymous", "", 2, "Protocol version mismatch"},
          TCase{"anonymous", "", 3, "This operation is not permitted"}, // denied for 127.0.0.*
          TCase{"alice", "wrong", 3, "This operation is not permitted"}, TCase{"alice", "SECRET", 3, ""}}) {
        // Each case gets a fresh connection. After a successful login, a second login on the same
        // connection must fail.
        TZOLPClient client(kLoopback, server.Port());
        client.Start();
        EXPECT_EQ(ErrorOf([&] { client.LoginRequest(c.User, c.Password, c.Version); }),
                  *c.Error ? c.Error : "(no error)")
            << c.User;
        if (!*c.Error) {
            EXPECT_EQ(ErrorOf([&] { client.LoginRequest(c.User, c.Password, c.Version); }),
                      "Already logged in");
        }
    }
}

TEST(ZOLPServer, StreamRequestsNeedALoginAndAFreeIdAndAGoodRecord) {
    TTestServer server;
    TZOLPClient client(kLoopback, server.Port());
    client.Start();
    TMPEGVideoEncoderParams params;
    // Before any login, opening a stream is refused as not permitted.
    EXPECT_EQ(ErrorOf([&] { client.OpenStreamRequest(0, ZOLPStream_Video, VideoRecord(params)); }),
              "This operation is not permitted");
    client.LoginRequest("anonymous", "");
    EXPECT_EQ(ErrorOf([&] { client.OpenStreamRequest(0, 7, {}); }), "Unsupported StreamType");
    TMPEGVideoEncoderParams bad = params;
    bad.Width = 350; // not a multiple of 8
    EXPECT_EQ(ErrorOf([&] { client.OpenStreamRequest(0, ZOLPStream_Video, VideoRecord(bad)); }),
              "The frame width and height must both be multiples of 8");
    // A rate model this version does not know, in the record's byte for it.
    std::vector<uint8_t> unknownModel = VideoRecord(params);
    unknownModel[287] = 2;
    EXPECT_EQ(ErrorOf([&] { client.OpenStreamRequest(0, ZOLPStream_Video, unknownModel); }),
              "The rate model is invalid");
    std::vector<uint8_t> shortRecord = VideoRecord(params);
    // A record one byte short is refused as a malformed message, not as a bad parameter.
    shortRecord.pop_back();
    EXPECT_EQ(ErrorOf([&] { client.OpenStreamRequest(0, ZOLPStream_Video, shortRecord); }),
              "Invalid message");
    TMPEGAudioEncoderParams audio;
    audio.BitRate = 12345;
    // The audio record goes to stream id 1 with a bit rate of 12345, which the server refuses by
    // name.
    uint8_t record[TMPEGAudioEncoderParams::kRecordSize];
    audio.ToBytes(record);
    EXPECT_EQ(ErrorOf([&] {
                  client.OpenStreamRequest(1, ZOLPStream_Audio, {record, record + sizeof record});
              }),
              "This bit rate is invalid");

    // Stream 0 now opens. Opening id 0 a second time is refused with "Unsupported StreamID".
    client.OpenStreamRequest(0, ZOLPStream_Video, VideoRecord(params));
    EXPECT_EQ(ErrorOf([&] { client.OpenStreamRequest(0, ZOLPStream_Video, VideoRecord(params)); }),
              "Unsupported StreamID");
    std::vector<uint8_t> data;
    // GetParamRequest reports NotSupported as a returned code, but throws for an unknown parameter
    // or stream id. The StreamID parameter comes back as two zero bytes for stream 0.
    EXPECT_EQ(client.GetParamRequest(0, ZOLPParam_StreamID, data), 0);
    EXPECT_EQ(data, std::vector<uint8_t>({0, 0}));
    EXPECT_EQ(client.GetParamRequest(0, ZOLPParam_AnalysisSupported, data), ZOLPResult_NotSupported);
    EXPECT_EQ(client.GetParamRequest(0, ZOLPParam_OutputFormat, data), 0);
    EXPECT_EQ(data.size(), kZOLPOutputFormatSize);
    EXPECT_EQ(ErrorOf([&] { client.GetParamRequest(0, 77, data); }), "Unsupported StreamParam");
    EXPECT_EQ(ErrorOf([&] { client.GetParamRequest(5, 0, data); }), "Unsupported StreamID");
    EXPECT_EQ(ErrorOf([&] { client.SetParamRequest(0, 3, 1); }), "Unsupported StreamParam");
    client.SetParamRequest(0, ZOLPParam_TotalFrames, 100);
    // Polls for up to 100 * 10 ms before the final check on the server's stream count.
    for (int i = 0; i < 100 && server.Server().StreamCount() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.Server().StreamCount(), 1);
}

TEST(ZOLPServer, AClientThatStopsAnsweringKeepAlivesIsDropped) {
    TTestServer server; // keep-alive every 300 ms, dropped after more than 2 unanswered
    // ClosedByServer reads keep-alives but never answers them, so with a 300 ms period and a drop
    // after more than 2 unanswered, the close should come well within 5 s.
    TRawPeer peer(server.Port());
    ASSERT_TRUE(peer.SendMessage(ZOLP_Login, LoginPayload()));
    const TRawPeer::TResult login = peer.ReadResult(2000);
    ASSERT_TRUE(login.Arrived);
    EXPECT_EQ(login.Code, 0);
    // Reads nothing more and answers nothing.
    EXPECT_TRUE(peer.ClosedByServer(5000));
}

TEST(ZOLPClientTest, UnreachableServerAndRefusedLoginFailConstruction) {
    uint16_t port = 0;
    {
        // The server is started and destroyed inside the block, so the encoder below connects to a
        // port that was just released.
        TTestServer gone;
        port = gone.Port();
    }
    TLargeMemoryStream out;
    EXPECT_EQ(ErrorOf([&] { TZOLP_MPEGVideoEncoder e(out, TMPEGVideoEncoderParams(), kLoopback, port); }),
              "Unable to connect to host 127.0.0.1");
    TZOLPServerOptions o = TTestServer::QuickOptions();
    // Only alice is admitted, so the encoder's own login is refused. In both failures nothing
    // reaches the output.
    o.AccessList = {"+,alice,*,*"};
    TTestServer server(o);
    EXPECT_EQ(
        ErrorOf([&] { TZOLP_MPEGVideoEncoder e(out, TMPEGVideoEncoderParams(), kLoopback, server.Port()); }),
        "This operation is not permitted");
    EXPECT_EQ(out.GetSize(), 0);
}

// ---- Remote encoders against local ones -------------------------------------------------------

TMPEGVideoEncoder_YUVImage MovingPicture(const TYUVImageFormat& format, int n) {
    // Luma is a diagonal ramp shifted by 5 per picture, (x * 2 + y + n * 5) & 255: pixel (10, 3)
    // of picture 2 is 33. Cb cycles through 100..139 with n; Cr steps from 150 down to 121 every 7
    // samples and does not depend on n.
    TMPEGVideoEncoder_YUVImage p(format);
    for (int y = 0; y < format.Height; ++y)
        for (int x = 0; x < format.Width; ++x)
            p.Y()[y * format.Width + x] = static_cast<uint8_t>((x * 2 + y + n * 5) & 255);
    for (int i = 0; i < format.ChromaWidth * format.ChromaHeight; ++i) {
        p.Cb()[i] = static_cast<uint8_t>(100 + (i + n) % 40);
        p.Cr()[i] = static_cast<uint8_t>(150 - (i / 7) % 30);
    }
    return p;
}

std::string StreamBytes(TLargeMemoryStream& s) {
    std::string text(static_cast<size_t>(s.GetSize()), '\0');
    // Rewinds before reading, so the copy starts at the first byte whatever the stream's position
    // was.
    s.SetPosition(0);
    if (!text.empty()) s.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
    return text;
}

struct TVideoCase {
    const char* Name;
    TMPEGVideoEncoder_StreamType Type;
    TMPEGVideoEncoder_RateControlMode Mode;
    int32_t Threads;
};

TEST(ZOLPRemoteEncoders, VideoThroughTheServerEqualsTheLocalEncoderByteForByte) {
    TTestServer server;
    // Each case drives the same parameters through a local and a remote encoder. The MPEG-2 case
    // also switches to 352x288 PAL.
    for (const TVideoCase& c : {TVideoCase{"MPEG-1 CBR", MPEGVideoEncoder_StreamType_MPEG1,
                                           MPEGVideoEncoder_RateControlMode_CBR, 0},
                                TVideoCase{"MPEG-2 2-pass, 2 threads", MPEGVideoEncoder_StreamType_MPEG2,
                                           MPEGVideoEncoder_RateControlMode_VBR_2PASS, 2}}) {
        TMPEGVideoEncoderParams p;
        p.StreamType = c.Type;
        p.RateControlMode = c.Mode;
        p.AnalysisThreadCount = c.Threads;
        p.MaxBitRate = 4000000;
        p.MinBitRate = 0;
        if (c.Type == MPEGVideoEncoder_StreamType_MPEG2) {
            p.Width = 352;
            p.Height = 288;
            p.FrameRate = 3;
            p.BitRate = 2000000;
            p.VideoFormat = MPEGVideoFormat_PAL;
        }
        TLargeMemoryStream local, remote;
        int notified = 0;
        {
            // Both encoders live in this block, so both are finished and destroyed before their
            // streams are compared.
            TMPEGVideoEncoder a(&local, p);
            TZOLP_MPEGVideoEncoder b(remote, p, kLoopback, server.Port());
            b.OnPictureEncoded = [&](TMPEGBaseVideoEncoder&, const TPictureEncodedInfo&) { ++notified; };
            // The analysis need, image format and frame rate must agree first, because both
            // encoders then receive identical input built from fa.
            ASSERT_EQ(a.NeedsAnalysis(), b.NeedsAnalysis()) << c.Name;
            TYUVImageFormat fa, fb;
            a.GetImageFormat(fa);
            b.GetImageFormat(fb);
            ASSERT_EQ(fa, fb) << c.Name;
            // The rate travels as a double.
            EXPECT_EQ(static_cast<double>(a.FrameRate()), static_cast<double>(b.FrameRate())) << c.Name;
            constexpr int kFrames = 24;
            // Drives both encoders through the base class with the same calls: an analysis pass
            // when NeedsAnalysis says so, then 24 pictures and Finish.
            for (TMPEGBaseVideoEncoder* e :
                 {static_cast<TMPEGBaseVideoEncoder*>(&a), static_cast<TMPEGBaseVideoEncoder*>(&b)}) {
                if (e->NeedsAnalysis()) {
                    e->BeginAnalysis();
                    for (int i = 0; i < kFrames; ++i) {
                        TFrameSource f;
                        f.Picture = MovingPicture(fa, i);
                        e->AnalyzeFrame(f);
                    }
                    e->EndAnalysis();
                }
                e->Start();
                for (int i = 0; i < kFrames; ++i) {
                    TFrameSource f;
                    if (i == 10) { // forced picture and an RGB-less black frame
                        f.Forced = true;
                        f.ForcedType = MPEGVideoPictureType_I;
                    } else {
                        f.Picture = MovingPicture(fa, i);
                    }
                    e->EncodePicture(f);
                }
                e->Finish();
            }
            EXPECT_EQ(b.FrameCount(), a.FrameCount()) << c.Name;
            EXPECT_EQ(b.FrameCount(), kFrames) << c.Name;
        }
        // OnPictureEncoded was set only on the remote encoder, so 24 counts one callback per
        // picture.
        EXPECT_EQ(notified, 24) << c.Name;
        const std::string want = StreamBytes(local);
        const std::string got = StreamBytes(remote);
        EXPECT_GT(want.size(), 1000u);
        // Uses == inside EXPECT_TRUE, so a mismatch prints the two sizes instead of both whole
        // streams.
        EXPECT_TRUE(want == got) << c.Name << ": local " << want.size() << " bytes, remote " << got.size();
        TScratchDir dir;
        WriteWholeFile(dir.File("remote.m2v"), got);
        const TDecodedVideo ff = DecodeWithFFmpeg(dir.File("remote.m2v"), p.Width, p.Height, 1);
        EXPECT_TRUE(ff.Ok) << ff.Diagnostics;
        EXPECT_EQ(ff.Frames.size(), 24u);
        if (HaveMpeg2dec()) {
            const TDecodedVideo m2 = DecodeWithMpeg2dec(dir.File("remote.m2v"), p.Width, p.Height, 1);
            EXPECT_TRUE(m2.Ok) << m2.Diagnostics;
            EXPECT_EQ(m2.Frames.size(), 24u);
        }
    }
}

TEST(ZOLPRemoteEncoders, AudioThroughTheServerEqualsTheLocalEncoderByteForByte) {
    TTestServer server;
    TMPEGAudioEncoderParams p;
    p.SamplingFrequency = 44100;
    p.BitRate = 192000;
    // 2 * 44100 values make one second of stereo. Both channels get the same sine, with amplitude
    // 6000 and 0.0627 rad per sample.
    std::vector<int16_t> samples(2 * 44100);
    for (size_t i = 0; i < samples.size() / 2; ++i)
        samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(6000 * std::sin(i * 0.0627));
    TLargeMemoryStream local, remote;
    {
        TMPEGAudioEncoder a(local, p);
        TZOLP_MPEGAudioEncoder b(remote, p, kLoopback, server.Port());
        EXPECT_EQ(static_cast<double>(a.FrameRate()), static_cast<double>(b.FrameRate()));
        for (TMPEGBaseAudioEncoder* e :
             {static_cast<TMPEGBaseAudioEncoder*>(&a), static_cast<TMPEGBaseAudioEncoder*>(&b)}) {
            e->Start();
            // Blocks of 4096 sample frames. The last block holds 44100 - 10 * 4096 = 3140.
            for (size_t at = 0; at < samples.size() / 2; at += 4096) {
                TAudioSampleBlock block;
                block.Format = AudioFormat_PCM16;
                block.SamplingRate = 44100;
                block.Channels = 2;
                block.Data = samples.data() + 2 * at;
                block.Count = static_cast<int32_t>(std::min<size_t>(4096, samples.size() / 2 - at));
                e->EncodeSamples(block);
            }
            TAudioSampleBlock silence;
            silence.SamplingRate = 44100;
            silence.Count = 3000;
            // The 3000-count block with no data pointer set is the last input to both encoders
            // before Finish.
            e->EncodeSamples(silence);
            e->Finish();
        }
        EXPECT_EQ(b.FrameCount(), a.FrameCount());
        // A block the encoder refuses comes back as the server's error.
        TAudioSampleBlock wrong;
        wrong.Format = AudioFormat_PCM16;
        wrong.Channels = 3;
        wrong.Data = samples.data();
        EXPECT_THROW(b.EncodeSamples(wrong), EMPEGAudioEncoderError);
    }
    const std::string want = StreamBytes(local);
    EXPECT_GT(want.size(), 10000u);
    EXPECT_TRUE(want == StreamBytes(remote));
    TScratchDir dir;
    WriteWholeFile(dir.File("remote.mp2"), StreamBytes(remote));
    // -err_detect explode and -xerror stop ffmpeg at the first decode error. Exit code 0 with
    // nothing on stderr at error level means no error was reported.
    const TProcessResult decode = RunProcess({"ffmpeg", "-v", "error", "-err_detect", "explode", "-xerror",
                                              "-i", dir.File("remote.mp2"), "-f", "null", "-"});
    EXPECT_EQ(decode.ExitCode, 0) << decode.Stderr;
    EXPECT_EQ(decode.Stderr, "");
}

} // namespace
} // namespace larkeen::test
