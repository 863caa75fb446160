/*
 * Writes ZOLP messages under the object lock and numbers each one from sent_. A handler is
 * registered for its Result before its bytes leave. Dispatch checks each incoming header, then
 * routes the message by type: close, ignore, keep-alive echo, Result matching, or the subclass's
 * DispatchMessage. Results are matched by sequence against handlers_, oldest first. Disconnect,
 * socket failure and destruction complete every waiting handler with "Connection lost".
 */
#include "network/NetworkEncode_Base.h"

#include <algorithm>
#include <cstring>

#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Messages up to this size go out as one write together with their header.
constexpr size_t kCoalesceLimit = 64 * 1024;

} // namespace

TNetworkEncode_TCPIPClient::TNetworkEncode_TCPIPClient() {
    // Both time-outs are 60 s.
    SendTimeout = kTimeoutMs;
    ReceiveTimeout = kTimeoutMs;
}

TNetworkEncode_TCPIPClient::~TNetworkEncode_TCPIPClient() {
    // Requesters still blocked in Wait are woken with "Connection lost".
    FailAllHandlers();
}

void TNetworkEncode_TCPIPClient::WriteHeader(uint16_t type, size_t length,
                                             TNetworkEncode_ResultHanlder* handler) {
    // The caller must hold the object lock, since sent_ is only changed under it. The handler is
    // registered before the header is written, so even a Result that comes back at once finds it.
    const uint32_t sequence = ++sent_;
    if (handler) {
        std::lock_guard<std::mutex> lock(handlerLock_);
        handler->awaited_ = sequence;
        handler->registered_ = true;
        handler->answered_ = false;
        handler->Code = 0;
        handler->Data.clear();
        handler->ErrorText.clear();
        handlers_.push_back(handler);
    }
    const TZOLPHeaderBytes header = EncodeZOLPHeader(type, static_cast<int32_t>(length), sequence);
    WriteExact(header.data(), header.size());
}

void TNetworkEncode_TCPIPClient::SendMessage(uint16_t type, const void* payload, size_t size,
                                             TNetworkEncode_ResultHanlder* handler) {
    SendMessage2(type, nullptr, 0, payload, size, handler);
}

void TNetworkEncode_TCPIPClient::SendMessage2(uint16_t type, const void* prefix, size_t prefixSize,
                                              const void* payload, size_t size,
                                              TNetworkEncode_ResultHanlder* handler) {
    const size_t length = prefixSize + size;
    // Checked before the lock is taken; too long a message writes nothing and registers no
    // handler.
    if (length > static_cast<size_t>(kZOLPMaxPayloadLength)) throw EZOLPError("Invalid message");
    std::lock_guard<TCriticalSection> lock(ObjectLock());
    if (length <= kCoalesceLimit) {
        // Header and payload in one write: one segment for a small request.
        const uint32_t sequence = sent_ + 1;
        const TZOLPHeaderBytes header = EncodeZOLPHeader(type, static_cast<int32_t>(length), sequence);
        std::vector<uint8_t> message(header.begin(), header.end());
        if (prefixSize)
            message.insert(message.end(), static_cast<const uint8_t*>(prefix),
                           static_cast<const uint8_t*>(prefix) + prefixSize);
        if (size)
            message.insert(message.end(), static_cast<const uint8_t*>(payload),
                           static_cast<const uint8_t*>(payload) + size);
        sent_ = sequence;
        if (handler) {
            std::lock_guard<std::mutex> hl(handlerLock_);
            handler->awaited_ = sequence;
            handler->registered_ = true;
            handler->answered_ = false;
            handler->Code = 0;
            handler->Data.clear();
            handler->ErrorText.clear();
            handlers_.push_back(handler);
        }
        WriteExact(message.data(), message.size());
        return;
    }
    // A larger message is written as header, prefix and payload in turn; the object lock still
    // keeps other messages from interleaving.
    WriteHeader(type, length, handler);
    if (prefixSize) WriteExact(prefix, prefixSize);
    if (size) WriteExact(payload, size);
}

