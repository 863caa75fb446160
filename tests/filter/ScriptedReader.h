// An in-test reader plugin whose streams and misbehaviour the test scripts:
// files named "*.scr" (the file's contents are ignored) with a generated video
// and audio stream. One script is active at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "source/plugin/CXPlugin.h"
#include "source/plugin/CXPluginList.h"

namespace larkeen::test {

struct TReaderScript {
    uint32_t StreamFlags = kCX_StreamType_Both;
    TCX_StreamInfo Video{kCX_StreamInfoSize, 10, 25, 1, {5}, {3}, {24}};
    TCX_StreamInfo Audio{kCX_StreamInfoSize, 1000, 8000, 1, {2}, {16}, {4}};
    bool ReadEx = true;
    bool FailVideo = false;
    bool FailAudio = false;
    // Audio: sample frames actually written (-1: as many as asked and fit) and
    // the number reported as read (-1: the number written).
    int64_t AudioWritten = -1;
    int64_t AudioReported = -1;

    // What the reader saw.
    std::vector<int64_t> FramesRead;
    std::vector<TCX_ReadAudio> AudioRequests;
    std::vector<uint32_t> Option1Seen; // per video read; 0xDEAD for a plain read
};

// The active script; reset by MakeScriptedPluginList.
TReaderScript& Script();

// A private plugin manager holding the scripted reader and the built-in file
// readers.
std::shared_ptr<TCXPluginList> MakeScriptedPluginList();

// Byte c of pixel (x, y) of generated frame n.
uint8_t ScriptedPixel(int64_t frame, int x, int y, int c);
// Byte k of generated sample frame i.
uint8_t ScriptedSample(int64_t frame, int k);

} // namespace larkeen::test
