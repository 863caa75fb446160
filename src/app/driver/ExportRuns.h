// The export runs of the encode driver: an AVI file through a video
// compressor and an audio format, a wave file, a numbered BMP or PPM picture
// sequence. Each reads the job through the data reader, keeps the host's
// progress display current, honours a stop (the output is finished as far
// as it got) and writes through a safe output file: an error leaves no
// partial file and an existing target untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/driver/EncodeDriverHost.h"
#include "app/job/MPEGEncodeJob.h"

namespace larkeen {

void ExportAVI(const TMPEGEncodeJob& job, TEncodeDriverHost& host);
void ExportWave(const TMPEGEncodeJob& job, TEncodeDriverHost& host);
void ExportPictures(const TMPEGEncodeJob& job, TEncodeDriverHost& host);

// Reads a job's audio up to a sample frame and hands it on in pieces of at
// most 16384 bytes. A reader that delivers nothing while samples are wanted
// is an error (EMPEGEncodeDriverError), not an endless loop.
class TExportAudioPump {
public:
    // Sample frames read into buffer (at most bytes) from sample frame first.
    using TRead = std::function<int32_t(int32_t frames, void* buffer, int32_t bytes, int64_t first)>;
    using TWrite = std::function<void(const void* frames, int32_t count)>;
    TExportAudioPump(int32_t blockAlign, TRead read, TWrite write);
    // Sample frames up to (not including) target.
    void FillTo(int64_t target);
    int64_t Written() const { return written_; }

private:
    int32_t blockAlign_;
    TRead read_;
    TWrite write_;
    std::vector<uint8_t> buffer_;
    int64_t written_ = 0;
};

// Limits of the container writers. Tests lower them so that OpenDML and
// RF64 are reached with small files.
struct TExportLimits {
    int64_t AVIPartLimit;      // largest RIFF part of an AVI file
    int64_t WaveRF64Threshold; // largest RIFF size of a plain wave file
};
TExportLimits DefaultExportLimits();
void SetExportLimits(const TExportLimits& limits);

// Text installers for the job's output descriptions (the compressor's short
// name, the wave format's parameters); called once at start-up.
void InstallExportFormatTexts();

} // namespace larkeen
