// Peers that break the protocol, each a row of one table. After each row the
// server still serves an honest client, nothing it held for the peer stays
// behind, and its memory does not grow over repeated rounds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "MPEGEncoder/video/VideoEncoder.h"
#include "MPEGEncoder/video/VideoEncoderParams.h"
#include "NetworkTestUtil.h"
#include "network/NetworkEncode_Client.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"

namespace larkeen::test {
namespace {

using namespace std::chrono_literals;

// Resident memory of this process in KiB, from /proc/self/status.
int64_t ResidentKiB() {
    // Reads the status file one token at a time. For any key other than VmRSS: the rest of its
    // line is skipped, so each turn of the loop starts on the next key. Returns -1 when the file
    // cannot be opened or has no such key.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            int64_t kib = 0;
            status >> kib;
            return kib;
        }
        // Skips up to 4096 characters, through the end of the line, so the value and unit of an
        // unwanted key are never taken for the next key.
        status.ignore(4096, '\n');
    }
    return -1;
}

// The OpenStream payload is a U16 0, then the U16 stream type ZOLPStream_Video, then the
// serialized parameter record. The parameter-record row cuts this same payload down to 100 bytes.
std::vector<uint8_t> VideoOpenPayload(const TMPEGVideoEncoderParams& p) {
    const auto record = VideoEncoderParamsBytes(p);
    TZOLPWriter w;
    w.U16(0);
    w.U16(ZOLPStream_Video);
    w.Bytes(record.data(), record.size());
    return w.Data();
}

// Logs in and opens a video stream by hand; false when the server said no.
bool LogInAndOpenVideo(TRawPeer& peer) {
    // Login, open stream and begin encode run strictly in that order. The function stops at the
    // first send that fails or the first Result carrying a nonzero code.
    if (!peer.SendMessage(ZOLP_Login, LoginPayload()) || peer.ReadResult(3000).Code != 0) return false;
    if (!peer.SendMessage(ZOLP_OpenStream, VideoOpenPayload(TMPEGVideoEncoderParams())) ||
        peer.ReadResult(3000).Code != 0)
        return false;
    // BeginEncode carries only a U16 0, the same leading value that the open request sent.
    TZOLPWriter id;
    id.U16(0);
    return peer.SendMessage(ZOLP_BeginEncode, id.Data()) && peer.ReadResult(3000).Code == 0;
}

// Name goes into SCOPED_TRACE, so a failed expectation inside Act reports which row it came from.
struct THostileRow {
    const char* Name;
    // Does its worst against the server on the port; checks what it can see.
    std::function<void(uint16_t port)> Act;
};

