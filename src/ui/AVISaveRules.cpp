/*
 * Implements the widget-free rules of the AVI, wave and picture save dialogs and of the compressor
 * chooser. The loaders (AVISaveSettingsFor, WaveSaveSettingsFor) fill a TAVISaveSettings from the
 * job before a dialog runs, and the apply functions write the answer back into the job, and for
 * AVI and pictures into the program's settings, after OK. The checks build a real encoder or audio
 * converter and report its exception message, or nullopt when it opens. AVIPanelState is used both
 * to drive the panel and to decide what ApplyAVISave stores, so the two always agree.
 */
#include "ui/AVISaveRules.h"

#include <exception>

#include "output/AudioCompressor.h"
#include "output/Compressors.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "source/wave/WaveFormat.h"

namespace larkeen {

// Each filter string alternates a caption and a pattern, separated by '|'.
const char* const kAVISaveFilter = "AVI file (*.avi)|*.avi|All files (*.*)|*.*";
const char* const kWaveSaveFilter = "Wave file (*.wav)|*.wav|All files (*.*)|*.*";
// Index 0 is BMP and index 1 is PPM; PictureFilterIndex and ApplyPictureSave depend on this order.
const char* const kPictureSaveFilter =
    "Sequential BMP files (*.bmp)|*.bmp|Sequential PPM files (*.ppm)|*.ppm|All files (*.*)|*.*";

namespace {

// The key-frame distance temporal compressors start with (as on the command line).
constexpr int32_t kDefaultKeyFrameRate = 250;
// The frame the options are tried on: small, but of a size every compressor takes.
constexpr int32_t kTrialFrameSize = 64;
// Used only by the trial encoder in CheckCodecOptions.
constexpr long double kTrialFrameRate = 25.0L;

} // namespace

// A box without a source is never checked, and when only one source exists its box is forced on.
// Example: video source only, videoChecked false: VideoChecked becomes true, AudioChecked false,
// so interleave is disabled.
TAVIPanelState AVIPanelState(bool hasVideoSource, bool hasAudioSource, bool videoChecked, bool audioChecked) {
    TAVIPanelState s;
    s.VideoBoxEnabled = hasVideoSource;
    s.AudioBoxEnabled = hasAudioSource;
    s.VideoChecked = hasVideoSource && (videoChecked || !hasAudioSource);
    s.AudioChecked = hasAudioSource && (audioChecked || !hasVideoSource);
    s.VideoSelectEnabled = s.VideoChecked;
    s.AudioSelectEnabled = s.AudioChecked;
    s.InterleaveEnabled = s.VideoChecked && s.AudioChecked;
    return s;
}

std::string VideoOutputText(const TAVISaveSettings& s) {
    // The depth is fixed at 24 bits because the frames handed to the compressor are 24-bit.
    if (!s.HasVideoSource) return "";
    return DescribeVideoFormat(s.VideoWidth, s.VideoHeight, 24, s.CodecInfo);
}

std::string AudioOutputText(const TAVISaveSettings& s) {
    // The chosen target format wins; without one the source PCM format is described, and with
    // neither the text is empty.
    const std::vector<uint8_t>& f = s.AudioTargetFormat.empty() ? s.AudioSourceFormat : s.AudioTargetFormat;
    if (f.empty()) return "";
    try {
        return DescribeAudioFormat(f);
    } catch (const std::exception& e) {
        // A format that cannot be described shows the exception's message in place of a
        // description.
        return e.what();
    }
}

std::vector<TCodecChoice> CodecChoices(int32_t bitCount, const TCompressorAvailable& available) {
    std::vector<TCodecChoice> list;
    for (const TVideoCompressorInfo& c : VideoCompressors()) {
        // Handler 0 is reserved for the uncompressed row appended at the end, so it is skipped
        // here.
        if (c.Handler == 0) continue;
        // A given predicate overrides the check against the build's libavcodec; an empty
        // std::function falls back to it.
        const bool usable = available ? available(c) : VideoCompressorAvailable(c);
        list.push_back({c.Handler,
                        Format("%s (%s)%s", c.Name, FourCCText(c.Handler).c_str(),
                               usable ? "" : " - not in this libavcodec"),
                        usable});
    }
    // The uncompressed row is always last and always available.
    list.push_back({0, Format("Uncompressed (%d bit RGB)", bitCount), true});
    return list;
}

size_t CodecChoiceIndex(const std::vector<TCodecChoice>& choices, uint32_t handler) {
    // Starts at the last row, which CodecChoices makes the uncompressed one; `choices` must not be
    // empty, or size() - 1 wraps around.
    size_t uncompressed = choices.size() - 1;
    for (size_t i = 0; i < choices.size(); ++i) {
        // Only an available match is returned. An unavailable match is passed over, so the result
        // falls back to the row with handler 0.
        if (choices[i].Handler == handler && choices[i].Available) return i;
        if (choices[i].Handler == 0) uncompressed = i;
    }
    return uncompressed;
}

TCodecControls CodecControlsFor(uint32_t handler) {
    TCodecControls c;
    // Handler 0, an unknown handler or one this libavcodec lacks leaves every control off.
    const TVideoCompressorInfo* info = handler ? FindVideoCompressor(handler) : nullptr;
    if (!info || !VideoCompressorAvailable(*info)) return c;
    c.Quality = info->SupportsQuality;
    c.KeyFrames = info->Temporal;
    // Any real, available compressor takes a data rate and options; quality and key frames depend
    // on its flags.
    c.DataRate = true;
    c.Options = true;
    return c;
}

TVFWVideoEncoder_CodecInfo CodecDefaults(uint32_t handler, const TVFWVideoEncoder_CodecInfo& working,
                                         bool keep) {
    // With `keep`, only the handler is replaced. Otherwise options are cleared and the defaults
    // applied. Example: a temporal compressor without quality support gets Quality 0, KeyFrameRate
    // 250 and DataRate 0.
    TVFWVideoEncoder_CodecInfo out = working;
    out.CodecHandler = handler;
    if (keep) return out;
    const TVideoCompressorInfo* info = handler ? FindVideoCompressor(handler) : nullptr;
    out.CodecState.clear();
    out.Quality = info && info->SupportsQuality ? kDefaultVideoQuality : 0;
    out.KeyFrameRate = info && info->Temporal ? kDefaultKeyFrameRate : 0;
    out.DataRate = 0;
    return out;
}

std::optional<std::string> CheckCodecOptions(const TVFWVideoEncoder_CodecInfo& info) {
    try {
        // Constructing the encoder is the whole test; it is destroyed at once.
        TVFWVideoEncoder trial(kTrialFrameSize, kTrialFrameSize, info, kTrialFrameRate);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::optional<std::string> CheckAudioTarget(const std::vector<uint8_t>& source,
                                            const std::vector<uint8_t>& target,
                                            std::vector<uint8_t>* completed) {
    // The source must parse as a wave format; the target bytes are handed to the converter
    // unparsed.
    const std::optional<TWaveFormat> pcm = TWaveFormat::FromBytes(source.data(), source.size());
    if (!pcm) return std::string("The sound of the job has no usable format");
    try {
        TACMEncoder trial(*pcm, target);
        // `completed` is written only when the converter opened.
        if (completed) *completed = trial.TargetFormat().Bytes();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::string SuggestExportName(const std::string& stored, const std::string& mpegOutput,
                              const std::string& ext) {
    // A name made only of whitespace counts as empty. Example: no stored name, MPEG output
    // "clip.mpg", ext "avi" gives "clip.avi".
    if (!Trim(stored).empty()) return stored;
    if (!Trim(mpegOutput).empty()) return ChangeFileExt(mpegOutput, "." + ext);
    return "Untitled." + ext;
}

std::optional<std::string> CheckSaveTarget(const std::string& file) {
    // A name ending in a folder separator has an empty file part and is refused.
    if (Trim(file).empty() || ExtractFileName(file).empty()) return std::string("Give a file name");
    const std::string folder = ExtractFilePath(file);
    // An empty folder part, a bare file name, is not checked.
    if (!folder.empty() && !DirectoryExists(folder))
        return Format("The folder \"%s\" does not exist", folder.c_str());
    return std::nullopt;
}

namespace {

bool HasVideoSource(const TMPEGEncodeJob& job) {
    // Count is tested first so Source() is read only from a non-empty list.
    return job.SourceList.Count() > 0 && !Trim(job.Source().Video.SourceFileName).empty();
}

bool HasAudioSource(const TMPEGEncodeJob& job) {
    return job.SourceList.Count() > 0 && !Trim(job.Source().Audio.SourceFileName).empty();
}

bool StreamTypeHasVideo(TMPEGConfig_OutputStreamType t) {
    return t == MPEG_OutputStreamType_VideoOnly || t == MPEG_OutputStreamType_System_VideoOnly ||
           t == MPEG_OutputStreamType_System_VideoAudio;
}

bool StreamTypeHasAudio(TMPEGConfig_OutputStreamType t) {
    return t == MPEG_OutputStreamType_AudioOnly || t == MPEG_OutputStreamType_System_AudioOnly ||
           t == MPEG_OutputStreamType_System_VideoAudio;
}

} // namespace

TAVISaveSettings AVISaveSettingsFor(const TMPEGEncodeJob& job, const TEnvironmentSettings& env) {
    const TMPEGEncodeJob_OutputConfig_AVI& avi = job.OutputConfig_AVI;
    TAVISaveSettings s;
    s.HasVideoSource = HasVideoSource(job);
    s.VideoWidth = job.MPEG.Video.Width;
    s.VideoHeight = job.MPEG.Video.Height;
    // Stays empty without a named audio file; an empty source format is what marks "no audio"
    // elsewhere.
    if (HasAudioSource(job)) s.AudioSourceFormat = job.PCMWaveFormat();
    s.CodecInfo.CodecHandler = avi.VideoCodecHandler;
    s.CodecInfo.KeyFrameRate = avi.VideoKeyFrameRate;
    s.CodecInfo.DataRate = avi.VideoDataRate;
    s.CodecInfo.Quality = avi.VideoQuality;
    s.CodecInfo.CodecState = avi.VideoCodecConfig;
    s.AudioTargetFormat = avi.AudioFormat;
    // A job with an AVI name keeps its own choices. Otherwise the streams follow the MPEG stream
    // type, and the marks and interleave are the values last confirmed in `env`.
    if (!Trim(avi.OutputFileName).empty()) {
        s.VideoEnabled = avi.EnableVideo;
        s.AudioEnabled = avi.EnableAudio;
        s.ForceKeyFrame = avi.VideoEnableForceKeyFrame;
        s.ForceCopyFrame = avi.VideoEnableForceCopyFrame;
        s.Interleave = avi.InterleaveFrames;
    } else {
        s.VideoEnabled = StreamTypeHasVideo(job.MPEG.OutputStreamType);
        s.AudioEnabled = StreamTypeHasAudio(job.MPEG.OutputStreamType);
        s.ForceKeyFrame = env.AVIOutput_EnableForceKeyFrame;
        s.ForceCopyFrame = env.AVIOutput_EnableForceCopyFrame;
        s.Interleave = env.AVIOutput_InterleaveFrames;
    }
    return s;
}

void ApplyAVISave(TMPEGEncodeJob& job, TEnvironmentSettings& env, const TAVISaveSettings& s,
                  const std::string& file) {
    TMPEGEncodeJob_OutputConfig_AVI& avi = job.OutputConfig_AVI;
    avi.OutputFileName = file;
    // What the panel showed: a box it disabled is off.
    const TAVIPanelState state =
        AVIPanelState(s.HasVideoSource, !s.AudioSourceFormat.empty(), s.VideoEnabled, s.AudioEnabled);
    // Recomputed here so that a stream without a source is stored as off, even when the settings
    // say on.
    avi.EnableVideo = state.VideoChecked;
    avi.EnableAudio = state.AudioChecked;
    // Codec fields are copied only for an enabled stream, so an off stream keeps its earlier
    // settings.
    if (avi.EnableVideo) {
        avi.VideoCodecHandler = s.CodecInfo.CodecHandler;
        avi.VideoKeyFrameRate = s.CodecInfo.KeyFrameRate;
        avi.VideoDataRate = s.CodecInfo.DataRate;
        avi.VideoQuality = s.CodecInfo.Quality;
        avi.VideoCodecConfig = s.CodecInfo.CodecState;
    }
    if (avi.EnableAudio) avi.AudioFormat = s.AudioTargetFormat;
    // Example: 200000 is stored as 100000, and -5 as 0.
    const int32_t interleave = std::clamp<int32_t>(s.Interleave, 0, kMaxInterleaveFrames);
    avi.VideoEnableForceKeyFrame = s.ForceKeyFrame;
    avi.VideoEnableForceCopyFrame = s.ForceCopyFrame;
    avi.InterleaveFrames = interleave;
    // Kept in `env` so the next job without an AVI name starts from these values in
    // AVISaveSettingsFor.
    env.AVIOutput_EnableForceKeyFrame = s.ForceKeyFrame;
    env.AVIOutput_EnableForceCopyFrame = s.ForceCopyFrame;
    env.AVIOutput_InterleaveFrames = interleave;
}

TAVISaveSettings WaveSaveSettingsFor(const TMPEGEncodeJob& job) {
    TAVISaveSettings s;
    if (HasAudioSource(job)) s.AudioSourceFormat = job.PCMWaveFormat();
    // Audio is always on, and HasVideoSource stays false, so video cannot be chosen.
    s.AudioEnabled = true;
    s.AudioTargetFormat = job.OutputConfig_Wave.Format;
    return s;
}

void ApplyWaveSave(TMPEGEncodeJob& job, const TAVISaveSettings& s, const std::string& file) {
    job.OutputConfig_Wave.OutputFileName = file;
    // An empty format means the PCM is written as it comes.
    job.OutputConfig_Wave.Format = s.AudioTargetFormat;
}

int PictureFilterIndex(const TMPEGEncodeJob& job) {
    // Returns 1 for PPM and 0 for anything else, matching the order of kPictureSaveFilter.
    return job.OutputConfig_Graphic.OutputType == MPEGEncodeJob_OutputGraphicConfig_OutputType_PPM ? 1 : 0;
}

std::string SuggestPictureName(const TMPEGEncodeJob& job, const TEnvironmentSettings& env) {
    if (!Trim(job.OutputConfig_Graphic.OutputFileName).empty())
        return job.OutputConfig_Graphic.OutputFileName;
    // Falls back to the name last stored in the program's settings.
    return env.BMPSaveFileName;
}

void ApplyPictureSave(TMPEGEncodeJob& job, TEnvironmentSettings& env, const std::string& file,
                      int filterIndex) {
    job.OutputConfig_Graphic.OutputType = filterIndex == 1 ? MPEGEncodeJob_OutputGraphicConfig_OutputType_PPM
                                                           : MPEGEncodeJob_OutputGraphicConfig_OutputType_BMP;
    job.OutputConfig_Graphic.OutputFileName = file;
    // Only the file part is remembered; the folder is dropped.
    env.BMPSaveFileName = ExtractFileName(file);
}

} // namespace larkeen
