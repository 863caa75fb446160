// TCP sockets as byte streams: one connected socket (TNWTCPIP), the client
// that connects it (TNWTCPIPClient) and the server that listens and hands each
// accepted socket on (TNWTCPIPServer), plus name and address helpers. IPv4.
//
// Closing on Linux: close() does not wake a thread blocked in poll/recv/accept
// on the same descriptor, and a closed descriptor number may be reused at
// once. So Disconnect only shuts the socket down (both ways), which makes any
// blocked receive return; the descriptor itself is released by the owner once
// no other thread uses it (destructor or the next Connect).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Sync.h"

namespace larkeen {

class ENWSocketError : public Exception {
public:
    using Exception::Exception;
};
class ENWTCPIPError : public ENWSocketError {
public:
    using ENWSocketError::ENWSocketError;
};
class ENWTCPIPClientError : public ENWTCPIPError {
public:
    using ENWTCPIPError::ENWTCPIPError;
};
class ENWTCPIPServerError : public ENWTCPIPError {
public:
    using ENWTCPIPError::ENWTCPIPError;
};

// An IPv4 address as a number: the first dotted part in the top byte.
using TNWAddress = uint32_t;

// Dotted text first, then a host lookup; -1 when neither works.
int64_t NWNameToAddress(const std::string& name);
// "%d.%d.%d.%d".
std::string NWAddressToText(TNWAddress address);
std::string NWLocalHostName();

class TNWTCPIP {
public:
    TNWTCPIP() = default;
    TNWTCPIP(const TNWTCPIP&) = delete;
    TNWTCPIP& operator=(const TNWTCPIP&) = delete;
    // Releases the descriptor; threads using the socket must have ended.
    virtual ~TNWTCPIP();

    // Under the object lock: releases any socket, then opens a new one. On
    // failure the socket is released again and the error passes on.
    void Connect();
    // Shuts the socket down both ways (a receive blocked in another thread
    // returns); later sends and receives fail. The descriptor stays until the
    // owner releases it.
    virtual void Disconnect();
    bool Connected() const { return connected_.load(); }

    // Takes over a connected descriptor (accepted by a server).
    void Adopt(int fd) { Attach(fd); }

    // Milliseconds; 0 waits for ever.
    std::atomic<int32_t> SendTimeout{0};
    std::atomic<int32_t> ReceiveTimeout{0};

    // Reads fail once this moment has passed, however steadily bytes come
    // (a peer that drips a message byte by byte); max() for none.
    void SetReadDeadline(std::chrono::steady_clock::time_point deadline) { readDeadline_ = deadline; }

    // Count transferred (0: the peer closed). A time-out or an error shuts the
    // socket down and raises ENWTCPIPError "Error reading from socket" /
    // "Error writing to socket".
    int32_t Receive(void* buffer, int32_t size);
    int32_t Send(const void* buffer, int32_t size);
    // Exactly size bytes; a peer that closes first raises the same errors.
    void ReadExact(void* buffer, size_t size);
    void WriteExact(const void* buffer, size_t size);
    // Sends what the socket takes at once, without waiting or failing; true
    // when all of it went out.
    bool SendNow(const void* buffer, size_t size);
    // Reads and drops count bytes in pieces of kSkipPiece.
    void Skip(int64_t count);
    static constexpr int32_t kSkipPiece = 4096;

    // Waits up to timeoutMs (negative: for ever) for something to read, or
    // for the peer's close. False: nothing arrived in that time.
    bool WaitReadable(int32_t timeoutMs);

    // The peer's IPv4 address, or -1.
    int64_t PeerAddress() const;

    // Whole messages are written under this lock.
    TCriticalSection& ObjectLock() { return objectLock_; }

protected:
    // Called once the socket has failed (after it was shut down), on the
    // thread that saw the failure.
    virtual void ConnectionFailed() {}
    // Shuts the socket down both ways without anything else.
    void ShutdownSocket();
    // Creates the socket (the client also connects, the server also binds).
    virtual void Open() = 0;
    // Takes over a connected descriptor (accepted or created by Open).
    void Attach(int fd);
    int Handle() const { return fd_.load(); }
    // Closes the descriptor. Only while no other thread uses the socket.
    void ReleaseHandle();

private:
    [[noreturn]] void Fail(const char* message);

    std::atomic<std::chrono::steady_clock::time_point> readDeadline_{
        std::chrono::steady_clock::time_point::max()};
    std::atomic<int> fd_{-1};
    std::atomic<bool> connected_{false};
    std::mutex handleLock_; // guards shutting down against releasing
    TCriticalSection objectLock_;
};

// A socket that is connected by this program.
class TNWTCPIPClient : public TNWTCPIP {
public:
    void SetHost(const std::string& host, uint16_t port);
    std::string Host() const;
    uint16_t Port() const { return port_; }

protected:
    // "Unable to create a socket", "Unable to find host %s", "Unable to
    // connect to host %s". The connect waits at most SendTimeout (when set).
    void Open() override;

private:
    mutable std::mutex hostLock_;
    std::string host_;
    uint16_t port_ = 0;
};

// Binds, listens and hands every accepted socket to Accepted.
class TNWTCPIPServer {
public:
    TNWTCPIPServer();
    TNWTCPIPServer(const TNWTCPIPServer&) = delete;
    TNWTCPIPServer& operator=(const TNWTCPIPServer&) = delete;
    virtual ~TNWTCPIPServer();

    uint16_t Port = 1024;    // 0: any free port (LocalPort tells which)
    std::string BindAddress; // empty: every interface
    int32_t Backlog = 64;

    // Creates, binds and starts the listening socket: "Unable to use port
    // %d" ("Unable to obtain a connection from the client" when listening
    // fails).
    void Open();
    uint16_t LocalPort() const;
    // Accepts until StopListening.
    void Listen();
    // From any thread: Listen returns soon after.
    void StopListening();
    // Releases the listening socket (after Listen has returned).
    void Close();

protected:
    // The accepted descriptor now belongs to the callee; the default closes it.
    virtual void Accepted(int fd);

private:
    int fd_ = -1;
    int wake_[2] = {-1, -1}; // a pipe that wakes the accept loop
    std::atomic<bool> stop_{false};
};

} // namespace larkeen
