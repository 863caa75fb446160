// Common ground of the built-in file readers: the handle object every reader
// implements and the C-level plugin functions wrapped around it, which check
// the records, keep exceptions in and answer kCX_E_FAIL for any failure.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "source/YUVSourceFrame.h"
#include "source/plugin/CXPlugin.h"

namespace larkeen {

class TCXReaderHandle {
public:
    virtual ~TCXReaderHandle() = default;
    // kCX_StreamType_* bits of the streams the file provides.
    virtual uint32_t StreamFlags() const = 0;
    // Called only for a stream type in StreamFlags; Size is already set.
    virtual void GetStreamInfo(int32_t streamType, TCX_StreamInfo& info) = 0;
    // Requests are complete and checked for null buffers; option is never null.
    virtual bool ReadVideo(const TCX_ReadVideo& request, const TCX_ReadOption& option) { return false; }
    virtual bool ReadAudio(TCX_ReadAudio& request) { return false; }
    // Frame `frame` as the decoder's YUV planes; false when the reader has no
    // such pictures (the plain read then gives the frame as RGB).
    virtual bool ReadVideoPlanes(int64_t frame, TYUVSourceFrame& out) { return false; }

    // What the file promises but cannot deliver, as found so far (see TCX_Loss).
    struct TLoss {
        int32_t StreamType;
        std::string Text;
    };
    virtual std::vector<TLoss> Losses() { return {}; }

protected:
    // Reads of one handle run one at a time.
    TCriticalSection lock_;
};

namespace cxreader {

// Handles given out and not yet closed, so a stale or foreign handle is refused.
TCX_Handle AddHandle(std::unique_ptr<TCXReaderHandle> handle);
// Null for an unknown handle. The returned handle stays valid until CloseFile.
TCXReaderHandle* FindHandle(TCX_Handle handle);
bool RemoveHandle(TCX_Handle handle);

void FillInfo(TCX_PluginInfo& info, uint32_t streamTypes, const char* name, const char* fileType);

TCX_Result CloseFile(TCX_Handle handle);
TCX_Result GetFileInfo(TCX_Handle handle, TCX_FileInfo* info);
TCX_Result GetStreamInfo(TCX_Handle handle, int32_t streamType, TCX_StreamInfo* info);
TCX_Result ReadData(TCX_Handle handle, int32_t streamType, void* request);
TCX_Result ReadDataEx(TCX_Handle handle, int32_t streamType, void* request, TCX_ReadOption* option);
TCX_Result GetLoss(TCX_Handle handle, uint32_t index, TCX_Loss* loss);

} // namespace cxreader

// The plugin functions of one reader. Traits provides:
//   static constexpr uint32_t kStreamTypes; static constexpr bool kReadDataEx;
//   static const char* const kName; static const char* const kFileType;
//   static std::unique_ptr<TCXReaderHandle> Open(const char* fileName);  // may throw
template <typename Traits>
struct TCXReaderPlugin {
    static TCX_Result GetPluginInfo(TCX_PluginInfo* info) {
        if (!info || info->Size != kCX_PluginInfoSize) return kCX_E_FAIL;
        cxreader::FillInfo(*info, Traits::kStreamTypes, Traits::kName, Traits::kFileType);
        return kCX_S_OK;
    }

    static TCX_Result GetPluginFunc(TCX_PluginFunc* func) {
        if (!func || func->Size != kCX_PluginFuncSize) return kCX_E_FAIL;
        func->OpenFile = &OpenFile;
        func->CloseFile = &cxreader::CloseFile;
        func->GetFileInfo = &cxreader::GetFileInfo;
        func->GetStreamInfo = &cxreader::GetStreamInfo;
        func->ReadData = &cxreader::ReadData;
        return kCX_S_OK;
    }

    static TCX_Proc GetPluginFuncEx(uint32_t index) {
        switch (index) {
        case kCX_FuncEx_ReadDataEx:
            return Traits::kReadDataEx ? reinterpret_cast<TCX_Proc>(&cxreader::ReadDataEx) : nullptr;
        case kCX_FuncEx_GetPluginInfo:
            return reinterpret_cast<TCX_Proc>(&GetPluginInfo);
        case kCX_FuncEx_GetPluginFunc:
            return reinterpret_cast<TCX_Proc>(&GetPluginFunc);
        case kCX_FuncEx_OpenFile:
            return reinterpret_cast<TCX_Proc>(&OpenFile);
        case kCX_FuncEx_CloseFile:
            return reinterpret_cast<TCX_Proc>(&cxreader::CloseFile);
        case kCX_FuncEx_GetFileInfo:
            return reinterpret_cast<TCX_Proc>(&cxreader::GetFileInfo);
        case kCX_FuncEx_GetStreamInfo:
            return reinterpret_cast<TCX_Proc>(&cxreader::GetStreamInfo);
        case kCX_FuncEx_ReadData:
            return reinterpret_cast<TCX_Proc>(&cxreader::ReadData);
        case kCX_FuncEx_GetLoss:
            return reinterpret_cast<TCX_Proc>(&cxreader::GetLoss);
        default:
            return nullptr;
        }
    }

    static TCX_Result OpenFile(const char* fileName, TCX_Handle* handle) {
        if (!fileName || !handle) return kCX_E_FAIL;
        *handle = 0;
        try {
            auto h = Traits::Open(fileName);
            if (!h || h->StreamFlags() == 0) return kCX_E_FAIL;
            *handle = cxreader::AddHandle(std::move(h));
            return kCX_S_OK;
        } catch (...) {
            return kCX_E_FAIL;
        }
    }
};

} // namespace larkeen
