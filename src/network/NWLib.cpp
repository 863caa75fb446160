/*
 * Wraps POSIX IPv4 TCP sockets as blocking byte streams with millisecond time-outs. TNWTCPIP keeps
 * its descriptor and connected flag in atomics, and handleLock_ keeps shutting down apart from
 * closing. Receive and Send wait through PollOne before recv/send, and every failure goes through
 * Fail: shut down, call the ConnectionFailed hook, throw. The client's Open creates, attaches,
 * resolves and connects without blocking. The server binds and listens, then Listen polls the
 * listening socket together with a wake pipe and passes each accepted descriptor to Accepted.
 */
#include "network/NWLib.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Pause after accept fails for lack of descriptors or memory, so that the
// loop does not spin while the condition lasts.
constexpr int kAcceptBackoffMs = 100;

using TClock = std::chrono::steady_clock;

// poll() on one descriptor for the events, restarting after signals; -1 waits
// for ever. Returns the revents, 0 on time-out, -1 on error.
int PollOne(int fd, short events, int32_t timeoutMs) {
    // The deadline is fixed once, so a wait cut short by signals keeps its total budget. For
    // example, 500 ms with an EINTR after 200 ms polls again for about 300 ms.
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
            // Clamped to 0..INT_MAX: a deadline already past polls without waiting and then
            // reports a time-out.
            wait = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left, INT_MAX)));
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, wait);
        if (r > 0) return p.revents;
        if (r == 0) return 0;
        // Only EINTR loops; any other poll error is -1 to the caller.
        if (errno != EINTR) return -1;
    }
}

TNWAddress FromInAddr(in_addr a) {
    return ntohl(a.s_addr);
}

} // namespace

int64_t NWNameToAddress(const std::string& name) {
    in_addr a{};
    if (::inet_pton(AF_INET, name.c_str(), &a) == 1) return FromInAddr(a);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // An empty name fails here without a lookup. Otherwise only the first IPv4 result is used.
    if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return -1;
    const int64_t address = FromInAddr(reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr);
    ::freeaddrinfo(list);
    return address;
}

std::string NWAddressToText(TNWAddress a) {
    return Format("%d.%d.%d.%d", int(a >> 24), int((a >> 16) & 255), int((a >> 8) & 255), int(a & 255));
}