// An honest client: a short MPEG-1 encode; the coded stream.
std::string HonestEncode(uint16_t port) {
    // The encoder lives in an inner block so that it is finished and destroyed before the output
    // is read back.
    TLargeMemoryStream out;
    {
        TMPEGVideoEncoderParams p;
        TZOLP_MPEGVideoEncoder e(out, p, kLoopback, port);
        TYUVImageFormat f;
        e.GetImageFormat(f);
        e.Start();
        for (int i = 0; i < 8; ++i) {
            TFrameSource frame;
            frame.Picture = TMPEGVideoEncoder_YUVImage(f);
            // Only the luma plane is written, with 16 + i * 20 (16, 36, ..., 156 for the eight
            // pictures), so each picture differs from the one before.
            std::memset(frame.Picture.Y(), 16 + i * 20, static_cast<size_t>(f.Width) * f.Height);
            e.EncodePicture(frame);
        }
        e.Finish();
    }
    // Sizes the string to the whole stream, then rewinds to 0 so that the read starts at the first
    // coded byte.
    std::string bytes(static_cast<size_t>(out.GetSize()), '\0');
    out.SetPosition(0);
    out.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

// Each call builds a fresh table, once per round. Every row opens its own sockets, and they close
// when the row's locals are destroyed at the end of its lambda.
std::vector<THostileRow> Rows() {
    return {
        {"bad header check",
         [](uint16_t port) {
             TRawPeer peer(port);
             // badCheck corrupts one byte of the header, so the server is expected to hang up on
             // the message instead of answering the login.
             peer.SendMessage(ZOLP_Login, LoginPayload(), /*badCheck=*/true);
             EXPECT_TRUE(peer.ClosedByServer(3000));
         }},
        {"negative payload length",
         [](uint16_t port) {
             TRawPeer peer(port);
             // The header announces -516 bytes and nothing follows. The row expects a close within
             // 3 s, not a wait for data.
             peer.SendHeaderOnly(ZOLP_Login, -516);
             EXPECT_TRUE(peer.ClosedByServer(3000));
         }},
        {"oversized payload length",
         [](uint16_t port) {
             TRawPeer peer(port);
             // 0x7FFFFFFF is the largest int32. The row expects a close within 3 s rather than the
             // server waiting on about 2 GiB that never arrive.
             peer.SendHeaderOnly(ZOLP_Login, 0x7FFFFFFF);
             EXPECT_TRUE(peer.ClosedByServer(3000));
         }},
        {"truncated header, then silence",
         [](uint16_t port) {
             TRawPeer peer(port);
             const std::vector<uint8_t> m = peer.Message(ZOLP_Login, LoginPayload());
             // Only the first 5 bytes of the header go out, which leaves the server in the middle
             // of a header read.
             peer.Send(m.data(), 5);
             EXPECT_TRUE(peer.ClosedByServer(5000)); // the read times out
         }},
        {"connects and says nothing",
         [](uint16_t port) {
             TRawPeer peer(port);
             EXPECT_TRUE(peer.ClosedByServer(6000)); // no login in time
         }},
        {"sends one byte at a time, slowly",
         [](uint16_t port) {
             TRawPeer peer(port);
             const std::vector<uint8_t> m = peer.Message(ZOLP_Login, LoginPayload());
             bool closed = false;
             // Sends one byte every 50 ms. After every eighth byte (i = 7, 15, ...) it checks for
             // a close without waiting, and a failed send also ends the loop.
             for (size_t i = 0; i < m.size() && !closed; ++i) {
                 if (!peer.Send(&m[i], 1)) closed = true;
                 std::this_thread::sleep_for(50ms);
                 if (i % 8 == 7) closed = peer.ClosedByServer(0);
             }
             // The whole login would take 26 s: the login deadline (3 s) ends it.
             EXPECT_TRUE(closed || peer.ClosedByServer(3000));
         }},
        {"vanishes in the middle of a picture",
         [](uint16_t port) {
             TRawPeer peer(port);
             ASSERT_TRUE(LogInAndOpenVideo(peer));
             TYUVImageFormat f = MakeYUVImageFormat(1, 352, 240, false);
             // 352 * 240 * 3 / 2 = 126720 bytes: the luma plane plus half as much again for
             // chroma.
             const size_t pictureBytes = static_cast<size_t>(f.Width) * f.Height * 3 / 2;
             TZOLPPictureHeader h;
             PlanarPixelFormat(1).ToBytes(h.PixelFormat.data());
             const std::vector<uint8_t> header = EncodeZOLPPictureHeader(h);
             TZOLPWriter w;
             w.U16(0);
             w.U16(static_cast<uint16_t>(header.size()));
             w.Bytes(header.data(), header.size());
             // The header is built by hand so that its length counts the writer's prefix plus the
             // full 126720-byte picture. Only half the pixels then follow.
             const TZOLPHeaderBytes mh =
                 EncodeZOLPHeader(ZOLP_EncodeData, static_cast<int32_t>(w.Data().size() + pictureBytes), 9);
             peer.Send(mh.data(), mh.size());
             peer.Send(w.Data());
             // Sends 63360 bytes of value 100, then closes. The server is left partway through a
             // payload from a peer that is gone; the final connection count and memory checks
             // cover this case.
             std::vector<uint8_t> half(pictureBytes / 2, 100);
             peer.Send(half);
             peer.Close();
         }},
        {"200 connections at once",
         [](uint16_t port) {
             std::vector<std::unique_ptr<TRawPeer>> peers;
             // All 200 sockets are connected in turn and stay open together. Clearing the vector
             // later closes every one through its destructor.
             for (int i = 0; i < 200; ++i) peers.push_back(std::make_unique<TRawPeer>(port));
             int connected = 0;
             for (auto& p : peers) connected += p->Connected() ? 1 : 0;
             EXPECT_EQ(connected, 200);
             // The pause gives the server time to see all 200 connections while they are still
             // open.
             std::this_thread::sleep_for(200ms);
             peers.clear();
         }},
        {"wrong password",
         [](uint16_t port) {
             TRawPeer peer(port);
             // The test's access list has alice with the password "secret", so only the password
             // is wrong here.
             peer.SendMessage(ZOLP_Login, LoginPayload("alice", "wrong"));
             const TRawPeer::TResult r = peer.ReadResult(3000);
             EXPECT_EQ(r.Code, ZOLPResult_NotPermitted);
             EXPECT_EQ(r.Text, "This operation is not permitted");
         }},
        {"parameter record that fails the checks",
         [](uint16_t port) {
             TRawPeer peer(port);
             peer.SendMessage(ZOLP_Login, LoginPayload());
             // A failing ASSERT returns from this lambda only. The test loop still goes on to the
             // honest encode for this row.
             ASSERT_EQ(peer.ReadResult(3000).Code, 0);
             TMPEGVideoEncoderParams p;
             // The record carries two faults at once. The row checks only the code and that some
             // text came back, not which fault was named.
             p.Width = 350; // not a multiple of 8
             p.GOP_I_FrameCount = 0;
             peer.SendMessage(ZOLP_OpenStream, VideoOpenPayload(p));
             const TRawPeer::TResult r = peer.ReadResult(3000);
             EXPECT_EQ(r.Code, ZOLPResult_InvalidMessage);
             EXPECT_FALSE(r.Text.empty());
             // A record of the wrong size is refused the same way.
             std::vector<uint8_t> shortPayload = VideoOpenPayload(TMPEGVideoEncoderParams());
             // Cut to 100 bytes, the payload keeps the 4-byte prefix and only 96 bytes of the
             // record.
             shortPayload.resize(100);
             peer.SendMessage(ZOLP_OpenStream, shortPayload);
             EXPECT_EQ(peer.ReadResult(3000).Code, ZOLPResult_InvalidMessage);
         }},
    };
}

TEST(ZOLPHostilePeers, TheServerKeepsServingAndItsMemoryStaysFlat) {
    TZOLPServerOptions o = TTestServer::QuickOptions();
    // Keeps the default entry and adds alice with the password "secret" from any host, which the
    // wrong-password row relies on.
    o.AccessList = {kZOLPDefaultAccessEntry, "+,alice,secret,*"};
    TTestServer server(o);
    // Warm up: the first encode fills the picture pool and the allocator.
    std::string last = HonestEncode(server.Port());
    const int64_t before = ResidentKiB();
    constexpr int kRounds = 3;
    // Runs 3 rounds of all 10 rows, each row followed by an honest encode that must produce more
    // than 1000 bytes. Anything leaked per row builds up across the 30 runs.
    for (int round = 0; round < kRounds; ++round) {
        for (const THostileRow& row : Rows()) {
            SCOPED_TRACE(row.Name);
            row.Act(server.Port());
            ASSERT_NO_THROW(last = HonestEncode(server.Port()));
            EXPECT_GT(last.size(), 1000u);
        }
    }
    // Every connection of the peers ends; none stays behind.
    for (int i = 0; i < 500 && server.Server().ConnectionCount() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server.Server().ConnectionCount(), 0);
    const int64_t after = ResidentKiB();
    std::printf("resident memory: %lld KiB before, %lld KiB after %d rounds\n",
                static_cast<long long>(before), static_cast<long long>(after), kRounds);
    // The allowed growth is 16 * 1024 KiB, that is 16 MiB, across all rounds.
    EXPECT_LT(after - before, 16 * 1024) << "resident memory grew";

    TScratchDir dir;
    WriteWholeFile(dir.File("honest.m1v"), last);
    // The last honest stream must decode as 352x240 with exactly the 8 pictures it was given. A
    // second decoder checks it too when one is installed.
    const TDecodedVideo decoded = DecodeWithFFmpeg(dir.File("honest.m1v"), 352, 240, 1);
    EXPECT_TRUE(decoded.Ok) << decoded.Diagnostics;
    EXPECT_EQ(decoded.Frames.size(), 8u);
    if (HaveMpeg2dec()) {
        const TDecodedVideo m2 = DecodeWithMpeg2dec(dir.File("honest.m1v"), 352, 240, 1);
        EXPECT_TRUE(m2.Ok) << m2.Diagnostics;
    }
    const std::vector<std::string> lines = server.Lines();
    EXPECT_FALSE(lines.empty());
}

} // namespace
} // namespace larkeen::test
