// A file opened directly through a reader-plugin class's C functions, closed
// on destruction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "source/plugin/CXPlugin.h"

namespace larkeen::test {

class TCXPluginTestFile {
public:
    TCXPluginTestFile(const TCX_PluginClass& pluginClass, const std::string& fileName);
    ~TCXPluginTestFile();
    TCXPluginTestFile(const TCXPluginTestFile&) = delete;
    TCXPluginTestFile& operator=(const TCXPluginTestFile&) = delete;

    bool IsOpen() const { return handle_ != 0; }
    TCX_Handle Handle() const { return handle_; }
    const TCX_PluginFunc& Func() const { return func_; }
    TCX_ReadDataExProc ReadDataEx() const { return readDataEx_; }

    uint32_t StreamFlags() const;
    TCX_StreamInfo StreamInfo(int32_t streamType) const; // Size 0 on failure

    // Frame n as rows of width × 3 bytes, top row first; empty on failure.
    // A negative pitch asks the plugin for bottom-up rows.
    std::vector<uint8_t> ReadFrame(int64_t frame, bool bottomUpPitch = false,
                                   const TCX_ReadOption* option = nullptr) const;
    TCX_Result ReadAudio(int64_t start, uint32_t count, std::vector<uint8_t>& buffer, uint32_t& read) const;

private:
    TCX_PluginFunc func_{};
    TCX_ReadDataExProc readDataEx_ = nullptr;
    TCX_Handle handle_ = 0;
};

} // namespace larkeen::test