std::string NWLocalHostName() {
    char name[256] = {};
    // The buffer starts zeroed and one byte is held back, so the name stays terminated even when
    // gethostname truncates it.
    if (::gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

// ---- TNWTCPIP ------------------------------------------------------------------------

TNWTCPIP::~TNWTCPIP() {
    ReleaseHandle();
}

void TNWTCPIP::Connect() {
    // The object lock keeps a reconnect from interleaving with a message being written.
    std::lock_guard<TCriticalSection> lock(objectLock_);
    ReleaseHandle();
    try {
        Open();
    } catch (...) {
        // Open may have attached a descriptor before it threw (the client attaches before
        // resolving), so it is released here.
        ReleaseHandle();
        throw;
    }
}

void TNWTCPIP::Attach(int fd) {
    std::lock_guard<std::mutex> lock(handleLock_);
    fd_ = fd;
    // A negative descriptor leaves the object disconnected.
    connected_ = fd >= 0;
    if (fd >= 0) {
        // Requests are small and answered at once: no coalescing delay.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

void TNWTCPIP::ShutdownSocket() {
    std::lock_guard<std::mutex> lock(handleLock_);
    // Holding handleLock_ means shutdown never reaches a descriptor number that ReleaseHandle has
    // already closed and the system may have reused.
    if (fd_ >= 0 && connected_) ::shutdown(fd_, SHUT_RDWR);
    connected_ = false;
}

void TNWTCPIP::Disconnect() {
    ShutdownSocket();
}

void TNWTCPIP::ReleaseHandle() {
    std::lock_guard<std::mutex> lock(handleLock_);
    if (fd_ >= 0) {
        if (connected_) ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
    }
    fd_ = -1;
    connected_ = false;
}

void TNWTCPIP::Fail(const char* message) {
    ShutdownSocket();
    ConnectionFailed();
    throw ENWTCPIPError(message);
}

int32_t TNWTCPIP::Receive(void* buffer, int32_t size) {
    const int fd = fd_;
    if (fd < 0 || !connected_) throw ENWTCPIPError("Error reading from socket");
    for (;;) {
        // With neither a receive time-out nor a deadline, recv blocks without polling.
        int32_t timeout = ReceiveTimeout;
        const auto deadline = readDeadline_.load();
        if (deadline != TClock::time_point::max()) {
            const int64_t left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
            if (left <= 0) Fail("Error reading from socket");
            // The wait is the smaller of the time-out and the time left. For example,
            // ReceiveTimeout 60000 with the deadline 250 ms away polls for 250 ms.
            timeout = static_cast<int32_t>(timeout > 0 ? std::min<int64_t>(timeout, left)
                                                       : std::min<int64_t>(left, INT32_MAX));
        }
        if (timeout > 0) {
            const int ready = PollOne(fd, POLLIN, timeout);
            // A poll time-out (0) counts as a failure like an error, which shuts the socket down.
            if (ready <= 0) Fail("Error reading from socket");
        }
        const ssize_t n = ::recv(fd, buffer, static_cast<size_t>(size), 0);
        // 0 is returned as is: the peer closed.
        if (n >= 0) return static_cast<int32_t>(n);
        if (errno == EINTR) continue;
        Fail("Error reading from socket");
    }
}

int32_t TNWTCPIP::Send(const void* buffer, int32_t size) {
    const int fd = fd_;
    if (fd < 0 || !connected_) throw ENWTCPIPError("Error writing to socket");
    for (;;) {
        const int32_t timeout = SendTimeout;
        if (timeout > 0) {
            const int ready = PollOne(fd, POLLOUT, timeout);
            // POLLERR or POLLNVAL on a ready socket fails before the send is tried.
            if (ready <= 0 || (ready & (POLLERR | POLLNVAL))) Fail("Error writing to socket");
        }
        // A peer that went away must not raise SIGPIPE in this process.
        const ssize_t n = ::send(fd, buffer, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int32_t>(n);
        if (errno == EINTR) continue;
        Fail("Error writing to socket");
    }
}

void TNWTCPIP::ReadExact(void* buffer, size_t size) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const int32_t piece = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
        const int32_t got = Receive(p, piece);
        // A return of 0 means the peer closed before all bytes came, which is raised as a read
        // failure.
        if (got <= 0) Fail("Error reading from socket");
        p += got;
        size -= static_cast<size_t>(got);
    }
}

void TNWTCPIP::WriteExact(const void* buffer, size_t size) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        const int32_t piece = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
        const int32_t sent = Send(p, piece);
        if (sent <= 0) Fail("Error writing to socket");
        p += sent;
        size -= static_cast<size_t>(sent);
    }
}

bool TNWTCPIP::SendNow(const void* buffer, size_t size) {
    const int fd = fd_;
    if (fd < 0 || !connected_) return false;
    // MSG_DONTWAIT means this never waits. A partial send returns false, and nothing of the rest
    // is retried.
    const ssize_t n = ::send(fd, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    return n == static_cast<ssize_t>(size);
}

void TNWTCPIP::Skip(int64_t count) {
    uint8_t piece[kSkipPiece];
    while (count > 0) {
        // A count of zero or less reads nothing.
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(count, kSkipPiece));
        ReadExact(piece, static_cast<size_t>(want));
        count -= want;
    }
}

bool TNWTCPIP::WaitReadable(int32_t timeoutMs) {
    const int fd = fd_;
    if (fd < 0 || !connected_) throw ENWTCPIPError("Error reading from socket");
    const int ready = PollOne(fd, POLLIN, timeoutMs);
    if (ready < 0) Fail("Error reading from socket");
    // POLLHUP and POLLERR also count as ready, so the following read is what tells the cases
    // apart.
    return ready != 0; // data, the peer's close or an error: the read tells which
}

int64_t TNWTCPIP::PeerAddress() const {
    const int fd = fd_;
    if (fd < 0) return -1;
    sockaddr_in a{};
    socklen_t size = sizeof a;
    // A peer that is not IPv4 gives -1, as does a failed getpeername.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0 || a.sin_family != AF_INET) return -1;
    return FromInAddr(a.sin_addr);
}

// ---- TNWTCPIPClient --------------------------------------------------------------------

void TNWTCPIPClient::SetHost(const std::string& host, uint16_t port) {
    std::lock_guard<std::mutex> lock(hostLock_);
    host_ = host;
    port_ = port;
}

std::string TNWTCPIPClient::Host() const {
    std::lock_guard<std::mutex> lock(hostLock_);
    return host_;
}

void TNWTCPIPClient::Open() {
    // The host is copied under its lock, so SetHost from another thread cannot change it
    // mid-connect.
    const std::string host = Host();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw ENWTCPIPError("Unable to create a socket");
    // Attached before the lookup, so the descriptor is owned by the object and released by Connect
    // if anything below throws.
    Attach(fd);
    const int64_t address = NWNameToAddress(host);
    if (address < 0) throw ENWTCPIPClientError(Format("Unable to find host %s", host.c_str()));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(static_cast<uint32_t>(address));

    // Connect without blocking, so that an unreachable host fails after the
    // send time-out rather than after the system's much longer one.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (r != 0 && errno == EINPROGRESS) {
        const int32_t timeout = SendTimeout;
        // With no send time-out the connect is polled without limit.
        const int ready = PollOne(fd, POLLOUT, timeout > 0 ? timeout : -1);
        int error = 0;
        socklen_t size = sizeof error;
        // Writable alone does not mean connected; SO_ERROR must also read 0.
        if (ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) r = 0;
    }
    if (r != 0) throw ENWTCPIPClientError(Format("Unable to connect to host %s", host.c_str()));
    ::fcntl(fd, F_SETFL, flags);
}

