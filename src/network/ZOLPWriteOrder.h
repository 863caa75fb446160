// Client mode keeps several pictures in flight to a server, yet the file it
// writes must not depend on the network's timing. The multiplexer behind the
// remote encoders decides its packs from the order in which their coded bytes
// arrive, so every request that may bring bytes back gets an entry here in the
// order the encode made its calls; the connection's reader fills the entry,
// and the encode's own thread writes the entries, in that order, once they
// are answered. The multiplexer then sees exactly what a local encode shows it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "MPEGEncoder/stream/LargeStream.h"
#include "network/NetworkEncode_Base.h"

namespace larkeen {

class TZOLPClient;

// One request in flight: its Result handler and the bytes that came for it.
struct TZOLPPendingRequest {
    TZOLPClient* Client = nullptr;
    TLargeStream* Target = nullptr; // null: nothing may come back
    TNetworkEncode_ResultHanlder Handler;
    std::vector<uint8_t> Bytes; // under the order's lock
    bool Written = false;       // encode thread only
};

class TZOLPWriteOrder {
public:
    // The order shared by the remote encoders of the encode being set up: the
    // video and the audio encoder of one run find the same one while either
    // of them holds it.
    static std::shared_ptr<TZOLPWriteOrder> ForCurrentEncode();

    // Appends a request (encode thread), before its first byte is sent.
    std::shared_ptr<TZOLPPendingRequest> Add(TZOLPClient& client, TLargeStream* target);
    // Bytes that came for a request (reader thread).
    void Append(TZOLPPendingRequest& request, const uint8_t* data, size_t size);
    // Bytes that came after every request was answered (an encoder whose
    // own threads write late): they join the latest request, or follow it at
    // once when that has been written (reader thread).
    void AppendLate(TZOLPPendingRequest& latest, const uint8_t* data, size_t size);
    // Writes the bytes of the answered requests at the head, oldest first
    // (encode thread). A head request that failed is removed and raises
    // EZOLPClientError with its text.
    void WriteAnswered();
    // The oldest request without its Result, or null.
    std::shared_ptr<TZOLPPendingRequest> OldestUnanswered();
    // Drops a connection's requests (it is going away and has failed them).
    void Forget(const TZOLPClient& client);

private:
    std::mutex lock_;
    std::deque<std::shared_ptr<TZOLPPendingRequest>> requests_;
    // Held while the head's bytes go out, so that two threads never write
    // entries out of order.
    std::mutex writing_;
};

} // namespace larkeen
