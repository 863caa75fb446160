// The rules of the AVI/wave save dialog, its compressor chooser and the
// picture-sequence destination, as plain functions without widgets: what is
// enabled when, the defaults a compressor brings, the names suggested, and
// how a job and the program's settings take the dialog's answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/driver/EnvironmentSettings.h"
#include "app/job/MPEGEncodeJob.h"
#include "output/VideoCompressor.h"

namespace larkeen {

// What the save dialog edits; set before it runs, read back after OK.
struct TAVISaveSettings {
    bool VideoEnabled = false;
    // The frames to compress (24-bit); no video source: the job has no
    // pictures and video cannot be chosen (the wave output).
    bool HasVideoSource = false;
    int32_t VideoWidth = 0, VideoHeight = 0;
    TVFWVideoEncoder_CodecInfo CodecInfo;
    bool ForceKeyFrame = false;  // "Write MPEG I frames as AVI key frames"
    bool ForceCopyFrame = false; // "Write MPEG copied frames as AVI dropped frames"
    bool AudioEnabled = false;
    std::vector<uint8_t> AudioSourceFormat; // the job's PCM format; empty: no audio
    std::vector<uint8_t> AudioTargetFormat; // empty: PCM as it comes
    int32_t Interleave = 0;                 // frames
};

constexpr int32_t kMaxInterleaveFrames = 100000;

// Which of the panel's controls are enabled and how the two boxes stand.
struct TAVIPanelState {
    bool VideoBoxEnabled = false, VideoChecked = false;
    bool AudioBoxEnabled = false, AudioChecked = false;
    bool VideoSelectEnabled = false; // "Select" and the two frame marks
    bool AudioSelectEnabled = false;
    bool InterleaveEnabled = false;
};
// One stream must be written: without audio the video box is held on, and
// the other way round. The interleave step matters only with both streams.
TAVIPanelState AVIPanelState(bool hasVideoSource, bool hasAudioSource, bool videoChecked, bool audioChecked);

// The panel's two descriptions: the video output, and the chosen audio
// format (the source's PCM format when none is chosen).
std::string VideoOutputText(const TAVISaveSettings& s);
std::string AudioOutputText(const TAVISaveSettings& s);

// The compressor chooser's list: every compressor known, each marked when
// this libavcodec lacks it (`available` asks; the build's libavcodec by
// default), uncompressed last.
struct TCodecChoice {
    uint32_t Handler;
    std::string Text;
    bool Available;
};
using TCompressorAvailable = std::function<bool(const TVideoCompressorInfo&)>;
std::vector<TCodecChoice> CodecChoices(int32_t bitCount = 24, const TCompressorAvailable& available = {});
// The list row of a handler; the uncompressed row when the handler is not
// listed or not available.
size_t CodecChoiceIndex(const std::vector<TCodecChoice>& choices, uint32_t handler);

// Which settings a compressor takes.
struct TCodecControls {
    bool Quality = false;   // the quality bar and its label
    bool KeyFrames = false; // temporal compressors only
    bool DataRate = false;  // any real compressor
    bool Options = false;   // "Setup...", "Set default", "About..."
};
TCodecControls CodecControlsFor(uint32_t handler);

// The settings a compressor starts with: its default quality and key-frame
// rate, no data rate and no options; while `keep` (reopening with stored
// settings) the working values stay.
TVFWVideoEncoder_CodecInfo CodecDefaults(uint32_t handler, const TVFWVideoEncoder_CodecInfo& working,
                                         bool keep);

// "name=value:name=value" compressor options: none when the compressor takes
// them, else the reason (the compressor is opened on a small frame to try).
std::optional<std::string> CheckCodecOptions(const TVFWVideoEncoder_CodecInfo& info);

// A chosen audio format reached from the job's PCM: none when the converter
// opens (and `completed` gets the format it completed), else its message.
std::optional<std::string> CheckAudioTarget(const std::vector<uint8_t>& source,
                                            const std::vector<uint8_t>& target,
                                            std::vector<uint8_t>* completed = nullptr);

// A file name for a destination: the stored name; else the MPEG output's
// name with extension `ext` (no dot); else "Untitled" with it.
std::string SuggestExportName(const std::string& stored, const std::string& mpegOutput,
                              const std::string& ext);

// The file a save dialog may write: none when fine, else why not (an empty
// name or a folder that does not exist).
std::optional<std::string> CheckSaveTarget(const std::string& file);

// The AVI destination: the dialog's settings from the job (and the values
// last confirmed when the job has no AVI name yet), and the answer back.
// Settings and audio format of a stream that is off stay as they were.
TAVISaveSettings AVISaveSettingsFor(const TMPEGEncodeJob& job, const TEnvironmentSettings& env);
void ApplyAVISave(TMPEGEncodeJob& job, TEnvironmentSettings& env, const TAVISaveSettings& s,
                  const std::string& file);

// The wave destination: audio only.
TAVISaveSettings WaveSaveSettingsFor(const TMPEGEncodeJob& job);
void ApplyWaveSave(TMPEGEncodeJob& job, const TAVISaveSettings& s, const std::string& file);

// The picture-sequence destination: filters, the filter preselected from the
// job's picture type, the suggested name, and the answer back.
extern const char* const kPictureSaveFilter;
int PictureFilterIndex(const TMPEGEncodeJob& job);
std::string SuggestPictureName(const TMPEGEncodeJob& job, const TEnvironmentSettings& env);
void ApplyPictureSave(TMPEGEncodeJob& job, TEnvironmentSettings& env, const std::string& file,
                      int filterIndex);

extern const char* const kAVISaveFilter;
extern const char* const kWaveSaveFilter;

} // namespace larkeen
