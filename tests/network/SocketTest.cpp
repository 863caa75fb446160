// The socket layer on the loopback interface: connect, exact reads, skipping,
// time-outs and a disconnect that wakes a blocked reader.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "network/NWLib.h"
#include "network/NetworkEncode_Base.h"

namespace larkeen::test {
namespace {

// A server that keeps the first accepted descriptor.
class TOneShotServer : public TNWTCPIPServer {
public:
    // Port 0 on the loopback bind lets the system choose a free port, which the tests read back
    // through LocalPort(). Open() has to run before the thread starts Listen().
    TOneShotServer() {
        Port = 0;
        BindAddress = "127.0.0.1";
        Open();
        thread_ = std::thread([this] { Listen(); });
    }
    // StopListening() has to come first so that Listen() returns and join() does not wait forever.
    // A descriptor that Take() never collected is closed here.
    ~TOneShotServer() override {
        StopListening();
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    // Polls up to 500 times at 10 ms, about five seconds, for Accepted() to store a descriptor. It
    // then hands the descriptor over and puts -1 back, so the destructor will not close it. It
    // returns -1 if no connection arrived.
    int Take() {
        for (int i = 0; i < 500 && fd_ < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int fd = fd_.exchange(-1);
        return fd;
    }

protected:
    // Runs on the listener thread. Only the first connection is kept, and any later one is closed
    // at once.
    void Accepted(int fd) override {
        if (fd_ >= 0)
            ::close(fd);
        else
            fd_ = fd;
    }

private:
    std::atomic<int> fd_{-1};
    std::thread thread_;
};

TEST(NWLib, NamesAndAddresses) {
    EXPECT_EQ(NWNameToAddress("127.0.0.1"), 0x7F000001);
    EXPECT_EQ(NWNameToAddress("10.20.30.40"), 0x0A141E28);
    EXPECT_EQ(NWNameToAddress(""), -1);
    EXPECT_EQ(NWNameToAddress("no-such-host.invalid"), -1);
    EXPECT_EQ(NWAddressToText(0xC0A80101), "192.168.1.1");
}

TEST(NWLib, ConnectsReadsExactlyAndSkipsForward) {
    TOneShotServer server;
    TNetworkEncode_TCPIPClient client;
    client.SetHost("127.0.0.1", server.LocalPort());
    client.Connect();
    TNetworkEncode_TCPIPClient accepted;
    accepted.Adopt(server.Take());
    ASSERT_TRUE(accepted.Connected());
    EXPECT_EQ(accepted.PeerAddress(), 0x7F000001);

    // Each byte is i * 7 cut to eight bits, so the ten bytes left after the skip have known values
    // to compare.
    std::vector<uint8_t> bytes(10010);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    client.WriteExact(bytes.data(), bytes.size());
    accepted.Skip(10000); // 4096 + 4096 + 1808
    uint8_t tail[10];
    accepted.ReadExact(tail, sizeof tail);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(tail[i], bytes[10000 + i]);
    EXPECT_FALSE(accepted.WaitReadable(50)); // nothing more yet: not an error
}

TEST(NWLib, ReceiveTimeOutAndLostPeerAreErrors) {
    TOneShotServer server;
    TNetworkEncode_TCPIPClient client;
    client.SetHost("127.0.0.1", server.LocalPort());
    client.Connect();
    const int fd = server.Take();
    // With a 100 ms receive time-out and a peer that never writes, ReadExact must throw
    // ENWTCPIPError and leave the client disconnected.
    client.ReceiveTimeout = 100;
    uint8_t byte;
    try {
        client.ReadExact(&byte, 1);
        FAIL() << "no time-out";
    } catch (const ENWTCPIPError& e) {
        EXPECT_STREQ(e.what(), "Error reading from socket");
    }
    EXPECT_FALSE(client.Connected());
    ::close(fd);
}

TEST(NWLib, DisconnectFromAnotherThreadEndsABlockedReceive) {
    TOneShotServer server;
    TNetworkEncode_TCPIPClient client;
    client.SetHost("127.0.0.1", server.LocalPort());
    client.Connect();
    const int fd = server.Take();
    std::atomic<bool> failed{false};
    std::thread reader([&] {
        uint8_t byte;
        try {
            client.ReadExact(&byte, 1); // no time-out: blocks until the disconnect
        } catch (const ENWSocketError&) {
            failed = true;
        }
    });
    // The 100 ms pause gives the reader time to block inside ReadExact before Disconnect() runs
    // from this thread. The blocked read must then end in an ENWSocketError.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.Disconnect();
    reader.join();
    EXPECT_TRUE(failed);
    ::close(fd);
}

TEST(NWLib, ConnectFailuresNameTheHost) {
    // A port that was free a moment ago: nothing listens there.
    uint16_t port = 0;
    {
        TNWTCPIPServer probe;
        probe.Port = 0;
        probe.BindAddress = "127.0.0.1";
        probe.Open();
        // The probe closes when its block ends, so nothing listens on this port and the connect is
        // refused.
        port = probe.LocalPort();
    }
    TNetworkEncode_TCPIPClient client;
    client.SetHost("127.0.0.1", port);
    try {
        client.Connect();
        FAIL() << "connected";
    } catch (const ENWTCPIPClientError& e) {
        EXPECT_STREQ(e.what(), "Unable to connect to host 127.0.0.1");
    }
    client.SetHost("no-such-host.invalid", port);
    try {
        client.Connect();
        FAIL() << "connected";
    } catch (const ENWTCPIPClientError& e) {
        EXPECT_STREQ(e.what(), "Unable to find host no-such-host.invalid");
    }
    // A second server opened on the port the first one holds must fail, and the message must carry
    // the port number.
    TOneShotServer first; // listening
    TNWTCPIPServer second;
    second.BindAddress = "127.0.0.1";
    second.Port = first.LocalPort();
    try {
        second.Open();
        FAIL() << "bound twice";
    } catch (const ENWTCPIPServerError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to use port " + std::to_string(first.LocalPort()));
    }
}

} // namespace
} // namespace larkeen::test
