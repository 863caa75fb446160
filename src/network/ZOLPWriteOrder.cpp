/*
 * Keeps remote requests in the order the encode issued them, so the bytes that come back reach
 * each target stream in that order, however the answers arrive. Add queues an entry, Append and
 * AppendLate fill entries from the reader side, and WriteAnswered drains answered entries from the
 * head on the encode thread. lock_ guards the queue and each entry's Bytes, while writing_ keeps
 * two writers from interleaving their output.
 */
#include "network/ZOLPWriteOrder.h"

#include <algorithm>

#include "network/NetworkEncode_Client.h"

namespace larkeen {

// The static weak_ptr does not keep the order alive: once every holder lets go, the next call
// creates a new, empty order.
std::shared_ptr<TZOLPWriteOrder> TZOLPWriteOrder::ForCurrentEncode() {
    static std::mutex lock;
    static std::weak_ptr<TZOLPWriteOrder> current;
    // The mutex makes the check-and-create step atomic, so two encoders starting together get one
    // shared order.
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<TZOLPWriteOrder> order = current.lock();
    if (!order) {
        order = std::make_shared<TZOLPWriteOrder>();
        current = order;
    }
    return order;
}

std::shared_ptr<TZOLPPendingRequest> TZOLPWriteOrder::Add(TZOLPClient& client, TLargeStream* target) {
    auto request = std::make_shared<TZOLPPendingRequest>();
    request->Client = &client;
    request->Target = target;
    std::lock_guard<std::mutex> lock(lock_);
    requests_.push_back(request);
    return request;
}

void TZOLPWriteOrder::Append(TZOLPPendingRequest& request, const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(lock_);
    request.Bytes.insert(request.Bytes.end(), data, data + size);
}

void TZOLPWriteOrder::AppendLate(TZOLPPendingRequest& latest, const uint8_t* data, size_t size) {
    // No entry is being written while this is held, so Written is settled.
    std::lock_guard<std::mutex> writing(writing_);
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Holding writing_ means WriteAnswered cannot sit between setting Written and writing the
        // entry's bytes. Late bytes therefore either join the queued buffer or go out directly
        // after it.
        if (!latest.Written) {
            latest.Bytes.insert(latest.Bytes.end(), data, data + size);
            return;
        }
    }
    if (latest.Target && size > 0) latest.Target->WriteBuffer(data, static_cast<int32_t>(size));
}

void TZOLPWriteOrder::WriteAnswered() {
    std::lock_guard<std::mutex> writing(writing_);
    for (;;) {
        std::shared_ptr<TZOLPPendingRequest> head;
        std::vector<uint8_t> bytes;
        {
            std::lock_guard<std::mutex> lock(lock_);
            // Stops at the first unanswered head even when later entries are answered, which keeps
            // the output in request order.
            if (requests_.empty() || !requests_.front()->Handler.Answered()) return;
            head = std::move(requests_.front());
            requests_.pop_front();
            // Bytes are taken under lock_ and written outside it, so the reader can keep appending
            // to other entries during the write.
            bytes.swap(head->Bytes);
        }
        head->Written = true;
        if (head->Target && !bytes.empty())
            head->Target->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        const TNetworkEncode_ResultHanlder& h = head->Handler;
        // A failed entry's bytes are already written and the entry popped, so a later call resumes
        // with the next entry.
        if (h.Code == ZOLPResult_ConnectionLost) {
            head->Client->CheckFailure();
            throw EZOLPClientError("Connection to server lost");
        }
        if (h.Code < 0) throw EZOLPClientError(h.ErrorText);
    }
}

std::shared_ptr<TZOLPPendingRequest> TZOLPWriteOrder::OldestUnanswered() {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& request : requests_)
        if (!request->Handler.Answered()) return request;
    return nullptr;
}

// Entries are matched by client address.
void TZOLPWriteOrder::Forget(const TZOLPClient& client) {
    std::lock_guard<std::mutex> lock(lock_);
    std::erase_if(requests_, [&](const auto& request) { return request->Client == &client; });
}

} // namespace larkeen