void TNetworkEncode_TCPIPClient::SendResult(uint32_t sequence, int16_t code, const void* data, size_t size) {
    TZOLPWriter prefix;
    prefix.U32(sequence);
    // The code goes out as its 16-bit pattern: -3 becomes 0xFFFD, which the reader's I16 turns
    // back into -3.
    prefix.U16(static_cast<uint16_t>(code));
    SendMessage2(ZOLP_Result, prefix.Data().data(), prefix.Data().size(), data, size);
}

TZOLPHeaderBytes TNetworkEncode_TCPIPClient::ReadHeader() {
    TZOLPHeaderBytes bytes{};
    ReadExact(bytes.data(), bytes.size());
    return bytes;
}

void TNetworkEncode_TCPIPClient::Dispatch(const TZOLPHeaderBytes& bytes) {
    if (!ZOLPHeaderCheckValid(bytes)) {
        // The connection is ended first because nothing after a bad header can be framed.
        Disconnect();
        throw EZOLPError("CRC error");
    }
    const TZOLPHeader header = DecodeZOLPHeader(bytes);
    // A negative or oversized length is never read: the stream cannot be
    // trusted to hold whole messages any more.
    if (!ZOLPLengthAcceptable(header.Length)) {
        Disconnect();
        throw EZOLPError("Invalid message length");
    }
    // Any well-formed message counts as a sign of life.
    UnansweredKeepAlives = 0;
    switch (header.Type) {
    case ZOLP_Close:
        Disconnect();
        return;
    case ZOLP_Ignore:
        Skip(header.Length);
        return;
    case ZOLP_KeepAlive: {
        std::lock_guard<TCriticalSection> lock(ObjectLock());
        // A keep-alive is answered by echoing its payload back as an Ignore message of the same
        // length. The lock is held throughout so the echo stays contiguous. For example, 10000
        // bytes go in pieces of 4096, 4096 and 1808.
        WriteHeader(ZOLP_Ignore, static_cast<size_t>(header.Length), nullptr);
        uint8_t piece[kSkipPiece];
        for (int32_t left = header.Length; left > 0;) {
            const int32_t n = std::min<int32_t>(left, kSkipPiece);
            ReadExact(piece, static_cast<size_t>(n));
            WriteExact(piece, static_cast<size_t>(n));
            left -= n;
        }
        return;
    }
    case ZOLP_Result:
        DispatchResult(header);
        return;
    default:
        DispatchMessage(header);
    }
}

void TNetworkEncode_TCPIPClient::DispatchResult(const TZOLPHeader& header) {
    // Six bytes: a 4-byte sequence and a 2-byte code.
    constexpr int32_t kPrefix = 6;
    if (header.Length < kPrefix || header.Length - kPrefix > kZOLPMaxRequestLength) {
        // The payload is skipped before throwing, so the stream stays at a message boundary.
        Skip(header.Length);
        throw EZOLPError("Incorrect Result message");
    }
    uint8_t prefix[kPrefix];
    ReadExact(prefix, sizeof prefix);
    TZOLPReader r(prefix, sizeof prefix);
    const uint32_t sequence = r.U32();
    const int16_t code = r.I16();
    std::vector<uint8_t> data(static_cast<size_t>(header.Length - kPrefix));
    if (!data.empty()) ReadExact(data.data(), data.size());

    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(handlerLock_);
        // Walking from newest to oldest lets erase at i leave the indices still to visit
        // unchanged. For example, with handlers awaiting 5, 6 and 7, a Result for 6 fills 6, marks
        // 5 as ResultMissing and keeps 7.
        for (size_t i = handlers_.size(); i-- > 0;) {
            TNetworkEncode_ResultHanlder* h = handlers_[i];
            if (h->awaited_ == sequence) {
                h->Code = code;
                if (code < 0)
                    h->ErrorText.assign(data.begin(), data.end());
                else
                    h->Data = data;
                taken = true;
            } else if (h->awaited_ < sequence) {
                // Results come in request order: an older request's result
                // can no longer come.
                h->Code = ZOLPResult_ResultMissing;
                h->ErrorText = ZOLPResultText(ZOLPResult_ResultMissing);
            } else {
                continue;
            }
            h->registered_ = false;
            handlers_.erase(handlers_.begin() + static_cast<std::ptrdiff_t>(i));
            h->event_.SetEvent();
            // The last touch: a requester that sees it may free the handler.
            h->answered_.store(true, std::memory_order_release);
        }
    }
    // An error Result that no handler awaited ends the connection and raises the remote text.
    if (!taken && code < 0) {
        Disconnect();
        throw EZOLPError(Format("An error occurred on the remote computer.\r\n%s",
                                std::string(data.begin(), data.end()).c_str()));
    }
}

