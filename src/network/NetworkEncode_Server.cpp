/*
 * Serves each accepted network-encode connection on its own thread, and keeps the set of
 * connections for the server. Run reads each header and dispatches it. Request, reached through
 * DispatchMessage, checks the login and the payload length, reads the payload and hands stream
 * requests to the TZOLPServer_Stream found by id. A request that fails with a known sequence
 * becomes an EZOLPResultError, which Run answers before reading on; socket errors and other
 * exceptions end the connection. Results leave in request order: owed_ holds the sequences of
 * queued pictures, and every other Result waits until owed_ is empty.
 */
#include "network/NetworkEncode_Server.h"

#include <algorithm>
#include <chrono>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

using TClock = std::chrono::steady_clock;

// Payload of the small requests read whole: the largest is an open-stream
// request with the video record.
constexpr int32_t kMaxOpenStreamLength = 4 + 4096;

} // namespace

// ---- Connection -------------------------------------------------------------------------

TZOLPServer_Client::TZOLPServer_Client(TZOLPServer& server, int fd) : server_(server) {
    Adopt(fd);
    // Reads and writes both get the same per-operation timeout from the server options.
    SendTimeout = server.Options().SocketTimeoutMs;
    ReceiveTimeout = server.Options().SocketTimeoutMs;
    // A negative peer address means it could not be read: the text becomes "?" and Login later
    // refuses every login from this connection.
    peer_ = PeerAddress();
    peerText_ = peer_ >= 0 ? NWAddressToText(static_cast<TNWAddress>(peer_)) : std::string("?");
}

// Destroying the streams stops any video worker. By the time Reap destroys the client, Run has
// already ended.
TZOLPServer_Client::~TZOLPServer_Client() {
    CloseAllStreams();
}

std::string TZOLPServer_Client::UserName() const {
    std::lock_guard<std::mutex> lock(infoLock_);
    return user_;
}

int32_t TZOLPServer_Client::StreamCount() const {
    std::lock_guard<std::mutex> lock(infoLock_);
    return static_cast<int32_t>(streams_.size());
}

void TZOLPServer_Client::AddStreamInfos(std::vector<TZOLPServerStreamInfo>& infos) const {
    // The lock keeps every stream alive while it is read: a stream leaves the
    // list under this lock before it is freed.
    std::lock_guard<std::mutex> lock(infoLock_);
    for (const auto& [id, stream] : streams_) {
        TZOLPServerStreamInfo info;
        info.Peer = peerText_;
        info.User = user_;
        info.DisplayName = stream->DisplayName();
        info.FramesEncoded = stream->FramesEncoded();
        info.FramesPerSecond = stream->FramesPerSecond();
        info.Progress = stream->Progress();
        infos.push_back(std::move(info));
    }
}

void TZOLPServer_Client::Log(const std::string& text) {
    server_.Log(peerText_ + ": " + text);
}

// Called from the server's Stop on another thread. The flag stops Run's loop at its next test, and
// Disconnect drops the connection that Run is waiting on.
void TZOLPServer_Client::Terminate() {
    terminated_ = true;
    Disconnect();
}

// Called on logout, at the end of Run and from the destructor. After the swap, streams_ is empty,
// so a second call closes nothing and does not bump Changed.
void TZOLPServer_Client::CloseAllStreams() {
    std::map<uint16_t, std::unique_ptr<TZOLPServer_Stream>> streams;
    {
        std::lock_guard<std::mutex> lock(infoLock_);
        streams.swap(streams_);
    }
    if (!streams.empty()) server_.Changed();
    streams.clear(); // outside the lock: a video stream waits for its worker
}

void TZOLPServer_Client::ArmLoginDeadline() {
    // Until the login, every byte must have come by the login deadline: a
    // peer cannot hold the connection by dripping a message.
    loginDeadline_ = TClock::now() + std::chrono::milliseconds(server_.Options().LoginTimeoutMs);
    SetReadDeadline(loginDeadline_);
}

