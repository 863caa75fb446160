// Client mode keeps pictures in flight: requests go out without waiting for
// their Results, and the coded bytes still reach the output in the order of
// the encode's calls, across the video and the audio connection, however late
// or out of step the servers answer.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "NetworkTestUtil.h"
#include "network/NetworkEncode_Client.h"
#include "network/ZOLPWriteOrder.h"

namespace larkeen::test {
namespace {

constexpr int kWaitMs = 5000;

std::string Contents(TLargeMemoryStream& stream) {
    std::string text(static_cast<size_t>(stream.GetSize()), '\0');
    stream.Seek(soFromBeginning, 0);
    if (!text.empty()) stream.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
    return text;
}

// Two clients (video and audio) sharing one write order and one output, each
// connected to a server played by hand.
struct TTwoConnections {
    TRawListener Listener;
    std::shared_ptr<TZOLPWriteOrder> Order = std::make_shared<TZOLPWriteOrder>();
    TLargeMemoryStream Output;
    TZOLPClient Video{kLoopback, Listener.Port(), {}, Order};
    TZOLPClient Audio{kLoopback, Listener.Port(), {}, Order};
    std::unique_ptr<TRawPeer> VideoServer, AudioServer;
    const std::vector<uint8_t> Header = std::vector<uint8_t>(4, 0);
    const std::vector<uint8_t> Pixels = std::vector<uint8_t>(64, 0x80);

    TTwoConnections() {
        Video.SetOutput(&Output);
        Audio.SetOutput(&Output);
        Video.Start();
        VideoServer = Listener.Accept(kWaitMs);
        Audio.Start();
        AudioServer = Listener.Accept(kWaitMs);
    }
    void SendVideo() { Video.EncodeDataRequest(0, Header, Pixels.data(), Pixels.size(), nullptr); }
    void SendAudio() { Audio.EncodeDataRequest(0, Header, Pixels.data(), Pixels.size(), nullptr); }
    static std::vector<uint32_t> ReadRequests(TRawPeer& server, int count) {
        std::vector<uint32_t> sequences;
        for (int i = 0; i < count; ++i) {
            const std::optional<TRawMessage> m = server.Read(kWaitMs);
            if (!m) break;
            sequences.push_back(m->Header.Sequence);
        }
        return sequences;
    }
};

TEST(ZOLPPipelining, RequestsGoOutUnansweredAndBytesKeepTheCallOrder) {
    TTwoConnections c;
    ASSERT_TRUE(c.VideoServer && c.AudioServer);
    // The encode's calls: V1 A1 V2 A2 V3, with no Result given yet.
    c.SendVideo();
    c.SendAudio();
    c.SendVideo();
    c.SendAudio();
    c.SendVideo();
    const std::vector<uint32_t> video = TTwoConnections::ReadRequests(*c.VideoServer, 3);
    const std::vector<uint32_t> audio = TTwoConnections::ReadRequests(*c.AudioServer, 2);
    ASSERT_EQ(video.size(), 3u) << "the client waited for a Result before sending on";
    ASSERT_EQ(audio.size(), 2u);

    // The audio server answers at once, the video server late.
    for (size_t i = 0; i < audio.size(); ++i) {
        c.AudioServer->SendStreamData("A" + std::to_string(i + 1), 0, 2);
        c.AudioServer->SendResultFor(audio[i]);
    }
    for (size_t i = 0; i < video.size(); ++i) {
        c.VideoServer->SendStreamData("V" + std::to_string(i + 1));
        c.VideoServer->SendResultFor(video[i]);
    }
    // Finishing waits for all of it, and adds its own bytes last.
    std::thread server([&] {
        const std::vector<uint32_t> finish = TTwoConnections::ReadRequests(*c.VideoServer, 1);
        if (finish.empty()) return;
        c.VideoServer->SendStreamData("VF");
        c.VideoServer->SendResultFor(finish[0]);
    });
    c.Video.FinishEncodeRequest(0, nullptr);
    server.join();
    EXPECT_EQ(Contents(c.Output), "V1A1V2A2V3VF");
}

TEST(ZOLPPipelining, AFailedPictureIsReportedAtTheNextWait) {
    TTwoConnections c;
    ASSERT_TRUE(c.VideoServer && c.AudioServer);
    c.SendVideo();
    c.SendVideo();
    const std::vector<uint32_t> video = TTwoConnections::ReadRequests(*c.VideoServer, 2);
    ASSERT_EQ(video.size(), 2u);
    c.VideoServer->SendStreamData("V1");
    c.VideoServer->SendResultFor(video[0]);
    c.VideoServer->SendResultFor(video[1], ZOLPResult_Exception, "Disk full");
    std::thread server([&] {
        const std::vector<uint32_t> finish = TTwoConnections::ReadRequests(*c.VideoServer, 1);
        if (!finish.empty()) c.VideoServer->SendResultFor(finish[0]);
    });
    try {
        c.Video.FinishEncodeRequest(0, nullptr);
        ADD_FAILURE() << "the failed picture went unnoticed";
    } catch (const EZOLPClientError& e) {
        EXPECT_STREQ(e.what(), "Disk full");
    }
    server.join();
    // What came before the failure is kept, in order.
    EXPECT_EQ(Contents(c.Output), "V1");
}

} // namespace
} // namespace larkeen::test
