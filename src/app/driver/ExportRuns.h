// The export runs of the encode driver: an AVI file through a video
// compressor and an audio format, a wave file, a numbered BMP or PPM picture
// sequence. Each reads the job through the data reader, keeps the host's
// progress display current, honours a stop (the output is finished as far
// as it got) and writes through a safe output file: an error leaves no
// partial file and an existing target untouched.
#pragma once

#include <cstdint>

#include "app/driver/EncodeDriverHost.h"
#include "app/job/MPEGEncodeJob.h"

namespace larkeen {

void ExportAVI(const TMPEGEncodeJob& job, TEncodeDriverHost& host);
void ExportWave(const TMPEGEncodeJob& job, TEncodeDriverHost& host);
void ExportPictures(const TMPEGEncodeJob& job, TEncodeDriverHost& host);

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