void TZOLPServer_Client::Run() {
    const TZOLPServerOptions& o = server_.Options();
    ArmLoginDeadline();
    try {
        while (!terminated_ && Connected()) {
            // Waits at most one keep-alive period for the next message; before login it waits no
            // later than the login deadline.
            int32_t wait = o.KeepAlivePeriodMs;
            if (!loggedIn_) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(loginDeadline_ - TClock::now())
                        .count();
                // For example, with a period of 60000 ms and 12500 ms left before the deadline,
                // the wait is 12500. Once the deadline has passed, left is negative and the wait
                // is 0.
                wait = static_cast<int32_t>(std::clamp<int64_t>(left, 0, wait));
            }
            if (WaitReadable(wait)) {
                // A refused request has its unread payload skipped before the throw. The next read
                // therefore starts at a header, and the loop carries on after answering.
                const TZOLPHeaderBytes header = ReadHeader();
                try {
                    Dispatch(header);
                } catch (const EZOLPResultError& e) {
                    SendResultText(e.Sequence, e.Code, e.what());
                }
                continue;
            }
            // Reached only when no byte came within the wait, so the deadline is checked only
            // after a quiet period.
            if (!loggedIn_ && TClock::now() >= loginDeadline_) {
                Log("no login in time; disconnected");
                break;
            }
            // With MaxUnansweredKeepAlives at 5, the peer is dropped at the first quiet period
            // that finds six keep-alives unanswered.
            if (UnansweredKeepAlives > o.MaxUnansweredKeepAlives) {
                Log("keep-alives unanswered; disconnected");
                break;
            }
            SendMessage(ZOLP_KeepAlive, nullptr, 0);
            ++UnansweredKeepAlives;
        }
    } catch (const ENWSocketError&) {
        // The connection is gone; nothing can be sent any more.
    } catch (const std::exception& e) {
        // No request is known here, so the failure is reported with sequence 0. An error while
        // sending that report is swallowed, because the connection is ending anyway.
        Log(Format("error: %s", e.what()));
        if (Connected()) {
            try {
                SendResultText(0, ZOLPResult_Exception, e.what());
            } catch (const std::exception&) {
            }
        }
    }
    // Disconnect comes before the streams close, so any thread waiting on Connected(), such as a
    // worker answering a picture, stops waiting within one slice.
    Disconnect();
    CloseAllStreams();
    Log("disconnected");
}

// left is the part of the payload not yet read (0 when it was already read whole). Skipping it
// keeps the socket aligned on the next header for the loop in Run.
void TZOLPServer_Client::Refuse(const TZOLPHeader& header, int64_t left, int16_t code) {
    if (left > 0) Skip(left);
    throw EZOLPResultError(header.Sequence, code);
}

namespace {
// How often a thread waiting for its turn to answer looks whether the
// connection is still there.
constexpr auto kOwedWaitSlice = std::chrono::milliseconds(200);
} // namespace

// Called by a video stream under its queue lock just before it queues the picture, so owed_ stays
// in the order the pictures were received.
void TZOLPServer_Client::OweResult(uint32_t sequence) {
    std::lock_guard<std::mutex> lock(owedLock_);
    owed_.push_back(sequence);
}

// Waits in 200 ms slices until this sequence heads owed_, owed_ is empty, or the connection is
// gone. The Result is then sent while owedLock_ is still held, so no other Result can get in
// between. For example, with owed_ holding 7 and 8, the answer to 8 waits until 7 is erased.
void TZOLPServer_Client::SendOwedResult(uint32_t sequence, int16_t code, const std::string& text) {
    std::unique_lock<std::mutex> lock(owedLock_);
    while (!owed_.empty() && owed_.front() != sequence && Connected())
        owedChanged_.wait_for(lock, kOwedWaitSlice);
    try {
        TNetworkEncode_TCPIPClient::SendResult(sequence, code, text.data(), text.size());
    } catch (...) {
        // The sequence is erased even when the send fails. Otherwise every Result queued behind it
        // would wait until the connection dropped.
        std::erase(owed_, sequence);
        owedChanged_.notify_all();
        throw;
    }
    std::erase(owed_, sequence);
    owedChanged_.notify_all();
}

