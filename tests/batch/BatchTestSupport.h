// Small encode jobs for the batch, project and settings tests: a 15-frame
// 352x240 AVI with sound, a job that encodes it with a template, and the
// check every written stream gets (FFmpeg with -err_detect explode and
// mpeg2dec on its video).
#pragma once

#include <string>
#include <vector>

#include "app/job/MPEGEncodeJob.h"
#include "support/TestFiles.h"

namespace larkeen::test {

constexpr int kBatchClipFrames = 15;

// The program's modules, with only the real readers enabled: the plugin
// tests build catch-all readers into the plugin folder beside the tests.
void InitializeForEncodes();

// Writes the clip into dir and returns its name; `shade` changes the picture.
std::string MakeBatchClip(const TScratchDir& dir, const std::string& name, int shade = 0);

// A job encoding video (and its sound) with the template into output.
TMPEGEncodeJob MakeTemplateJob(const std::string& video, const std::string& templateName,
                               const std::string& output);

// FFmpeg decodes the file without a word; mpeg2dec decodes its video with
// `frames` pictures.
void ExpectCleanDecode(const std::string& file, int width, int height, int frames, const TScratchDir& dir);

// The programs are built beside the folder of the test programs.
std::string BuiltProgram(const std::string& name);

} // namespace larkeen::test