// ---- TNWTCPIPServer --------------------------------------------------------------------

TNWTCPIPServer::TNWTCPIPServer() {
    // A non-blocking pipe lets StopListening's write never block.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw ENWSocketError("Unable to create a socket");
}

TNWTCPIPServer::~TNWTCPIPServer() {
    Close();
    // Both ends of the wake pipe are closed and marked -1.
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void TNWTCPIPServer::Open() {
    // Opening again first drops any earlier listening socket.
    Close();
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(Port);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!BindAddress.empty()) {
        const int64_t address = NWNameToAddress(BindAddress);
        if (address < 0) throw ENWTCPIPServerError(Format("Unable to find host %s", BindAddress.c_str()));
        at.sin_addr.s_addr = htonl(static_cast<uint32_t>(address));
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw ENWTCPIPError("Unable to create a socket");
    // A restarted server can take its port back while old connections linger.
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The socket is closed before throwing, so a failed Open leaves fd_ at -1.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        Close();
        throw ENWTCPIPServerError(Format("Unable to use port %d", int(Port)));
    }
    // Listening at once: a client may connect as soon as Open has returned,
    // before the accept loop runs.
    if (::listen(fd_, Backlog) != 0) {
        Close();
        throw ENWTCPIPServerError("Unable to obtain a connection from the client");
    }
}

uint16_t TNWTCPIPServer::LocalPort() const {
    sockaddr_in at{};
    socklen_t size = sizeof at;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0) return 0;
    return ntohs(at.sin_port);
}

void TNWTCPIPServer::Listen() {
    if (fd_ < 0) throw ENWTCPIPServerError("Unable to obtain a connection from the client");
    // stop_ is checked at each turn as well as by the pipe, so a stop set between polls is not
    // missed.
    while (!stop_) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event on the wake pipe ends the loop, even with a connection pending.
        if (stop_ || p[1].revents) break;
        if (!(p[0].revents & POLLIN)) {
            // An error on the listening socket ends the loop; other events without POLLIN just
            // poll again.
            if (p[0].revents & (POLLERR | POLLNVAL)) break;
            continue;
        }
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            // The accepted descriptor belongs to Accepted from here on.
            Accepted(fd);
            continue;
        }
        // Running out of descriptors or memory pauses 100 ms, since the pending connection would
        // otherwise wake poll again at once.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptBackoffMs));
        // Other failures (a connection aborted before accept) concern only that peer.
    }
}

void TNWTCPIPServer::StopListening() {
    // stop_ is set before the pipe write, so the woken loop sees it.
    stop_ = true;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
}

void TNWTCPIPServer::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TNWTCPIPServer::Accepted(int fd) {
    ::close(fd);
}

} // namespace larkeen
