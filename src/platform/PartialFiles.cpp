/*
 * Keeps a fixed table of file names that a signal handler can unlink without allocating or
 * locking. Registration claims a free slot by compare-and-swap, copies the name, then marks the
 * slot ready. Removal only touches ready slots, so a name still being copied is never unlinked.
 */
#include "platform/PartialFiles.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace larkeen {

namespace {

// A fixed table: a signal handler may neither allocate nor lock.
constexpr int kSlots = 64;
constexpr size_t kNameMax = 4096;

enum : int { kFree = 0, kClaimed = 1, kReady = 2 };

struct TSlot {
    std::atomic<int> State{kFree};
    char Name[kNameMax];
};

TSlot gSlots[kSlots];

} // namespace

bool RegisterPartialFile(const std::string& name) {
    // The name plus its terminating NUL must fit the 4096-byte slot.
    if (name.size() >= kNameMax) return false;
    for (TSlot& slot : gSlots) {
        int expected = kFree;
        if (!slot.State.compare_exchange_strong(expected, kClaimed)) continue;
        std::memcpy(slot.Name, name.c_str(), name.size() + 1);
        slot.State.store(kReady);
        return true;
    }
    return false;
}

void UnregisterPartialFile(const std::string& name) {
    for (TSlot& slot : gSlots) {
        int expected = kReady;
        if (slot.State.load() != kReady || name != slot.Name) continue;
        slot.State.compare_exchange_strong(expected, kFree);
        return;
    }
}

void RemovePartialFilesNow() {
    for (TSlot& slot : gSlots)
        if (slot.State.load() == kReady) ::unlink(slot.Name);
}

} // namespace larkeen
