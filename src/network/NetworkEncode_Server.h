// The encode server: listens for network-encode clients, checks each login
// against the access list and runs a real encoder for every stream a client
// opens. One thread listens, one thread serves each connection, one worker
// encodes each video stream.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/NetworkEncode_Base.h"
#include "network/NetworkEncode_ServerStream.h"
#include "network/ZOLPAccessList.h"

namespace larkeen {

class TZOLPServer;

// One open stream as the server window shows it.
struct TZOLPServerStreamInfo {
    std::string Peer; // dotted address and port
    std::string User;
    std::string DisplayName; // "MPEG Video", "MPEG Audio"
    int32_t FramesEncoded = 0;
    double FramesPerSecond = 0;
    double Progress = -1; // percent, -1 while unknown
};

struct TZOLPServerOptions {
    uint16_t Port = kDefaultZOLPPort; // 0: any free port
    std::string BindAddress;          // empty: every interface
    std::vector<std::string> AccessList{kZOLPDefaultAccessEntry};
    // Connections beyond this are closed as soon as they are accepted.
    int32_t MaxClients = 64;
    // Streams one connection may hold open at once.
    int32_t MaxStreamsPerClient = 8;
    // Each read and write of a connection must make progress within this.
    int32_t SocketTimeoutMs = TNetworkEncode_TCPIPClient::kTimeoutMs;
    // A keep-alive goes out after this long without a message; a client
    // that leaves more than MaxUnansweredKeepAlives unanswered is dropped.
    int32_t KeepAlivePeriodMs = 60000;
    int32_t MaxUnansweredKeepAlives = 5;
    // A connection that has not logged in after this long is closed.
    int32_t LoginTimeoutMs = 60000;
    // Temporary files of the encoders (2-pass records); empty: the system's.
    std::string WorkFolder;
    // One line for each connection, login, stream and error (any thread).
    std::function<void(const std::string&)> OnLog;
};

// One client connection, served by its own thread.
class TZOLPServer_Client : public TNetworkEncode_TCPIPClient {
public:
    TZOLPServer_Client(TZOLPServer& server, int fd);
    ~TZOLPServer_Client() override;

    // The connection thread's loop; returns when the connection ends.
    void Run();
    // From another thread: ends Run soon.
    void Terminate();

    std::string PeerText() const { return peerText_; }
    std::string UserName() const;
    bool LoggedIn() const { return loggedIn_; }
    int32_t StreamCount() const;
    // Appends a record of each open stream.
    void AddStreamInfos(std::vector<TZOLPServerStreamInfo>& infos) const;
    TZOLPServer& Server() { return server_; }

    // Results go out in request order. A picture's Result comes from its
    // stream's worker once the picture is through (after the coded bytes it
    // made), while the connection reads on; every other Result waits until
    // the pictures before it are answered.
    // Before the picture is queued: its Result is owed.
    void OweResult(uint32_t sequence);
    // From the worker, once it is this Result's turn.
    void SendOwedResult(uint32_t sequence, int16_t code, const std::string& text = {});
    // A queued picture that will never be answered (the stream is ending).
    void ForgetOwedResult(uint32_t sequence);
    void SendResult(uint32_t sequence, int16_t code, const void* data = nullptr, size_t size = 0) override;

protected:
    void DispatchMessage(const TZOLPHeader& header) override;

private:
    void Request(const TZOLPHeader& header);
    void Login(const TZOLPHeader& header);
    void OpenStream(const TZOLPHeader& header);
    TZOLPServer_Stream& FindStream(const TZOLPHeader& header, uint16_t id, int64_t left);
    void CloseAllStreams();
    [[noreturn]] void Refuse(const TZOLPHeader& header, int64_t left, int16_t code);
    void Log(const std::string& text);
    void ArmLoginDeadline();

    TZOLPServer& server_;
    std::chrono::steady_clock::time_point loginDeadline_;
    int64_t peer_ = -1;
    std::string peerText_;
    std::atomic<bool> loggedIn_{false};
    std::atomic<bool> terminated_{false};
    mutable std::mutex infoLock_; // user name and the stream list
    std::string user_;
    std::map<uint16_t, std::unique_ptr<TZOLPServer_Stream>> streams_;
    std::mutex owedLock_;
    std::condition_variable owedChanged_;
    std::deque<uint32_t> owed_; // oldest first
};

class TZOLPServer : public TNWTCPIPServer {
public:
    explicit TZOLPServer(TZOLPServerOptions options = {});
    ~TZOLPServer() override;

    // Binds ("Unable to use port %d") and starts the listen thread.
    void Start();
    // Stops listening, closes every connection and waits for their threads.
    void Stop();

    const TZOLPServerOptions& Options() const { return options_; }
    // The port listened on (the chosen one when the options said 0).
    uint16_t ListenPort() const { return LocalPort(); }
    int32_t ConnectionCount();
    int32_t StreamCount();
    // Every open stream of every connection, in connection order.
    std::vector<TZOLPServerStreamInfo> StreamInfos();
    // Moves whenever a connection or a stream comes or goes.
    int64_t ChangeCount() const { return changes_; }
    void Changed() { ++changes_; }
    void Log(const std::string& text);

protected:
    void Accepted(int fd) override;

private:
    struct TConnection {
        std::unique_ptr<TZOLPServer_Client> Client;
        std::thread Thread;
        std::atomic<bool> Done{false};
    };
    // Joins the threads of ended connections (all of them when stopping).
    void Reap(bool all);

    TZOLPServerOptions options_;
    std::thread listen_;
    std::mutex connectionsLock_;
    std::list<std::unique_ptr<TConnection>> connections_;
    std::atomic<int64_t> changes_{0};
    std::mutex logLock_;
    bool started_ = false;
};

} // namespace larkeen
