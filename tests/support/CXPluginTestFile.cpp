/*
 * Opens a file through a reader plugin's C function table for tests. The constructor fills func_
 * through GetPluginFunc, fetches the optional ReadDataEx entry and opens the file. handle_ stays 0
 * after any failure, and the destructor closes only a nonzero handle. ReadFrame sizes its buffer
 * from StreamInfo, can ask for bottom-up rows through a negative pitch and flips the result back
 * to top-first order. ReadAudio fills the caller's buffer.
 */
#include "support/CXPluginTestFile.h"

#include <algorithm>

namespace larkeen::test {

TCXPluginTestFile::TCXPluginTestFile(const TCX_PluginClass& pluginClass, const std::string& fileName) {
    // Size is set before the call so the plugin can check the struct layout.
    func_.Size = kCX_PluginFuncSize;
    // On failure handle_ stays 0, so IsOpen reports false.
    if (pluginClass.GetPluginFunc(&func_) != kCX_S_OK) return;
    // GetPluginFuncEx is optional; without it readDataEx_ stays null and reads use ReadData.
    if (pluginClass.GetPluginFuncEx)
        readDataEx_ =
            reinterpret_cast<TCX_ReadDataExProc>(pluginClass.GetPluginFuncEx(kCX_FuncEx_ReadDataEx));
    TCX_Handle h = 0;
    if (func_.OpenFile(fileName.c_str(), &h) == kCX_S_OK) handle_ = h;
}

TCXPluginTestFile::~TCXPluginTestFile() {
    if (handle_) func_.CloseFile(handle_);
}

uint32_t TCXPluginTestFile::StreamFlags() const {
    TCX_FileInfo info{kCX_FileInfoSize, 0};
    // 0 when the plugin reports failure.
    return func_.GetFileInfo(handle_, &info) == kCX_S_OK ? info.StreamFlags : 0;
}

TCX_StreamInfo TCXPluginTestFile::StreamInfo(int32_t streamType) const {
    TCX_StreamInfo info{};
    info.Size = kCX_StreamInfoSize;
    // A failed call leaves a zeroed struct, so Size 0 signals failure.
    if (func_.GetStreamInfo(handle_, streamType, &info) != kCX_S_OK) info = TCX_StreamInfo{};
    return info;
}

std::vector<uint8_t> TCXPluginTestFile::ReadFrame(int64_t frame, bool bottomUpPitch,
                                                  const TCX_ReadOption* option) const {
    const TCX_StreamInfo info = StreamInfo(kCX_StreamType_Video);
    const size_t row = static_cast<size_t>(info.Width) * 3;
    std::vector<uint8_t> image(row * info.Height);
    // Empty when width or height is 0, which includes a failed StreamInfo.
    if (image.empty()) return {};
    TCX_ReadVideo r{};
    r.Size = kCX_ReadVideoSize;
    r.Frame = frame;
    // For bottom-up rows the buffer starts at the last row and the pitch is negative: height 2
    // with 30-byte rows gives offset 30 and pitch -30.
    r.Buffer = bottomUpPitch ? image.data() + row * (info.Height - 1) : image.data();
    r.Pitch = bottomUpPitch ? -static_cast<int32_t>(row) : static_cast<int32_t>(row);
    // ReadDataEx is used only when an option is given and the plugin exports it; otherwise the
    // option is ignored. The const_cast is needed because the proc takes a non-const pointer.
    const TCX_Result result = option && readDataEx_ ? readDataEx_(handle_, kCX_StreamType_Video, &r,
                                                                  const_cast<TCX_ReadOption*>(option))
                                                    : func_.ReadData(handle_, kCX_StreamType_Video, &r);
    if (result != kCX_S_OK) return {};
    if (bottomUpPitch) {
        // Back to top-first order for comparison.
        std::vector<uint8_t> flipped(image.size());
        for (uint32_t y = 0; y < info.Height; ++y)
            std::copy_n(image.data() + row * (info.Height - 1 - y), row, flipped.data() + row * y);
        return flipped;
    }
    return image;
}

TCX_Result TCXPluginTestFile::ReadAudio(int64_t start, uint32_t count, std::vector<uint8_t>& buffer,
                                        uint32_t& read) const {
    TCX_ReadAudio r{};
    r.Size = kCX_ReadAudioSize;
    r.Start = start;
    r.Count = count;
    // The plugin's limit is the vector's current size; read is set from r.Read even when the call
    // fails.
    r.BufferSize = static_cast<uint32_t>(buffer.size());
    r.Buffer = buffer.data();
    const TCX_Result result = func_.ReadData(handle_, kCX_StreamType_Audio, &r);
    read = r.Read;
    return result;
}

} // namespace larkeen::test