// Used for queued pictures that will never be answered. Waking the waiters lets the next owed
// sequence, or a waiting ordinary Result, go out.
void TZOLPServer_Client::ForgetOwedResult(uint32_t sequence) {
    std::lock_guard<std::mutex> lock(owedLock_);
    std::erase(owed_, sequence);
    owedChanged_.notify_all();
}

// An ordinary Result waits for every owed picture Result. For example, a FinishEncode with
// sequence 12, sent after pictures 9 to 11, goes out only once owed_ is empty. owedLock_ is
// released before sending.
void TZOLPServer_Client::SendResult(uint32_t sequence, int16_t code, const void* data, size_t size) {
    {
        std::unique_lock<std::mutex> lock(owedLock_);
        while (!owed_.empty() && Connected()) owedChanged_.wait_for(lock, kOwedWaitSlice);
    }
    TNetworkEncode_TCPIPClient::SendResult(sequence, code, data, size);
}

// Result and socket errors pass through unchanged. Protocol errors become InvalidMessage, while
// encoder errors, stream errors and allocation failures become Exception with their text; all
// carry this request's sequence so Run can answer and read on. Any other exception reaches Run's
// outer handler and ends the connection.
void TZOLPServer_Client::DispatchMessage(const TZOLPHeader& header) {
    try {
        Request(header);
    } catch (const EZOLPResultError&) {
        throw;
    } catch (const ENWSocketError&) {
        throw;
    } catch (const EZOLPError& e) {
        throw EZOLPResultError(header.Sequence, ZOLPResult_InvalidMessage, e.what());
    } catch (const EMPEGError& e) {
        throw EZOLPResultError(header.Sequence, ZOLPResult_Exception, e.what());
    } catch (const EStreamError& e) {
        throw EZOLPResultError(header.Sequence, ZOLPResult_Exception, e.what());
    } catch (const std::bad_alloc&) {
        throw EZOLPResultError(header.Sequence, ZOLPResult_Exception, "Out of memory");
    }
}

// The reference outlives the lock because streams leave the list only in Request, at the end of
// Run, or in the destructor, none of which runs while this request is handled. For an unknown id,
// left bytes are skipped and UnsupportedStreamID is answered.
TZOLPServer_Stream& TZOLPServer_Client::FindStream(const TZOLPHeader& header, uint16_t id, int64_t left) {
    {
        std::lock_guard<std::mutex> lock(infoLock_);
        const auto it = streams_.find(id);
        if (it != streams_.end()) return *it->second;
    }
    Refuse(header, left, ZOLPResult_UnsupportedStreamID);
}

