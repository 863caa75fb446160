/*
 * Implements the scripted test reader as a plugin class whose entry points read and write one
 * file-scope script. The plugin list calls Info and Func to get the entry points, then opens
 * ".scr" names and queries FileInfo and StreamInfo, which copy the script's stream description.
 * ReadData, or ReadDataEx when the script offers it, records each request and fills the buffer
 * with ScriptedPixel or ScriptedSample bytes unless the script says to fail.
 * MakeScriptedPluginList resets the script, so a test edits Script() after calling it.
 */
#include "ScriptedReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "source/plugin/CXReaders.h"

namespace larkeen::test {

namespace {

TReaderScript gScript;
constexpr TCX_Handle kHandle = 0x5C71;

// A request whose Size field does not match the expected struct size is refused.
TCX_Result Info(TCX_PluginInfo* info) {
    if (!info || info->Size != kCX_PluginInfoSize) return kCX_E_FAIL;
    info->InterfaceVersion = kCX_InterfaceVersion;
    info->PluginVersion = kCX_PluginVersion;
    info->StreamTypes = kCX_StreamType_Both;
    std::snprintf(info->PluginName, sizeof info->PluginName, "Scripted test reader");
    std::snprintf(info->FileType, sizeof info->FileType, "Script file (*.scr)|*.scr");
    return kCX_S_OK;
}

TCX_Result Open(const char* name, TCX_Handle* handle) {
    // Only its own files, so other files reach the other readers.
    const size_t length = std::strlen(name);
    if (length < 4 || std::strcmp(name + length - 4, ".scr") != 0) return kCX_E_FAIL;
    *handle = kHandle;
    return kCX_S_OK;
}

TCX_Result Close(TCX_Handle) {
    return kCX_S_OK;
}

TCX_Result FileInfo(TCX_Handle, TCX_FileInfo* info) {
    if (info->Size != kCX_FileInfoSize) return kCX_E_FAIL;
    info->StreamFlags = gScript.StreamFlags;
    return kCX_S_OK;
}

// Any type other than video gets the audio description.
TCX_Result StreamInfo(TCX_Handle, int32_t type, TCX_StreamInfo* info) {
    if (info->Size != kCX_StreamInfoSize) return kCX_E_FAIL;
    *info = type == kCX_StreamType_Video ? gScript.Video : gScript.Audio;
    return kCX_S_OK;
}

TCX_Result ReadVideo(const TCX_ReadVideo& r) {
    gScript.FramesRead.push_back(r.Frame);
    // The request is recorded before frames outside 0..Length-1 fail.
    if (gScript.FailVideo || r.Frame < 0 || static_cast<uint64_t>(r.Frame) >= gScript.Video.Length)
        return kCX_E_FAIL;
    auto* top = static_cast<uint8_t*>(r.Buffer);
    // Writes 3 bytes per pixel into rows r.Pitch bytes apart.
    for (uint32_t y = 0; y < gScript.Video.Height; ++y)
        for (uint32_t x = 0; x < gScript.Video.Width; ++x)
            for (int c = 0; c < 3; ++c)
                top[static_cast<ptrdiff_t>(r.Pitch) * y + x * 3 + c] = ScriptedPixel(r.Frame, x, y, c);
    return kCX_S_OK;
}

TCX_Result ReadAudio(TCX_ReadAudio& r) {
    gScript.AudioRequests.push_back(r);
    if (gScript.FailAudio) return kCX_E_FAIL;
    const int64_t blockAlign = gScript.Audio.BlockAlign;
    // Writes no more frames than were asked for and no more whole frames than the buffer holds,
    // further capped by AudioWritten when it is set. A request for 10 frames in 80 bytes at block
    // align 4 writes 10 frames, or 4 when AudioWritten is 4.
    int64_t written = std::min<int64_t>(r.Count, r.BufferSize / blockAlign);
    if (gScript.AudioWritten >= 0) written = std::min(written, gScript.AudioWritten);
    auto* out = static_cast<uint8_t*>(r.Buffer);
    for (int64_t i = 0; i < written; ++i)
        for (int k = 0; k < blockAlign; ++k) out[i * blockAlign + k] = ScriptedSample(r.Start + i, k);
    // When AudioReported is set, the reported count can exceed what was written or even what was
    // asked.
    r.Read = static_cast<uint32_t>(gScript.AudioReported >= 0 ? gScript.AudioReported : written);
    return kCX_S_OK;
}

TCX_Result Read(TCX_Handle, int32_t type, void* request) {
    if (type == kCX_StreamType_Video) {
        // A plain read carries no option, so a fixed marker value is recorded in its place.
        gScript.Option1Seen.push_back(0xDEAD);
        return ReadVideo(*static_cast<TCX_ReadVideo*>(request));
    }
    return ReadAudio(*static_cast<TCX_ReadAudio*>(request));
}

TCX_Result ReadEx(TCX_Handle, int32_t type, void* request, TCX_ReadOption* option) {
    if (type == kCX_StreamType_Video) {
        gScript.Option1Seen.push_back(option->Option1);
        return ReadVideo(*static_cast<TCX_ReadVideo*>(request));
    }
    return ReadAudio(*static_cast<TCX_ReadAudio*>(request));
}

TCX_Result Func(TCX_PluginFunc* func) {
    if (!func || func->Size != kCX_PluginFuncSize) return kCX_E_FAIL;
    func->OpenFile = Open;
    func->CloseFile = Close;
    func->GetFileInfo = FileInfo;
    func->GetStreamInfo = StreamInfo;
    func->ReadData = Read;
    return kCX_S_OK;
}

TCX_Proc FuncEx(uint32_t index) {
    // The extended read is offered only while the script's ReadEx flag is set; otherwise the
    // reader has only ReadData.
    return index == kCX_FuncEx_ReadDataEx && gScript.ReadEx ? reinterpret_cast<TCX_Proc>(ReadEx) : nullptr;
}

const TCX_PluginClass kScriptedClass{Info, Func, FuncEx, 0, 0, "SCRIPT"};

} // namespace

TReaderScript& Script() {
    return gScript;
}

std::shared_ptr<TCXPluginList> MakeScriptedPluginList() {
    // Resetting before registration clears the settings and records left by earlier tests.
    gScript = TReaderScript{};
    auto list = TCXPluginList::Create(TCXPluginListOptions{});
    list->RegisterClass(kScriptedClass);
    // Registered after the scripted class; files the scripted reader refuses are left to these
    // readers.
    RegisterBuiltInFileReaders(*list);
    return list;
}

// Wraps modulo 256; frame 1 at x 0, y 0, c 0 gives 11 + 1 = 12.
uint8_t ScriptedPixel(int64_t frame, int x, int y, int c) {
    return static_cast<uint8_t>(frame * 11 + x * 3 + y * 7 + c + 1);
}

// Wraps modulo 256; frame 2, byte 1 gives 10 + 41 + 3 = 54.
uint8_t ScriptedSample(int64_t frame, int k) {
    return static_cast<uint8_t>(frame * 5 + k * 41 + 3);
}

} // namespace larkeen::test
