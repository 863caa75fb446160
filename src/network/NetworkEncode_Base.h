// The message machinery both ends of a ZOLP connection share: writing whole
// messages, numbering them, matching Result messages to the requests that
// wait for them, keep-alives, and reading one message off the socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "network/NWLib.h"
#include "network/ZOLPWire.h"
#include "platform/Sync.h"

namespace larkeen {

class TNetworkEncode_TCPIPClient;

// One request waiting for its Result. Registered with the connection while
// the request is in flight; the connection's reader fills it and signals it.
class TNetworkEncode_ResultHanlder {
public:
    int16_t Code = 0;
    std::vector<uint8_t> Data; // code >= 0
    std::string ErrorText;     // code < 0

    // True once the Result (or the connection's loss) has come: the reader's
    // last touch of the handler, just after it signalled it.
    bool Answered() const { return answered_.load(std::memory_order_acquire); }

private:
    friend class TNetworkEncode_TCPIPClient;
    uint32_t awaited_ = 0;
    bool registered_ = false;
    std::atomic<bool> answered_{false};
    TEvent event_{false, false}; // auto-reset
};

class TNetworkEncode_TCPIPClient : public TNWTCPIPClient {
public:
    // Both time-outs of a connection.
    static constexpr int32_t kTimeoutMs = 60000;

    TNetworkEncode_TCPIPClient();
    ~TNetworkEncode_TCPIPClient() override;

    // Whole messages; a handler is registered to await the Result of this
    // message before its first byte leaves.
    void SendMessage(uint16_t type, const void* payload, size_t size,
                     TNetworkEncode_ResultHanlder* handler = nullptr);
    void SendMessage(uint16_t type, const std::vector<uint8_t>& payload,
                     TNetworkEncode_ResultHanlder* handler = nullptr) {
        SendMessage(type, payload.data(), payload.size(), handler);
    }
    // prefix then payload, as one message.
    void SendMessage2(uint16_t type, const void* prefix, size_t prefixSize, const void* payload, size_t size,
                      TNetworkEncode_ResultHanlder* handler = nullptr);
    virtual void SendResult(uint32_t sequence, int16_t code, const void* data = nullptr, size_t size = 0);
    void SendResultText(uint32_t sequence, int16_t code, const std::string& text) {
        SendResult(sequence, code, text.data(), text.size());
    }

    // Reads one header once WaitReadable said something is there.
    TZOLPHeaderBytes ReadHeader();
    // Handles the message whose header was just read: checks the header,
    // reads (or skips) the payload and acts on it. A bad check or length ends
    // the connection with EZOLPError; a request the subclass cannot serve
    // raises EZOLPResultError, which the reader answers.
    void Dispatch(const TZOLPHeaderBytes& bytes);

    // True when the handler's Result (or the connection's loss) arrived in
    // time. The handler stays registered until its result comes or the
    // requester unregisters it.
    bool Wait(TNetworkEncode_ResultHanlder& handler, int32_t milliseconds);
    void Unregister(TNetworkEncode_ResultHanlder& handler);

    // Sends the closing message (when it can go out at once), shuts the
    // socket down and completes every waiting request with "Connection lost".
    void Disconnect() override;

    // Keep-alives sent since the last message arrived.
    std::atomic<int32_t> UnansweredKeepAlives{0};

protected:
    // Messages other than 0, 2, 0x0100 and 0x8001. The base skips the payload
    // and refuses the request ("Unsupported message").
    virtual void DispatchMessage(const TZOLPHeader& header);
    // Reads a payload of at most maxLength bytes; a longer one is skipped and
    // answered with "Invalid message".
    std::vector<uint8_t> ReadPayload(const TZOLPHeader& header, int32_t maxLength);
    void ConnectionFailed() override;

private:
    void WriteHeader(uint16_t type, size_t length, TNetworkEncode_ResultHanlder* handler);
    void DispatchResult(const TZOLPHeader& header);
    void FailAllHandlers();

    uint32_t sent_ = 0; // under the object lock
    std::mutex handlerLock_;
    std::vector<TNetworkEncode_ResultHanlder*> handlers_; // oldest first
};

} // namespace larkeen