void TZOLPServer_Client::Request(const TZOLPHeader& h) {
    const uint32_t seq = h.Sequence;
    // Login is the only type handled before the login check.
    if (h.Type == ZOLP_Login) return Login(h);
    // Everything else only after a successful login.
    const bool known = h.Type >= ZOLP_Logout && h.Type <= ZOLP_FinishEncode;
    // Types outside the range between Logout and FinishEncode go to the base handler, even before
    // login.
    if (!known) return TNetworkEncode_TCPIPClient::DispatchMessage(h);
    // Before login, the whole payload is skipped and NotPermitted is answered.
    if (!loggedIn_) Refuse(h, h.Length, ZOLPResult_NotPermitted);

    switch (h.Type) {
    case ZOLP_Logout:
        if (h.Length != 0) Refuse(h, h.Length, ZOLPResult_InvalidMessage);
        // Logging out drops every stream and rearms the login deadline, so the peer must log in
        // again in time or be disconnected.
        CloseAllStreams();
        loggedIn_ = false;
        ArmLoginDeadline();
        Log("logged out");
        SendResult(seq, ZOLPResult_OK);
        return;
    case ZOLP_OpenStream:
        return OpenStream(h);
    case ZOLP_CloseStream: {
        if (h.Length != 0) Refuse(h, h.Length, ZOLPResult_InvalidMessage);
        // The stream is taken out of the list under the lock and destroyed outside it, as in
        // CloseAllStreams.
        std::unique_ptr<TZOLPServer_Stream> stream;
        {
            std::lock_guard<std::mutex> lock(infoLock_);
            const auto it = streams_.find(0);
            if (it != streams_.end()) {
                stream = std::move(it->second);
                streams_.erase(it);
            }
        }
        if (!stream) Refuse(h, 0, ZOLPResult_UnsupportedStreamID);
        Log(Format("closed %s stream %d: %d frames", stream->DisplayName().c_str(), int(stream->StreamID()),
                   int(stream->FramesEncoded())));
        stream.reset();
        server_.Changed();
        SendResult(seq, ZOLPResult_OK);
        return;
    }
    case ZOLP_GetParam: {
        // The payload is exactly the stream id and the parameter number, two U16 values; the
        // stream sends the Result itself.
        if (h.Length != 4) Refuse(h, h.Length, ZOLPResult_InvalidMessage);
        const std::vector<uint8_t> p = ReadPayload(h, 4);
        TZOLPReader r(p);
        const uint16_t id = r.U16();
        const uint16_t number = r.U16();
        FindStream(h, id, 0).GetParam(seq, number);
        return;
    }
    case ZOLP_SetParam: {
        // At least the id and the number are required. The rest is the value, whose size the
        // stream checks.
        if (h.Length < 4) Refuse(h, h.Length, ZOLPResult_InvalidMessage);
        const std::vector<uint8_t> p = ReadPayload(h, kZOLPMaxRequestLength);
        TZOLPReader r(p);
        const uint16_t id = r.U16();
        const uint16_t number = r.U16();
        FindStream(h, id, 0).SetParam(seq, number, r.Here(), r.Left());
        return;
    }
    case ZOLP_BeginAnalysis:
    case ZOLP_EndAnalysis:
    case ZOLP_BeginEncode:
    case ZOLP_FinishEncode: {
        // Each of these four steps takes only a stream id. A stream kind that lacks the step
        // throws UnsupportedMessage from the base class.
        if (h.Length != 2) Refuse(h, h.Length, ZOLPResult_InvalidMessage);
        const std::vector<uint8_t> p = ReadPayload(h, 2);
        TZOLPServer_Stream& stream = FindStream(h, TZOLPReader(p).U16(), 0);
        if (h.Type == ZOLP_BeginAnalysis) stream.BeginAnalysis(seq);
        if (h.Type == ZOLP_EndAnalysis) stream.EndAnalysis(seq);
        if (h.Type == ZOLP_BeginEncode) stream.BeginEncode(seq);
        if (h.Type == ZOLP_FinishEncode) {
            stream.Finish(seq);
            Log(Format("finished %s stream %d: %d frames", stream.DisplayName().c_str(),
                       int(stream.StreamID()), int(stream.FramesEncoded())));
        }
        return;
    }
    case ZOLP_AnalysisPicture:
    case ZOLP_EncodeData: {
        // Only the fixed prefix is read here. The stream reads or skips the rest itself, which is
        // h.Length minus the prefix.
        if (h.Length < static_cast<int32_t>(kZOLPDataPrefixSize))
            Refuse(h, h.Length, ZOLPResult_InvalidMessage);
        uint8_t bytes[kZOLPDataPrefixSize];
        ReadExact(bytes, sizeof bytes);
        const TZOLPDataPrefix prefix = DecodeZOLPDataPrefix(bytes, sizeof bytes);
        TZOLPServer_Stream& stream =
            FindStream(h, prefix.StreamID, h.Length - static_cast<int32_t>(kZOLPDataPrefixSize));
        if (h.Type == ZOLP_AnalysisPicture)
            stream.AnalysisPicture(h, prefix);
        else
            stream.EncodeData(h, prefix);
        return;
    }
    default:
        return TNetworkEncode_TCPIPClient::DispatchMessage(h);
    }
}

