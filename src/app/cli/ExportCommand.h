// larkeen-cli export: writes a project's (or source files') filtered frames
// and sound as an AVI file through a video compressor and an audio format, as
// a wave file, or as a numbered BMP or PPM picture sequence, with a progress
// display. The output's extension chooses the kind.
#pragma once

#include <string>
#include <vector>

#include "app/job/MPEGEncodeJob.h"

namespace larkeen {

struct TCliExportArgs {
    std::string Project, Video, Audio;
    std::string Template = "MPEG2", Config; // the settings the sources adapt (frame size, rates)
    std::string Output;
    std::string VideoCodec = "DIB"; // --vcodec FOURCC
    std::string AudioCodec = "pcm"; // --acodec NAME
    int32_t Quality = -1;           // --quality 0..100; -1: the compressor's default
    int32_t BitRate = 0;            // --bitrate: video bit/s (0: quality decides)
    int32_t AudioBitRate = 0;       // --audio-bitrate: bit/s for mp2, mp3, ac3
    int32_t KeyFrames = -1;         // --keyframes N; -1: the compressor's choice
    int32_t Interleave = 1;         // --interleave N frames
    std::string CodecOptions;       // --codec-options "name=value:..."
    bool NoVideo = false, NoAudio = false;
    bool ListCodecs = false;
    int Width = 0, Height = 0; // --size WxH
    bool Quiet = false;
};

// Raises ECliUsageError for a malformed command line.
TCliExportArgs ParseCliExportArgs(const std::vector<std::string>& args);
// The job and its output type; raises ECliUsageError for an unknown codec or
// output extension and EFOpenError for missing files.
TMPEGEncodeJob BuildCliExportJob(const TCliExportArgs& args);
// The compressors and audio formats, marked when this build lacks them.
std::string CliCodecListText();

int RunExportCommand(const std::vector<std::string>& args);

} // namespace larkeen
