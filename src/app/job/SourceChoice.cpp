/*
 * Turns the description of a chosen video or audio file into changes to an encode job.
 * ProbeSourceFile builds a TSourceFileInfo through the reader plugins or the demultiplexer probe.
 * ChooseVideoSource or ChooseAudioSource then copy size, frame rate, aspect, sampling frequency
 * and channel mode into the job wherever the matching _ReadOnly flag is clear. Both end in
 * ChooseOutputStreamType, which picks the output stream type from the streams present and whether
 * either came through the demultiplexer, then gives the output name the extension for that type.
 * The rule functions keep no state and can be called alone.
 */
#include "app/job/SourceChoice.h"
#include "MPEGEncoder/audio/AudioTables.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "MPEGEncoder/video/FrameRateCodes.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "source/plugin/CXPluginList.h"

namespace larkeen {

namespace {

// MPEG-1 audio sampling frequencies in header-index order.
constexpr int kSamplingFrequencies[] = {44100, 48000, 32000};

std::string SourceName(const std::string& fileName, const TSourceFileInfo& info) {
    std::string name = Trim(fileName);
    if (info.Demultiplexed && !HasMuxPrefix(name)) return kMuxPrefix + name;
    return name;
}

// A mono source must not leave a stereo bit rate that mono cannot carry
// (224 kbit/s Layer II): the rate moves to the nearest one the mode allows,
// or, when the rate is locked, the sound stays stereo.
void KeepBitRateInChannelRange(TMPEGAudioConfig& a) {
    // Stream types above MPEG-1 Layer 3 return at once, so kLayerInfo is only indexed by
    // StreamType for the types up to it.
    if (a.StreamType > MPEGAudioEncoder_StreamType_MPEG1_Layer3) return;
    const mpegaudio::TLayerInfo& row = mpegaudio::kLayerInfo[a.StreamType];
    const bool mono = a.ChannelMode == 3;
    // The table holds kbit/s, so the bounds are scaled to bit/s to compare with BitRate();
    // ChannelMode 3 takes the mono limits, any other mode the stereo ones.
    const int lo = (mono ? row.MonoMin : row.StereoMin) * 1000;
    const int hi = (mono ? row.MonoMax : row.StereoMax) * 1000;
    const int rate = a.BitRate();
    if (rate >= lo && rate <= hi) return;
    // With the rate locked, a mono setting falls back to mode 0 so the locked rate stays usable; a
    // stereo setting out of range is left as it is.
    if (a.BitRate_ReadOnly) {
        if (mono) a.ChannelMode = 0;
        return;
    }
    // Example: with bounds lo 32000 and hi 192000, a rate of 384000 becomes 192000 and one of
    // 16000 becomes 32000.
    a.SetBitRate(std::clamp(rate, lo, hi));
}

// Audio steps that also run when a video file brings its own audio.
void ApplyAudioSource(TMPEGEncodeJob& job, const std::string& fileName, const TSourceFileInfo& info,
                      const TSourceChoiceOptions& options) {
    TMPEGAudioConfig& a = job.MPEG.Audio;
    TMPEGEncodeJob_Source& src = job.Source();
    if (info.HasAudio) {
        // ChooseSamplingFrequency returns 0 for an unknown source rate (SamplesPerSec 0), and the
        // if then keeps the configured frequency.
        if (!a.SamplingFrequency_ReadOnly) {
            if (int rate = ChooseSamplingFrequency(info.SamplesPerSec)) a.SamplingFrequency = rate;
        }
        // Mono is not offered while CantUseMono is set; such a source is encoded as stereo.
        if (!a.ChannelMode_ReadOnly) a.ChannelMode = info.Channels == 1 && !a.CantUseMono ? 3 : 0;
        // Runs after the channel mode is set, because the allowed bit rate range depends on it.
        KeepBitRateInChannelRange(a);
        // Source ranges and the audio effect are switched off for a new audio source, so nothing
        // set for the previous file carries over.
        src.Video.SourceRange.Enabled = false;
        src.Audio.SourceRange.Enabled = false;
        src.Audio.Effect.Enabled = false;
    }
    // Stored whether or not the file has audio, since ChooseAudioSource also accepts a file that
    // has only video.
    src.Audio.SourceFileName = SourceName(fileName, info);
    // The output name follows the audio file only when there is no video source yet or the current
    // output name has no folder. Example: with video "/v/a.avi" and output "/o/a.mpg", choosing
    // "/s/b.wav" leaves the output name alone.
    if (src.Video.SourceFileName.empty() || ExtractFilePath(job.OutputFileName).empty())
        job.OutputFileName = DeriveOutputFileName(job.OutputFileName, StripMuxPrefix(fileName),
                                                  OutputExtension(job.MPEG), options.OutputFolder);
}

} // namespace

bool HasMuxPrefix(const std::string& name) {
    std::string t = Trim(name);
    return StartsWithText(t, kMuxPrefix);
}

std::string StripMuxPrefix(const std::string& name) {
    std::string t = Trim(name);
    if (StartsWithText(t, kMuxPrefix))
        return Trim(std::string_view(t).substr(std::char_traits<char>::length(kMuxPrefix)));
    return t;
}

namespace {

// What keeps a file from being read at all; empty when it can be opened and
// holds bytes.
std::string FileProblem(const std::string& name) {
    // stat runs first, so a missing file reports its own errno text before the folder and
    // read-permission checks; access then tests readability for the current process.
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "a folder, not a file";
    if (::access(name.c_str(), R_OK) != 0) return std::strerror(errno);
    // Only regular files are judged by size; devices and pipes may report 0 bytes and still
    // deliver data.
    if (S_ISREG(st.st_mode) && st.st_size == 0) return "the file is empty";
    return {};
}

// "The image source is unavailable: NAME (cause)", or the bare text when
// there is no name.
std::string UnavailableMessage(const char* text, const std::string& fileName, const TSourceFileInfo& info) {
    if (Trim(fileName).empty()) return text;
    std::string message = std::string(text) + ": " + StripMuxPrefix(Trim(fileName));
    if (!info.Problem.empty()) message += " (" + info.Problem + ")";
    return message;
}

} // namespace

TSourceFileInfo ProbeSourceFile(TCXPluginList& plugins, const std::string& fileName, uint32_t streamTypes,
                                const TMPEGSourceProbe& mpegProbe) {
    TSourceFileInfo info;
    const std::string name = Trim(fileName);
    // An empty name probes nothing and comes back with only Problem set, which the Choose
    // functions turn into their unavailable error.
    if (name.empty()) {
        info.Problem = "no file name";
        return info;
    }
    // Fallback through the demultiplexer probe. It starts from a copy of info, which is still all
    // defaults wherever this is called. Problem is filled from FileProblem or, for a readable
    // file, "not a recognised media file", and that copy is returned when there is no probe or the
    // probe finds nothing. A successful probe result is returned as given, only marked
    // Demultiplexed.
    auto probeMPEG = [&](const std::string& file) {
        TSourceFileInfo none = info;
        none.Problem = FileProblem(file);
        if (none.Problem.empty()) none.Problem = "not a recognised media file";
        if (!mpegProbe) return none;
        auto r = mpegProbe(file);
        if (!r) return none;
        r->Demultiplexed = true;
        return *r;
    };
    if (HasMuxPrefix(name)) return probeMPEG(StripMuxPrefix(name));
    if (FileExists(name)) {
        TCXFileRef file;
        // A plugin rejecting the file with ECXFileError leaves file empty, so the MPEG probe gets
        // its turn below; any other exception propagates.
        try {
            file = plugins.OpenMedia(name, streamTypes);
        } catch (const ECXFileError&) {
        }
        if (file) {
            if (file->HasVideo()) {
                const TCX_StreamInfo& v = file->VideoInfo();
                // Only 24-bit video is accepted; any other bit depth raises instead of falling
                // back to the probe.
                if (v.BitCount != 24) throw EMPEGEncodeJobSourceError("Invalid color number");
                info.HasVideo = true;
                info.Width = static_cast<int32_t>(v.Width);
                info.Height = static_cast<int32_t>(v.Height);
                // Rate/Scale is a fraction, e.g. 30000/1001 gives about 29.97; Scale 0 leaves the
                // rate unknown (0).
                info.FrameRate = v.Scale ? static_cast<double>(v.Rate) / v.Scale : 0;
            }
            if (file->HasAudio()) {
                const TCX_StreamInfo& a = file->AudioInfo();
                info.HasAudio = true;
                // Scale 0 gives 0, which ChooseSamplingFrequency treats as unknown.
                info.SamplesPerSec = a.Scale ? static_cast<int32_t>(a.Rate / a.Scale) : 0;
                info.Channels = static_cast<int32_t>(a.Channels);
            }
            // Returned even when the opened file reports neither stream; Problem then stays empty.
            return info;
        }
    }
    // Missing files and existing files that no plugin opened end here.
    return probeMPEG(name);
}

// ---- Rules -------------------------------------------------------------------------------

std::optional<int> ChooseFrameRate(double fps) {
    // The negated test also rejects NaN.
    if (!(fps > 0)) return std::nullopt;
    const auto offered = OfferedFrameRates();
    std::optional<int> best;
    double bestKey = std::numeric_limits<double>::infinity();
    // The slowest offered rate that is a whole multiple of the material's rate.
    for (int value : offered) {
        const double r = MaterialFrameRate(value);
        // fps * round(r / fps) is the multiple of fps nearest r, so d is how far r falls below it.
        // Example: fps 25 against r 50 gives 25*2-50 = 0 and qualifies; against r 24 it gives
        // 25*1-24 = 1 and fails. When r is under half of fps the multiple is 0 and d is negative.
        const double d = fps * std::round(r / fps) - r;
        // Among qualifying rates the smallest d wins; the strict < keeps the earlier one on ties.
        if (d >= 0 && d < 0.1 && d < bestKey) {
            best = value;
            bestKey = d;
        }
    }
    // bestKey is still infinity when nothing qualified, so the next pass can reuse it.
    if (best) return best;
    // Second pass: the lowest offered rate at or above fps.
    for (int value : offered) {
        const double r = MaterialFrameRate(value);
        if (r >= fps && r < bestKey) {
            best = value;
            bestKey = r;
        }
    }
    if (best) return best;
    // Reached only when every offered rate is below fps, so the smallest distance picks the
    // highest of them; an empty offered list gives none.
    for (int value : offered) {
        const double d = std::fabs(MaterialFrameRate(value) - fps);
        if (d < bestKey) {
            best = value;
            bestKey = d;
        }
    }
    return best;
}

TOutputAspect OutputAspectForSource(TMPEGVideoEncoder_StreamType streamType, uint32_t sourceAspect) {
    if (streamType == MPEGVideoEncoder_StreamType_MPEG2) {
        // For MPEG-2, codes not listed below give aspect 1 and leave the video format unchanged.
        TOutputAspect out{1, std::nullopt};
        switch (sourceAspect) {
        case 3:
        case 6:
        case 14:
            out.AspectRatio = 3; // 16:9
            break;
        case 8:
        case 12:
        case 13:
        case 44:
            out.AspectRatio = 2; // 4:3
            break;
        case 15:
            out.AspectRatio = 4; // 2.11:1
            break;
        }
        // Some codes also fix the video format: 3 and 8 set PAL; 6, 12 and 44 set NTSC; the rest
        // leave it.
        if (sourceAspect == 3 || sourceAspect == 8) out.VideoFormat = MPEGVideoFormat_PAL;
        if (sourceAspect == 6 || sourceAspect == 12 || sourceAspect == 44)
            out.VideoFormat = MPEGVideoFormat_NTSC;
        return out;
    }
    // Other stream types keep 3, 6 and 8 as they are, fold 44 into 12 and map everything else to
    // 1.
    switch (sourceAspect) {
    case 3:
    case 6:
    case 8:
        return {static_cast<int>(sourceAspect), std::nullopt};
    case 12:
    case 44:
        return {12, std::nullopt};
    default:
        return {1, std::nullopt};
    }
}

int ChooseSamplingFrequency(int sourceRate) {
    // 0 means no choice, and ApplyAudioSource then keeps the configured frequency.
    if (sourceRate <= 0) return 0;
    int best = 0;
    long long bestKey = std::numeric_limits<long long>::max();
    // First pass: the supported rate that is a whole multiple of the source, with the smallest
    // factor. Example: 16000 divides 32000 (factor 2) and 48000 (factor 3), so 32000 wins; 22050
    // gives 44100.
    for (int r : kSamplingFrequencies)
        if (r % sourceRate == 0 && r / sourceRate < bestKey) {
            best = r;
            bestKey = r / sourceRate;
        }
    if (best) return best;
    // A multiple of a supported rate (88200, 96000) is taken down by whole steps.
    for (int r : kSamplingFrequencies)
        if (sourceRate % r == 0 && sourceRate / r < bestKey) {
            // bestKey is still at its maximum here because the first pass found nothing. Example:
            // 96000 is 2 x 48000 and 3 x 32000, so 48000 wins.
            best = r;
            bestKey = sourceRate / r;
        }
    if (best) return best;
    // Last pass: the nearest supported rate, with the strict < keeping the earlier entry in the
    // order 44100, 48000, 32000 on ties. Example: 22000 is 10000 from 32000 and 22100 from 44100,
    // so 32000.
    for (int r : kSamplingFrequencies)
        if (std::llabs(static_cast<long long>(r) - sourceRate) < bestKey) {
            best = r;
            bestKey = std::llabs(static_cast<long long>(r) - sourceRate);
        }
    return best;
}

std::string OutputExtension(const TMPEGConfig& config) {
    switch (config.OutputStreamType) {
    case MPEG_OutputStreamType_VideoOnly:
        return config.Video.StreamType == MPEGVideoEncoder_StreamType_MPEG2 ? ".m2v" : ".m1v";
    case MPEG_OutputStreamType_AudioOnly:
        switch (config.Audio.StreamType) {
        case MPEGAudioEncoder_StreamType_MPEG1_Layer1:
            return ".mpa";
        case MPEGAudioEncoder_StreamType_MPEG1_Layer3:
            return ".mp3";
        // Layer II and any other audio stream type.
        default:
            return ".mp2";
        }
    default:
        return ".mpg";
    }
}

std::string DeriveOutputFileName(const std::string& currentOutput, const std::string& sourceName,
                                 const std::string& ext, const std::string& outputFolder) {
    const std::string source = StripMuxPrefix(sourceName);
    // Example: current "a.mpg" with no folder, source "/v/clip.avi" and ext ".mpg" give
    // "/v/clip.mpg", beside the source.
    if (ExtractFilePath(currentOutput).empty()) return ChangeFileExt(source, ext);
    // Example: current "/o/x.mpg" with output folder "/f" gives "/f/clip.mpg"; without a folder it
    // gives "/o/clip.mpg".
    const std::string file = ChangeFileExt(ExtractFileName(source), ext);
    if (!outputFolder.empty()) return IncludeTrailingPathDelimiter(outputFolder) + file;
    return ExtractFilePath(currentOutput) + file;
}

// ---- Choosing ----------------------------------------------------------------------------

void ChooseVideoSource(TMPEGEncodeJob& job, const std::string& fileName, const TSourceFileInfo& info,
                       const TSourceChoiceOptions& options) {
    // A file with only audio is still accepted as the video source; the video settings are then
    // left alone and the audio is taken from it.
    if (!info.HasVideo && !info.HasAudio)
        throw EMPEGEncodeJobSourceError(
            UnavailableMessage("The image source is unavailable", fileName, info));
    TMPEGVideoConfig& v = job.MPEG.Video;
    TMPEGEncodeJob_Source& src = job.Source();
    if (info.HasVideo) {
        if (!v.Width_ReadOnly) v.Width = info.Width;
        if (!v.Height_ReadOnly) v.Height = info.Height;
        if (!v.FrameRate_ReadOnly) {
            // A rate ChooseFrameRate cannot place, such as an unknown 0, keeps the configured
            // FrameRate.
            if (auto rate = ChooseFrameRate(info.FrameRate)) v.FrameRate = *rate;
        }
        // Interlace and source aspect are judged from the picture size and rate; the output aspect
        // and video format then follow from the source aspect under the current video stream type.
        src.Video.InterlaceImage = IsInterlacedSourceFormat(info.Width, info.Height, info.FrameRate);
        src.Video.AspectRatio = SourceAspectForSize(info.Width, info.Height);
        const TOutputAspect aspect = OutputAspectForSource(v.StreamType, src.Video.AspectRatio);
        if (!v.AspectRatio_ReadOnly) v.AspectRatio = aspect.AspectRatio;
        if (aspect.VideoFormat && !v.VideoFormat_ReadOnly) v.VideoFormat = *aspect.VideoFormat;
        // Ranges, inverse telecine with its list and forced pictures are switched off or cleared,
        // so nothing set for the previous file carries over.
        src.Video.SourceRange.Enabled = false;
        src.Audio.SourceRange.Enabled = false;
        src.Video.EnableDeinterlaceEx = false;
        src.Video.DeinterlaceEx.Clear();
        src.Video.EnableForceIPict = false;
        // Set after InterlaceImage so the output follows the new source.
        if (!v.Interlace_ReadOnly) v.Interlace = src.Video.InterlaceImage;
    }
    src.Video.SourceFileName = SourceName(fileName, info);
    // The extension here is the one for the current output type; ChooseOutputStreamType below
    // replaces it once the type is settled.
    job.OutputFileName = DeriveOutputFileName(job.OutputFileName, StripMuxPrefix(fileName),
                                              OutputExtension(job.MPEG), options.OutputFolder);
    // The same file supplies the audio when it has any; otherwise the audio source name is
    // cleared.
    if (info.HasAudio)
        ApplyAudioSource(job, fileName, info, options);
    else
        src.Audio.SourceFileName.clear();
    // Passing a default TSourceFileInfo as audio when the file has none makes hasAudio false in
    // ChooseOutputStreamType.
    ChooseOutputStreamType(job, info, info.HasAudio ? info : TSourceFileInfo{});
}

void ChooseAudioSource(TMPEGEncodeJob& job, const std::string& fileName, const TSourceFileInfo& info,
                       const TSourceFileInfo& video, const TSourceChoiceOptions& options) {
    // Only a file with no stream at all is refused; a file with only video passes, and
    // ApplyAudioSource then sets just its name and, where due, the output name.
    if (!info.HasVideo && !info.HasAudio)
        throw EMPEGEncodeJobSourceError(
            UnavailableMessage("The audio source is unavailable", fileName, info));
    ApplyAudioSource(job, fileName, info, options);
    // video is the caller's description of the current video source, so whether its stream was
    // demultiplexed still counts.
    ChooseOutputStreamType(job, video, info);
}

void ChooseOutputStreamType(TMPEGEncodeJob& job, const TSourceFileInfo& video, const TSourceFileInfo& audio) {
    TMPEGConfig& c = job.MPEG;
    // A locked type is kept, but the extension below is still brought in line with it.
    if (!c.OutputStreamType_ReadOnly) {
        const bool hasVideo = video.HasVideo;
        const bool hasAudio = audio.HasAudio;
        // Any demultiplexed source forces a system type; with neither stream present this branch
        // chooses audio only.
        if (video.Demultiplexed || audio.Demultiplexed) {
            c.OutputStreamType = hasVideo && hasAudio ? MPEG_OutputStreamType_System_VideoAudio
                                 : hasVideo           ? MPEG_OutputStreamType_System_VideoOnly
                                                      : MPEG_OutputStreamType_System_AudioOnly;
            // The system stream type is adjusted only when video is present and the type is not
            // locked.
            if (hasVideo && !c.System.StreamType_ReadOnly) {
                // A passed-through stream decides by its own kind.
                const bool mpeg2 = video.Demultiplexed
                                       ? video.VideoIsMPEG2
                                       : c.Video.StreamType == MPEGVideoEncoder_StreamType_MPEG2;
                TMPEGSystemEncoder_StreamType& s = c.System.StreamType;
                // MPEG-2 video keeps Program or SuperVideoCD_VBR and is moved to Program from any
                // other type; MPEG-1 video keeps any type in the enum range MPEG1 through
                // MPEG1_VideoCD_Illegal and is moved to MPEG1 otherwise.
                if (mpeg2) {
                    if (s != MPEGSystemEncoder_StreamType_MPEG2_Program &&
                        s != MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR)
                        s = MPEGSystemEncoder_StreamType_MPEG2_Program;
                } else if (s < MPEGSystemEncoder_StreamType_MPEG1 ||
                           s > MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal) {
                    s = MPEGSystemEncoder_StreamType_MPEG1;
                }
            }
        } else if (hasVideo == hasAudio) {
            // Without demultiplexed sources, both streams or neither give a video+audio system
            // stream, and exactly one gives the matching elementary stream.
            c.OutputStreamType = MPEG_OutputStreamType_System_VideoAudio;
        } else {
            c.OutputStreamType = hasAudio ? MPEG_OutputStreamType_AudioOnly : MPEG_OutputStreamType_VideoOnly;
        }
    }
    // An empty output name stays empty; otherwise only its extension changes, e.g. "/o/a.mpg"
    // becomes "/o/a.mp3" for Layer 3 audio only.
    if (!job.OutputFileName.empty())
        job.OutputFileName = ChangeFileExt(job.OutputFileName, OutputExtension(c));
}

} // namespace larkeen
