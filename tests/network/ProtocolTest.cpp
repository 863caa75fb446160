// The message machinery over a connected socket pair: results matched to
// their requests, keep-alives, a bad header check, a lost connection.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "network/NetworkEncode_Base.h"

namespace larkeen::test {
namespace {

// One end with a reader thread that dispatches until the connection ends and
// keeps the first error.
class TEnd : public TNetworkEncode_TCPIPClient {
public:
    explicit TEnd(int fd) { Adopt(fd); }
    ~TEnd() override { StopReader(); }
    void StartReader() {
        reader_ = std::thread([this] {
            try {
                while (Connected()) {
                    if (!WaitReadable(100)) continue;
                    Dispatch(ReadHeader());
                }
            } catch (const std::exception& e) {
                error_ = e.what();
            }
            done_ = true;
        });
    }
    void StopReader() {
        Disconnect();
        if (reader_.joinable()) reader_.join();
    }
    bool Done() const { return done_; }
    std::string Error() const { return done_ ? error_ : std::string(); }
    // Writes raw bytes (a forged header, for instance).
    void Raw(const void* data, size_t size) { WriteExact(data, size); }

private:
    std::thread reader_;
    std::atomic<bool> done_{false};
    std::string error_;
};

struct TPair {
    std::unique_ptr<TEnd> A, B;
    TPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        A = std::make_unique<TEnd>(fds[0]);
        B = std::make_unique<TEnd>(fds[1]);
    }
};

TEST(ZOLPProtocol, ResultsArrivingInReverseOrderFailTheOlderRequest) {
    TNetworkEncode_ResultHanlder first, second;
    TPair p;
    p.A->StartReader();
    p.A->SendMessage(0x8204, nullptr, 0, &first);  // sequence 1
    p.A->SendMessage(0x8204, nullptr, 0, &second); // sequence 2
    // B reads both requests and answers the later one first, then the earlier.
    for (int i = 0; i < 2; ++i) {
        const TZOLPHeader h = DecodeZOLPHeader(p.B->ReadHeader());
        p.B->Skip(h.Length);
    }
    const uint8_t value[] = {1, 2, 3, 4};
    p.B->SendResult(2, 0, value, sizeof value);
    ASSERT_TRUE(p.A->Wait(second, 2000));
    EXPECT_EQ(second.Code, 0);
    EXPECT_EQ(second.Data, std::vector<uint8_t>({1, 2, 3, 4}));
    ASSERT_TRUE(p.A->Wait(first, 2000));
    EXPECT_EQ(first.Code, ZOLPResult_ResultMissing);
    EXPECT_EQ(first.ErrorText, "Result message did not arrive");
    p.B->SendResult(1, 0); // too late: nobody waits, nothing happens
    p.B->SendResultText(0, ZOLPResult_Exception, "disk full");
    for (int i = 0; i < 200 && !p.A->Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An error result that no request awaits ends the connection with its text.
    EXPECT_EQ(p.A->Error(), "An error occurred on the remote computer.\r\ndisk full");
}

TEST(ZOLPProtocol, KeepAliveIsAnsweredWithItsPayload) {
    TPair p;
    p.A->StartReader();
    const uint8_t payload[] = {'a', 'b', 'c'};
    p.B->SendMessage(ZOLP_KeepAlive, payload, sizeof payload);
    const TZOLPHeader h = DecodeZOLPHeader(p.B->ReadHeader());
    EXPECT_EQ(h.Type, ZOLP_Ignore);
    ASSERT_EQ(h.Length, 3);
    uint8_t back[3];
    p.B->ReadExact(back, 3);
    EXPECT_EQ(std::memcmp(back, payload, 3), 0);
}

TEST(ZOLPProtocol, UnknownRequestsAreAnsweredUnsupported) {
    TPair p;
    p.A->StartReader();
    const uint8_t junk[] = {9, 9};
    TNetworkEncode_ResultHanlder h;
    p.B->StartReader();
    // A's base class refuses every request type it does not know; the reader
    // loop of a real end answers the refusal. Here the refusal surfaces as
    // the reader's error, carrying the code's text.
    p.B->SendMessage(0x8250, junk, sizeof junk, &h);
    for (int i = 0; i < 200 && !p.A->Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(p.A->Error(), "Unsupported message");
}

struct TBadHeaderCase {
    const char* Name;
    int32_t Length;
    bool BadCheck;
    const char* Error;
};

TEST(ZOLPProtocol, BadChecksAndLengthsEndTheConnectionUnread) {
    for (const TBadHeaderCase& c :
         {TBadHeaderCase{"bad check", 0, true, "CRC error"},
          TBadHeaderCase{"negative length", -5, false, "Invalid message length"},
          TBadHeaderCase{"oversized length", kZOLPMaxPayloadLength + 1, false, "Invalid message length"}}) {
        TPair p;
        TNetworkEncode_ResultHanlder waiting;
        p.A->SendMessage(0x8204, nullptr, 0, &waiting);
        p.A->StartReader();
        TZOLPHeaderBytes h = EncodeZOLPHeader(ZOLP_Ignore, c.Length, 1);
        if (c.BadCheck) h[10] ^= 1;
        p.B->Raw(h.data(), h.size());
        for (int i = 0; i < 200 && !p.A->Done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(p.A->Error(), c.Error) << c.Name;
        EXPECT_FALSE(p.A->Connected()) << c.Name;
        // The request still waiting learns that the connection is gone.
        ASSERT_TRUE(p.A->Wait(waiting, 1000)) << c.Name;
        EXPECT_EQ(waiting.ErrorText, "Connection lost") << c.Name;
    }
}

TEST(ZOLPProtocol, LosingTheConnectionCompletesEveryWaitingRequest) {
    // The handlers outlive the connection, whose reader signals them.
    TNetworkEncode_ResultHanlder a, b;
    TPair p;
    p.A->StartReader();
    p.A->SendMessage(0x8204, nullptr, 0, &a);
    p.A->SendMessage(0x8204, nullptr, 0, &b);
    p.B.reset(); // the peer goes away
    ASSERT_TRUE(p.A->Wait(a, 2000));
    ASSERT_TRUE(p.A->Wait(b, 2000));
    EXPECT_EQ(a.Code, ZOLPResult_ConnectionLost);
    EXPECT_EQ(b.ErrorText, "Connection lost");
}

} // namespace
} // namespace larkeen::test