void TZOLPServer_Client::Login(const TZOLPHeader& h) {
    // Version is checked before the already-logged-in test, so a second login with a wrong version
    // reports VersionMismatch.
    if (h.Length != static_cast<int32_t>(kZOLPLoginSize)) Refuse(h, h.Length, ZOLPResult_InvalidMessage);
    const std::vector<uint8_t> p = ReadPayload(h, kZOLPLoginSize);
    const TZOLPLogin login = DecodeZOLPLogin(p.data(), p.size());
    if (login.Version != ZOLPProtocolVersion) Refuse(h, 0, ZOLPResult_VersionMismatch);
    if (loggedIn_) Refuse(h, 0, ZOLPResult_AlreadyLoggedIn);
    if (peer_ < 0 || !ZOLPAccessAllowed(server_.Options().AccessList, login.User, login.Password,
                                        static_cast<TNWAddress>(peer_))) {
        Log(Format("login as \"%s\" refused", login.User.c_str()));
        Refuse(h, 0, ZOLPResult_NotPermitted);
    }
    {
        std::lock_guard<std::mutex> lock(infoLock_);
        user_ = login.User;
    }
    loggedIn_ = true;
    // Once logged in there is no login deadline; from then on only the keep-alive count and the
    // socket timeouts end a quiet peer.
    SetReadDeadline(std::chrono::steady_clock::time_point::max());
    Log(Format("logged in as \"%s\"", login.User.c_str()));
    SendResult(h.Sequence, ZOLPResult_OK);
}

void TZOLPServer_Client::OpenStream(const TZOLPHeader& h) {
    // The payload is a stream id and a type, two U16 values, followed by the stream's own record.
    if (h.Length < 4 || h.Length > kMaxOpenStreamLength) Refuse(h, h.Length, ZOLPResult_InvalidMessage);
    const std::vector<uint8_t> p = ReadPayload(h, kMaxOpenStreamLength);
    TZOLPReader r(p);
    const uint16_t id = r.U16();
    const uint16_t type = r.U16();
    {
        std::lock_guard<std::mutex> lock(infoLock_);
        // Duplicate ids and a full set of streams are both refused with UnsupportedStreamID.
        if (streams_.count(id) ||
            static_cast<int32_t>(streams_.size()) >= server_.Options().MaxStreamsPerClient)
            Refuse(h, 0, ZOLPResult_UnsupportedStreamID);
    }
    std::unique_ptr<TZOLPServer_Stream> stream;
    std::string description;
    // The stream is built outside infoLock_. Only this thread adds streams, so the id checked
    // above cannot be taken meanwhile.
    try {
        if (type == ZOLPStream_Video) {
            auto video = std::make_unique<TZOLPServer_MPEGVideoStream>(*this, id, r.Here(), r.Left(),
                                                                       server_.Options().WorkFolder);
            description = video->Description();
            stream = std::move(video);
        } else if (type == ZOLPStream_Audio) {
            stream = std::make_unique<TZOLPServer_MPEGAudioStream>(*this, id, r.Here(), r.Left());
        } else {
            // Unknown types are refused after the whole payload was read, so nothing is left to
            // skip.
            Refuse(h, 0, ZOLPResult_UnsupportedStreamType);
        }
    } catch (const EMPEGError& e) {
        // A record that fails the encoder's checks.
        Log(Format("stream refused: %s", e.what()));
        throw EZOLPResultError(h.Sequence, ZOLPResult_InvalidMessage, e.what());
    }
    // description is non-empty only for video streams, e.g. " (720x576)".
    Log(Format("opened %s stream %d%s", stream->DisplayName().c_str(), int(id), description.c_str()));
    {
        std::lock_guard<std::mutex> lock(infoLock_);
        streams_[id] = std::move(stream);
    }
    server_.Changed();
    SendResult(h.Sequence, ZOLPResult_OK);
}

// ---- Server -------------------------------------------------------------------------------

