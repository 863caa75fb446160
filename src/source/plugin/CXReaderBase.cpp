/*
 * Implements the C-level plugin functions shared by the built-in readers. A process-wide table
 * maps each handle given out to its reader object. Each entry point looks the handle up, checks
 * the caller's record sizes and forwards to the reader's virtual methods, turning any exception
 * into kCX_E_FAIL. OpenFile must register a reader through AddHandle before any other call can
 * find it, and CloseFile removes and destroys it.
 */
#include "source/plugin/CXReaderBase.h"

#include <algorithm>
#include <map>

namespace larkeen::cxreader {

namespace {

// The mutex guards only the map; reads on a found handle run under that handle's own lock, not
// this one.
struct THandleTable {
    std::mutex Lock;
    std::map<TCX_Handle, std::unique_ptr<TCXReaderHandle>> Handles;
};

THandleTable& Table() {
    static THandleTable table;
    return table;
}

// Zero-fills the whole field and copies at most size - 1 bytes, so the text always ends in a zero;
// "Bitmap file" into an 8-byte field becomes "Bitmap " plus the terminator.
void CopyText(char* dst, size_t size, const char* text) {
    std::memset(dst, 0, size);
    std::strncpy(dst, text, size - 1);
}

} // namespace

TCX_Handle AddHandle(std::unique_ptr<TCXReaderHandle> handle) {
    // The handle value is the reader object's own address, which is unique among live readers.
    const auto key = reinterpret_cast<TCX_Handle>(handle.get());
    std::lock_guard guard(Table().Lock);
    Table().Handles.emplace(key, std::move(handle));
    return key;
}

TCXReaderHandle* FindHandle(TCX_Handle handle) {
    std::lock_guard guard(Table().Lock);
    const auto it = Table().Handles.find(handle);
    return it == Table().Handles.end() ? nullptr : it->second.get();
}

bool RemoveHandle(TCX_Handle handle) {
    std::unique_ptr<TCXReaderHandle> doomed;
    {
        std::lock_guard guard(Table().Lock);
        const auto it = Table().Handles.find(handle);
        if (it == Table().Handles.end()) return false;
        doomed = std::move(it->second);
        Table().Handles.erase(it);
    }
    return true; // the handle is destroyed outside the table's lock
}

void FillInfo(TCX_PluginInfo& info, uint32_t streamTypes, const char* name, const char* fileType) {
    info.InterfaceVersion = kCX_InterfaceVersion;
    info.PluginVersion = kCX_PluginVersion;
    info.StreamTypes = streamTypes;
    CopyText(info.PluginName, sizeof(info.PluginName), name);
    CopyText(info.FileType, sizeof(info.FileType), fileType);
}

TCX_Result CloseFile(TCX_Handle handle) {
    try {
        // An unknown or already closed handle gives kCX_E_FAIL; the catch also covers a reader
        // destructor that throws.
        return RemoveHandle(handle) ? kCX_S_OK : kCX_E_FAIL;
    } catch (...) {
        return kCX_E_FAIL;
    }
}

TCX_Result GetFileInfo(TCX_Handle handle, TCX_FileInfo* info) {
    TCXReaderHandle* h = FindHandle(handle);
    // The Size must match exactly here, unlike reads, which accept shorter records.
    if (!h || !info || info->Size != kCX_FileInfoSize) return kCX_E_FAIL;
    info->StreamFlags = h->StreamFlags();
    return kCX_S_OK;
}

TCX_Result GetStreamInfo(TCX_Handle handle, int32_t streamType, TCX_StreamInfo* info) {
    TCXReaderHandle* h = FindHandle(handle);
    if (!h || !info || info->Size != kCX_StreamInfoSize) return kCX_E_FAIL;
    if ((streamType != kCX_StreamType_Video && streamType != kCX_StreamType_Audio) ||
        (h->StreamFlags() & static_cast<uint32_t>(streamType)) == 0)
        return kCX_E_FAIL;
    try {
        // The answer is built in a local copy, so a reader that throws leaves the caller's record
        // untouched.
        TCX_StreamInfo result{};
        result.Size = kCX_StreamInfoSize;
        h->GetStreamInfo(streamType, result);
        *info = result;
        return kCX_S_OK;
    } catch (...) {
        return kCX_E_FAIL;
    }
}

TCX_Result ReadDataEx(TCX_Handle handle, int32_t streamType, void* request, TCX_ReadOption* option) {
    TCXReaderHandle* h = FindHandle(handle);
    if (!h || !request) return kCX_E_FAIL;
    if ((streamType != kCX_StreamType_Video && streamType != kCX_StreamType_Audio) ||
        (h->StreamFlags() & static_cast<uint32_t>(streamType)) == 0)
        return kCX_E_FAIL;
    try {
        // Smaller records leave the fields they lack at zero (requests) or at
        // their defaults (options).
        const uint32_t size = *static_cast<const uint32_t*>(request);
        if (streamType == kCX_StreamType_Video) {
            if (size > kCX_ReadVideoSize) return kCX_E_FAIL;
            TCX_ReadVideo r{};
            std::memcpy(&r, request, size);
            if (!r.Buffer || r.Pitch == 0) return kCX_E_FAIL;
            TCX_ReadOption o{kCX_ReadOptionSize, kCX_ReadOption_Default1, kCX_ReadOption_Default2,
                             kCX_ReadOption_Default3};
            // The option is copied up to the smaller of its own Size and the known size. Size is
            // then reset so the reader always sees a complete record.
            if (option) std::memcpy(&o, option, std::min<uint32_t>(option->Size, kCX_ReadOptionSize));
            o.Size = kCX_ReadOptionSize;
            return h->ReadVideo(r, o) ? kCX_S_OK : kCX_E_FAIL;
        }
        if (size > kCX_ReadAudioSize) return kCX_E_FAIL;
        TCX_ReadAudio r{};
        std::memcpy(&r, request, size);
        if (!r.Buffer || r.BufferSize == 0) return kCX_E_FAIL;
        // Read is cleared so a reader that fails before delivering anything reports 0.
        r.Read = 0;
        const bool ok = h->ReadAudio(r);
        // The count goes back only into a record that has room for it.
        if (size >= offsetof(TCX_ReadAudio, Read) + sizeof(r.Read))
            std::memcpy(static_cast<uint8_t*>(request) + offsetof(TCX_ReadAudio, Read), &r.Read,
                        sizeof(r.Read));
        return ok ? kCX_S_OK : kCX_E_FAIL;
    } catch (...) {
        return kCX_E_FAIL;
    }
}

TCX_Result GetLoss(TCX_Handle handle, uint32_t index, TCX_Loss* loss) {
    TCXReaderHandle* h = FindHandle(handle);
    if (!h || !loss || loss->Size != kCX_LossSize) return kCX_E_FAIL;
    try {
        const std::vector<TCXReaderHandle::TLoss> losses = h->Losses();
        // The losses are fetched afresh on each call; an index at or past the current count gives
        // kCX_E_FAIL.
        if (index >= losses.size()) return kCX_E_FAIL;
        loss->StreamType = losses[index].StreamType;
        CopyText(loss->Text, sizeof(loss->Text), losses[index].Text.c_str());
        return kCX_S_OK;
    } catch (...) {
        return kCX_E_FAIL;
    }
}

TCX_Result ReadData(TCX_Handle handle, int32_t streamType, void* request) {
    // The plain read is the extended read with the default options.
    return ReadDataEx(handle, streamType, request, nullptr);
}

} // namespace larkeen::cxreader