void TNetworkEncode_TCPIPClient::DispatchMessage(const TZOLPHeader& header) {
    // The payload is skipped first, so the connection can keep reading after the refusal is
    // answered.
    Skip(header.Length);
    throw EZOLPResultError(header.Sequence, ZOLPResult_UnsupportedMessage);
}

std::vector<uint8_t> TNetworkEncode_TCPIPClient::ReadPayload(const TZOLPHeader& header, int32_t maxLength) {
    // Too long a payload is skipped, keeping the stream aligned, and refused under the request's
    // sequence.
    if (header.Length > maxLength) {
        Skip(header.Length);
        throw EZOLPResultError(header.Sequence, ZOLPResult_InvalidMessage);
    }
    std::vector<uint8_t> payload(static_cast<size_t>(header.Length));
    if (!payload.empty()) ReadExact(payload.data(), payload.size());
    return payload;
}

bool TNetworkEncode_TCPIPClient::Wait(TNetworkEncode_ResultHanlder& handler, int32_t milliseconds) {
    // False on time-out. Because the event resets itself, one signal satisfies one wait.
    return handler.event_.WaitFor(milliseconds);
}

void TNetworkEncode_TCPIPClient::Unregister(TNetworkEncode_ResultHanlder& handler) {
    std::lock_guard<std::mutex> lock(handlerLock_);
    // registered_ is read under handlerLock_, so a Result arriving at the same moment and this
    // call never both remove the handler.
    if (!handler.registered_) return;
    std::erase(handlers_, &handler);
    handler.registered_ = false;
}

void TNetworkEncode_TCPIPClient::FailAllHandlers() {
    std::lock_guard<std::mutex> lock(handlerLock_);
    for (TNetworkEncode_ResultHanlder* h : handlers_) {
        h->Code = ZOLPResult_ConnectionLost;
        h->ErrorText = ZOLPResultText(ZOLPResult_ConnectionLost);
        h->registered_ = false;
        h->event_.SetEvent();
        // As in DispatchResult, answered_ is set after the signal and is the last touch of the
        // handler.
        h->answered_.store(true, std::memory_order_release);
    }
    handlers_.clear();
}

void TNetworkEncode_TCPIPClient::ConnectionFailed() {
    FailAllHandlers();
}

void TNetworkEncode_TCPIPClient::Disconnect() {
    if (Connected()) {
        // The closing message goes out only when no other message is half
        // written and the socket takes it at once: a peer that does not read
        // must not hold up the disconnect.
        std::unique_lock<TCriticalSection> lock(ObjectLock(), std::try_to_lock);
        if (lock.owns_lock()) {
            // The Close message uses up a sequence number like any other.
            const TZOLPHeaderBytes header = EncodeZOLPHeader(ZOLP_Close, 0, ++sent_);
            SendNow(header.data(), header.size());
        }
    }
    // Shutdown and failing the handlers happen whether or not the Close message went out.
    ShutdownSocket();
    FailAllHandlers();
}

} // namespace larkeen
