// Shared pieces of the network tests: a server on 127.0.0.1 with short
// timings, and a raw peer that writes arbitrary bytes and reads messages back.
// Everything stays on the loopback interface.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "network/NetworkEncode_Server.h"
#include "network/ZOLPWire.h"

namespace larkeen::test {

// This string is given to the server's bind option and to the clients. TRawPeer and TRawListener
// use INADDR_LOOPBACK instead.
inline constexpr const char* kLoopback = "127.0.0.1";

// A server on 127.0.0.1, any free port, that keeps its log lines.
class TTestServer {
public:
    // Whatever options come in, the port is forced to 0 so the system picks a free one (read back
    // through Port()). The bind address is forced to loopback, and OnLog is replaced by a
    // collector that captures this. The mutex member makes the class neither copyable nor movable,
    // so that pointer stays valid.
    explicit TTestServer(TZOLPServerOptions options = QuickOptions()) {
        options.Port = 0;
        options.BindAddress = kLoopback;
        options.OnLog = [this](const std::string& line) {
            // lines_ is guarded by lock_, the same lock Lines() takes before returning its copy.
            std::lock_guard<std::mutex> lock(lock_);
            lines_.push_back(line);
        };
        server_ = std::make_unique<TZOLPServer>(options);
        server_->Start();
    }
    // Short timings: a keep-alive every 300 ms, a drop after 2 unanswered, a 2 s socket timeout
    // and 3 s to log in. The close waits of 3 to 6 s in the hostile rows are sized against these.
    static TZOLPServerOptions QuickOptions() {
        TZOLPServerOptions o;
        o.SocketTimeoutMs = 2000;
        o.KeepAlivePeriodMs = 300;
        o.MaxUnansweredKeepAlives = 2;
        o.LoginTimeoutMs = 3000;
        return o;
    }
    // Returns the port the server actually bound, since the constructor asked for port 0.
    uint16_t Port() const { return server_->ListenPort(); }
    TZOLPServer& Server() { return *server_; }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(lock_);
        return lines_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
    // Declared last so it is destroyed first, while lines_ and lock_, which its log callback uses,
    // still exist.
    std::unique_ptr<TZOLPServer> server_;
};

struct TRawMessage {
    TZOLPHeader Header;
    std::vector<uint8_t> Payload;
};

// A peer that speaks the protocol by hand (or not at all).
class TRawPeer {
public:
    // A failed socket or connect throws nothing and only leaves connected_ false. A later send on
    // fd -1 fails with an error.
    explicit TRawPeer(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    // The server's end of an accepted connection.
    static std::unique_ptr<TRawPeer> Adopt(int fd) {
        // Uses the private tagged constructor, so the peer owns the accepted fd and closes it. An
        // fd of -1 from a failed accept gives a peer whose Connected() is false.
        return std::unique_ptr<TRawPeer>(new TRawPeer(fd, true));
    }
    ~TRawPeer() { Close(); }
    TRawPeer(const TRawPeer&) = delete;
    TRawPeer& operator=(const TRawPeer&) = delete;

    bool Connected() const { return connected_; }
    void Close() {
        // Resetting fd_ to -1 keeps the destructor from closing the same descriptor a second time
        // after an explicit Close.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool Send(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        while (size > 0) {
            // MSG_NOSIGNAL makes a send to a connection the other side closed return an error
            // instead of raising SIGPIPE. The loop handles partial sends.
            const ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            p += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool Send(const std::vector<uint8_t>& bytes) { return Send(bytes.data(), bytes.size()); }
    // A whole message with the next sequence number; a wrong check on request.
    bool SendMessage(uint16_t type, const std::vector<uint8_t>& payload, bool badCheck = false) {
        return Send(Message(type, payload, badCheck));
    }
    std::vector<uint8_t> Message(uint16_t type, const std::vector<uint8_t>& payload, bool badCheck = false) {
        // Every call takes the next sequence number, starting at 1, even when the bytes are only
        // built and never sent. badCheck flips bits in byte 10 of the encoded header.
        TZOLPHeaderBytes h = EncodeZOLPHeader(type, static_cast<int32_t>(payload.size()), ++sequence_);
        if (badCheck) h[10] ^= 0x5A;
        std::vector<uint8_t> bytes(h.begin(), h.end());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }
    // A header that announces `length` bytes, none of which follow.
    bool SendHeaderOnly(uint16_t type, int32_t length) {
        // The length is passed through unchecked, so negative or huge values reach the wire.
        const TZOLPHeaderBytes h = EncodeZOLPHeader(type, length, ++sequence_);
        return Send(h.data(), h.size());
    }
    uint32_t LastSequence() const { return sequence_; }

    // The next message within the time; keep-alives are answered and skipped
    // unless asked for. Nothing when the time ran out or the peer closed.
    std::optional<TRawMessage> Read(int timeoutMs, bool answerKeepAlives = true) {
        for (;;) {
            TZOLPHeaderBytes bytes{};
            // The timeout applies to each poll inside ReadExact, so a message arriving in pieces
            // can take longer than timeoutMs in total.
            if (!ReadExact(bytes.data(), bytes.size(), timeoutMs)) return std::nullopt;
            TRawMessage m;
            m.Header = DecodeZOLPHeader(bytes);
            // A length outside 0..2^26 (67108864) bytes is treated as nothing arriving, so a bad
            // header never makes the test allocate a huge buffer.
            if (m.Header.Length < 0 || m.Header.Length > (1 << 26)) return std::nullopt;
            m.Payload.resize(static_cast<size_t>(m.Header.Length));
            if (!ReadExact(m.Payload.data(), m.Payload.size(), timeoutMs)) return std::nullopt;
            // A keep-alive is answered by echoing its payload in an Ignore message. The loop then
            // waits for the next message with a fresh timeout.
            if (m.Header.Type == ZOLP_KeepAlive && answerKeepAlives) {
                SendMessage(ZOLP_Ignore, m.Payload);
                continue;
            }
            return m;
        }
    }
    // The next Result: sequence, code and text (or data).
    struct TResult {
        // Arrived tells a received Result apart from a timeout or a close. In those cases the
        // other fields keep their defaults.
        bool Arrived = false;
        uint32_t Sequence = 0;
        int16_t Code = 0;
        std::string Text;
    };
    TResult ReadResult(int timeoutMs) {
        TResult r;
        for (;;) {
            const std::optional<TRawMessage> m = Read(timeoutMs);
            if (!m) return r;
            // Skips messages other than Result, and Results shorter than the 4-byte sequence plus
            // the 2-byte code. Each skip restarts the wait with the full timeout.
            if (m->Header.Type != ZOLP_Result || m->Payload.size() < 6) continue;
            TZOLPReader reader(m->Payload);
            r.Arrived = true;
            r.Sequence = reader.U32();
            r.Code = reader.I16();
            // Everything after the code is kept as text, whatever its bytes are.
            r.Text.assign(reinterpret_cast<const char*>(reader.Here()), reader.Left());
            return r;
        }
    }
    // True when the server closed the connection within the time.
    bool ClosedByServer(int timeoutMs) {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            // Incoming data is read and thrown away. Only end of stream or a receive error counts
            // as closed, while a poll that times out means the connection is still open. With
            // timeoutMs 0 the poll returns at once.
            if (::poll(&p, 1, timeoutMs) <= 0) return false;
            uint8_t buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
        }
    }

    // Coded bytes for a stream, as a server sends them.
    bool SendStreamData(const std::string& bytes, uint16_t streamID = 0, uint16_t streamType = 1) {
        // Lays out stream id and type as U16s ahead of the coded bytes, for tests where this peer
        // plays the server.
        TZOLPWriter w;
        w.U16(streamID);
        w.U16(streamType);
        w.Bytes(bytes.data(), bytes.size());
        return SendMessage(ZOLP_StreamData, w.Data());
    }
    bool SendResultFor(uint32_t sequence, int16_t code = 0, const std::string& text = {}) {
        TZOLPWriter w;
        w.U32(sequence);
        // The int16 code travels as a U16 with the same bits, after the 4-byte sequence. This is
        // the layout ReadResult parses.
        w.U16(static_cast<uint16_t>(code));
        w.Bytes(text.data(), text.size());
        return SendMessage(ZOLP_Result, w.Data());
    }

private:
    // The bool only separates this private constructor from the public one that takes a port.
    TRawPeer(int fd, bool) : fd_(fd), connected_(fd >= 0) {}
    // Loops until size bytes have arrived. A timeout, end of stream or receive error returns
    // false, and any bytes read by then are lost.
    bool ReadExact(uint8_t* p, size_t size, int timeoutMs) {
        while (size > 0) {
            pollfd pf{fd_, POLLIN, 0};
            if (::poll(&pf, 1, timeoutMs) <= 0) return false;
            const ssize_t n = ::recv(fd_, p, size, 0);
            if (n <= 0) return false;
            p += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    uint32_t sequence_ = 0;
};

// A listening socket on 127.0.0.1 that plays the server by hand.
class TRawListener {
public:
    TRawListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        // sin_port is zero from value-initialization, so bind picks a free port and getsockname
        // reads it back. On any failure port_ stays 0.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            return;
        port_ = ntohs(at.sin_port);
    }
    ~TRawListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    TRawListener(const TRawListener&) = delete;
    TRawListener& operator=(const TRawListener&) = delete;
    uint16_t Port() const { return port_; }
    std::unique_ptr<TRawPeer> Accept(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        // Returns nullptr when nothing connects within the time. Otherwise the accepted fd is
        // handed to Adopt.
        if (::poll(&p, 1, timeoutMs) <= 0) return nullptr;
        return TRawPeer::Adopt(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

inline std::vector<uint8_t> LoginPayload(const std::string& user = "anonymous",
                                         const std::string& password = "",
                                         int32_t version = ZOLPProtocolVersion) {
    // By default logs in as anonymous with an empty password and the current protocol version.
    return EncodeZOLPLogin(TZOLPLogin{user, password, version});
}

} // namespace larkeen::test