TZOLPServer::TZOLPServer(TZOLPServerOptions options) : options_(std::move(options)) {
    // Copies the listen settings into the base listener before Start calls Open.
    Port = options_.Port;
    BindAddress = options_.BindAddress;
}

TZOLPServer::~TZOLPServer() {
    Stop();
}

// OnLog may be called from every connection thread and worker, so calls are serialized by
// logLock_. Without a callback, nothing is locked.
void TZOLPServer::Log(const std::string& text) {
    if (!options_.OnLog) return;
    std::lock_guard<std::mutex> lock(logLock_);
    options_.OnLog(text);
}

void TZOLPServer::Start() {
    // If Open throws, the exception reaches the caller and started_ stays false. Errors inside the
    // listen loop are only logged, and the thread then ends.
    Open();
    started_ = true;
    listen_ = std::thread([this] {
        try {
            Listen();
        } catch (const std::exception& e) {
            Log(Format("error: %s", e.what()));
        }
    });
}

// Listening stops and its thread is joined first, so Accepted can no longer add connections. Every
// client is then terminated, and Reap(true) joins all connection threads. A second call returns at
// once.
void TZOLPServer::Stop() {
    if (!started_) return;
    started_ = false;
    StopListening();
    if (listen_.joinable()) listen_.join();
    Close();
    {
        std::lock_guard<std::mutex> lock(connectionsLock_);
        for (auto& c : connections_) c->Client->Terminate();
    }
    Reap(true);
}

// Connections leave the list under the lock, but joining and destroying them happens outside it,
// so counts and StreamInfos are not held up while threads finish.
void TZOLPServer::Reap(bool all) {
    std::list<std::unique_ptr<TConnection>> ended;
    {
        std::lock_guard<std::mutex> lock(connectionsLock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->Done) {
                ended.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : ended) {
        if (c->Thread.joinable()) c->Thread.join();
        // The client is destroyed only after its thread has been joined. This closes its socket
        // and any streams still open.
        c->Client.reset();
    }
    if (!ended.empty()) Changed();
}

void TZOLPServer::Accepted(int fd) {
    // Reaping first keeps ended connections from counting against MaxClients.
    Reap(false);
    auto connection = std::make_unique<TConnection>();
    connection->Client = std::make_unique<TZOLPServer_Client>(*this, fd);
    const std::string peer = connection->Client->PeerText();
    std::lock_guard<std::mutex> lock(connectionsLock_);
    if (static_cast<int32_t>(connections_.size()) >= options_.MaxClients) {
        Log(peer + ": refused, too many connections");
        return; // the connection closes with its object
    }
    Log(peer + ": connected");
    TConnection* c = connection.get();
    // The thread keeps a raw pointer to c. The TConnection lives on the heap and is destroyed only
    // by Reap after this thread is joined; Done is set only after Run returns, so Reap(false)
    // joins finished threads only.
    c->Thread = std::thread([c] {
        c->Client->Run();
        c->Done = true;
    });
    connections_.push_back(std::move(connection));
    Changed();
}

int32_t TZOLPServer::ConnectionCount() {
    Reap(false);
    std::lock_guard<std::mutex> lock(connectionsLock_);
    return static_cast<int32_t>(connections_.size());
}

// connectionsLock_ is held so no client can be reaped while its streams are read. AddStreamInfos
// takes each client's infoLock_ inside it, which means connectionsLock_ is always taken before
// infoLock_.
std::vector<TZOLPServerStreamInfo> TZOLPServer::StreamInfos() {
    std::vector<TZOLPServerStreamInfo> infos;
    std::lock_guard<std::mutex> lock(connectionsLock_);
    for (auto& c : connections_) c->Client->AddStreamInfos(infos);
    return infos;
}

int32_t TZOLPServer::StreamCount() {
    std::lock_guard<std::mutex> lock(connectionsLock_);
    int32_t count = 0;
    for (auto& c : connections_) count += c->Client->StreamCount();
    return count;
}

} // namespace larkeen
