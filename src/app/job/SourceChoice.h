// How a job and its configuration adapt when the user chooses a video or an
// audio file: size, frame rate, interlace and aspect from the video, sampling
// frequency and channels from the audio, the output name, the output stream
// type and its file extension. Settings the configuration locks (the
// "_ReadOnly" flags) are left alone throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/job/MPEGEncodeJob.h"
#include "filter/resize/PixelShape.h"
#include "platform/Exceptions.h"

namespace larkeen {

class TCXPluginList;

// "The image source is unavailable", "The audio source is unavailable".
class EMPEGEncodeJobSourceError : public Exception {
public:
    using Exception::Exception;
};

// What a chosen file offers, as the readers see it.
struct TSourceFileInfo {
    bool HasVideo = false;
    int32_t Width = 0;
    int32_t Height = 0;
    double FrameRate = 0; // frames per second; 0 when unknown
    bool HasAudio = false;
    int32_t SamplesPerSec = 0;
    int32_t Channels = 0;
    bool Demultiplexed = false; // an MPEG file read through the demultiplexer ("mux://")
    bool VideoIsMPEG2 = false;  // with Demultiplexed: the video stream is MPEG-2
    // Why nothing was found, for the message ("No such file or directory",
    // "not a recognised media file", ...); empty when something was.
    std::string Problem;
};

// Opens an MPEG file through the demultiplexer and describes its streams;
// none when it is not one. Supplied by the system layer.
using TMPEGSourceProbe = std::function<std::optional<TSourceFileInfo>(const std::string& fileName)>;

constexpr const char* kMuxPrefix = "mux://";
// True for "mux://..." in any letter case.
bool HasMuxPrefix(const std::string& name);
// The file name without a "mux://" prefix, trimmed.
std::string StripMuxPrefix(const std::string& name);

// Opens the file the way the video reader (streamTypes video) or the audio
// reader (audio) does: through the reader plugins when the file exists, else,
// or for "mux://" names, through mpegProbe when one is given. A file no reader
// takes gives an empty description. A video stream that is not 24-bit raises
// EMPEGEncodeJobSourceError "Invalid color number".
TSourceFileInfo ProbeSourceFile(TCXPluginList& plugins, const std::string& fileName, uint32_t streamTypes,
                                const TMPEGSourceProbe& mpegProbe = {});

struct TSourceChoiceOptions {
    std::string OutputFolder; // the configured folder for new output files; empty: none
};

// The video file was chosen: info describes it (audio included). Raises
// "The image source is unavailable" when it has no stream at all.
void ChooseVideoSource(TMPEGEncodeJob& job, const std::string& fileName, const TSourceFileInfo& info,
                       const TSourceChoiceOptions& options = {});
// The audio file was chosen; video describes the current video source (empty
// when there is none). Raises "The audio source is unavailable" when the file
// has no stream at all.
void ChooseAudioSource(TMPEGEncodeJob& job, const std::string& fileName, const TSourceFileInfo& info,
                       const TSourceFileInfo& video, const TSourceChoiceOptions& options = {});
// The output stream type for the current sources, then the output file's
// extension for it. Nothing changes the type while it is locked.
void ChooseOutputStreamType(TMPEGEncodeJob& job, const TSourceFileInfo& video, const TSourceFileInfo& audio);

// ---- The rules on their own ----------------------------------------------------------

// The offered FrameRate value (OfferedFrameRates) for material at fps: the
// slowest offered rate that is a whole multiple of fps, else the smallest one
// not below fps, else the nearest; earliest in the list on ties. None for fps <= 0.
std::optional<int> ChooseFrameRate(double fps);
// The output aspect code for a source aspect code under the video stream type,
// with the video format it implies (none: unchanged).
struct TOutputAspect {
    int AspectRatio;
    std::optional<int> VideoFormat;
};
TOutputAspect OutputAspectForSource(TMPEGVideoEncoder_StreamType streamType, uint32_t sourceAspect);
// The supported rate (32000, 44100, 48000) that is the smallest whole multiple of
// the source rate; else the one the source rate is the smallest whole multiple of;
// else the nearest.
int ChooseSamplingFrequency(int sourceRate);
// ".m1v"/".m2v" for video only, ".mpa"/".mp2"/".mp3" by layer for audio only,
// ".mpg" for the system types.
std::string OutputExtension(const TMPEGConfig& config);
// The output name after choosing sourceName: beside the source when the current
// name has no folder, else in the output folder when one is set, else in the
// current name's folder; always with ext.
std::string DeriveOutputFileName(const std::string& currentOutput, const std::string& sourceName,
                                 const std::string& ext, const std::string& outputFolder);

} // namespace larkeen
