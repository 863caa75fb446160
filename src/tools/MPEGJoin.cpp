/*
 * Joins parts of several MPEG files into one system stream. PlanJoin opens each piece and checks
 * it. Video is checked against the first accepted piece and the output type, and audio against the
 * first audio found. It also merges a sequence header for the whole join. With correction on, a
 * failing piece is marked Excluded instead of stopping the run. RunMPEGJoin then makes three
 * passes: video pieces through TMPEGJoinVideo into a temporary cut stream, audio through
 * TMPEGJoinAudio placed at each piece's output times, and a final multiplex into a TSafeOutputFile
 * committed only at the end. TJoinRun maps each pass onto one progress fraction.
 */
#include "tools/MPEGJoin.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/LargeCutStream.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/SafeOutputFile.h"
#include "MPEGEncoder/system/Demux.h"
#include "MPEGEncoder/system/Engine.h"
#include "MPEGEncoder/system/Headers.h"
#include "MPEGEncoder/system/SystemEncoder.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "tools/AudioJoin.h"
#include "tools/MPEGToolErrors.h"
#include "tools/SourceProbe.h"
#include "tools/VideoJoin.h"

namespace larkeen {

namespace {

// Shares of the whole run in the progress fraction.
constexpr double kVideoShare = 0.3, kAudioShare = 0.1, kMultiplexShare = 0.6;
// The multiplex adds pack and packet headers: its output is a little larger
// than its input (an estimate for the progress display only).
constexpr double kMultiplexGrowth = 1.05;

// State of one accepted piece, kept from planning through both passes. The video pass fills Piece,
// and the audio pass reads its source and output times from it. Item points into the caller's
// list.
struct TJoinSource {
    TMPEGTool_CutItem* Item = nullptr;
    int32_t Number = 0; // 1-based, in the list
    std::unique_ptr<TMPEGDemultiplexorStream> Video, Audio;
    TMPEGVideoSequenceInfo VideoInfo;
    TMPEGAudioFrameHeader AudioHeader;
    TMPEGSourceTimes Times;
    int64_t FileSize = 0;
    TMPEGJoinVideoPiece Piece;
};

// Index 0 asks for the first stream of the kind. A raised EMPEGSystemEncoderError becomes a null
// pointer, so callers test presence by pointer.
std::unique_ptr<TMPEGDemultiplexorStream> OpenStream(const std::string& name, int32_t kind) {
    try {
        return std::make_unique<TMPEGDemultiplexorStream>(name, kind, 0);
    } catch (const EMPEGSystemEncoderError&) {
        return nullptr; // no such stream, or not MPEG at all
    }
}

// Used in error messages; the bit rate is cut to whole kbit/s, e.g. 224000 gives 224.
std::string AudioText(const TMPEGAudioFrameHeader& h) {
    return Format("Layer %d %d Hz %d kbit/s", h.Layer, h.SamplingRate, h.BitRate / 1000);
}

// What keeps a video from joining the reference; empty when nothing.
std::string VideoDifference(const TMPEGVideoSequenceInfo& r, const TMPEGVideoSequenceInfo& o) {
    auto kind = [](const TMPEGVideoSequenceInfo& v) { return v.MPEG2 ? "MPEG-2" : "MPEG-1"; };
    // The checks run in a fixed order, and only the first difference found is reported.
    if (o.MPEG2 != r.MPEG2) return Format("%s video instead of %s", kind(o), kind(r));
    if (o.HorizontalSize != r.HorizontalSize || o.VerticalSize != r.VerticalSize)
        return Format("picture size %dx%d instead of %dx%d", o.HorizontalSize, o.VerticalSize,
                      r.HorizontalSize, r.VerticalSize);
    if (o.FrameRateCode != r.FrameRateCode || o.FrameRateExtensionN != r.FrameRateExtensionN ||
        o.FrameRateExtensionD != r.FrameRateExtensionD)
        return Format("frame rate %s instead of %s fps", FormatFrameRate(o.FrameRate()).c_str(),
                      FormatFrameRate(r.FrameRate()).c_str());
    if (o.AspectRatioCode != r.AspectRatioCode)
        return Format("aspect ratio code %d instead of %d", o.AspectRatioCode, r.AspectRatioCode);
    // Both quantization matrices are compared bytewise over 64 bytes each.
    if (std::memcmp(o.IntraMatrix, r.IntraMatrix, 64) != 0 ||
        std::memcmp(o.NonIntraMatrix, r.NonIntraMatrix, 64) != 0)
        return "other quantization matrices";
    if (o.ProfileAndLevel != r.ProfileAndLevel || o.ProgressiveSequence != r.ProgressiveSequence ||
        o.ChromaFormat != r.ChromaFormat || o.LowDelay != r.LowDelay)
        return "other sequence extension values (profile and level, progressive sequence, chroma format or "
               "low "
               "delay)";
    // Display extensions are compared only when both sides carry one. A piece without one always
    // passes this check.
    if (o.HasDisplayExtension && r.HasDisplayExtension &&
        (o.VideoFormat != r.VideoFormat || o.ColourDescription != r.ColourDescription ||
         o.ColourPrimaries != r.ColourPrimaries || o.TransferCharacteristics != r.TransferCharacteristics ||
         o.MatrixCoefficients != r.MatrixCoefficients || o.DisplayHorizontalSize != r.DisplayHorizontalSize ||
         o.DisplayVerticalSize != r.DisplayVerticalSize))
        return "other display extension values";
    return {};
}

// What the output type refuses in a video; empty when nothing.
std::string OutputTypeDifference(TMPEGSystemEncoder_StreamType type, const TMPEGVideoSequenceInfo& v) {
    // Both Video-CD variants refuse MPEG-2 video, and only the Super Video CD VBR type refuses
    // MPEG-1. Every other type takes either.
    const bool videoCD = type == MPEGSystemEncoder_StreamType_MPEG1_VideoCD ||
                         type == MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal;
    if (videoCD && v.MPEG2) return Format("a %s needs MPEG-1 video", MPEGSystemStreamTypeName(type));
    if (type == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR && !v.MPEG2)
        return Format("a %s needs MPEG-2 video", MPEGSystemStreamTypeName(type));
    return {};
}

// Marked noreturn so a caller can use it as the whole body of an if.
[[noreturn]] void Incompatible(const std::string& name, const std::string& why) {
    throw EMPEGCutError(
        Format("The file %s is incompatible with the other MPEG files (%s)", name.c_str(), why.c_str()));
}

// Opens one piece's streams; raises for a file that is not MPEG or has no video.
TJoinSource OpenSource(TMPEGTool_CutItem& item) {
    TJoinSource s;
    s.Item = &item;
    {
        // The block closes this handle before the demultiplexor streams open the file again by
        // name.
        TLargeFileStream file(item.FileName, fmOpenRead | fmShareDenyWrite);
        s.FileSize = file.GetSize();
        s.Times = ReadMPEGSourceTimes(file);
    }
    s.Video = OpenStream(item.FileName, MPEGStreamKind_Video);
    s.Audio = OpenStream(item.FileName, MPEGStreamKind_Audio);
    // No stream of either kind means the file is not MPEG. Audio without video gets its own
    // message.
    if (!s.Video && !s.Audio)
        throw EMPEGCutError(Format("The file %s is not an MPEG file", item.FileName.c_str()));
    if (!s.Video) throw EMPEGCutError(Format("The file %s has no video stream", item.FileName.c_str()));
    s.VideoInfo = s.Video->Format().Video;
    if (s.Audio) {
        uint8_t head[4] = {};
        s.Audio->Seek(soFromBeginning, 0);
        // Audio whose first four bytes do not decode as an MPEG audio header is dropped, so the
        // piece is treated as having no audio.
        if (s.Audio->Read(head, 4) != 4 || !DecodeMPEGAudioHeader(head, s.AudioHeader)) s.Audio.reset();
        // The probe read moved the position, so the stream is rewound for the audio pass.
        if (s.Audio) s.Audio->Seek(soFromBeginning, 0);
    }
    return s;
}

// The join's sequence header and audio reference, from the pieces that pass.
struct TJoinPlan {
    // Only accepted pieces, in list order; excluded ones never appear here.
    std::vector<TJoinSource> Sources;
    TMPEGVideoSequenceInfo Header;
    bool HasAudio = false;
    TMPEGAudioFrameHeader AudioReference;
};

// The first accepted piece sets the reference header. VideoDifference compares later pieces
// against it, but only fields this loop never changes, plus a display extension once one has been
// adopted. The merged fields (bit rate, VBV buffer, constrained flag) are never compared.
TJoinPlan PlanJoin(TMPEGTool_CutList& list, TMPEGSystemEncoder_StreamType type, bool correct) {
    TJoinPlan plan;
    bool haveVideo = false, variable = false;
    for (size_t k = 0; k < list.size(); ++k) {
        TMPEGTool_CutItem& item = list[k];
        // Clears marks from an earlier check, so a rerun judges every piece anew.
        item.Excluded = false;
        item.ExcludedReason.clear();
        // Only EMPEGCutError is caught below. File and system-layer errors always propagate, even
        // with correction on.
        try {
            TJoinSource s = OpenSource(item);
            s.Number = static_cast<int32_t>(k + 1);
            if (haveVideo) {
                if (const std::string why = VideoDifference(plan.Header, s.VideoInfo); !why.empty())
                    Incompatible(item.FileName, why);
            }
            if (const std::string why = OutputTypeDifference(type, s.VideoInfo); !why.empty())
                throw EMPEGCutError(
                    Format("The file %s cannot be joined: %s", item.FileName.c_str(), why.c_str()));
            if (s.Audio && plan.HasAudio) {
                if (const std::string why = MPEGJoinAudioDifference(plan.AudioReference, s.AudioHeader);
                    !why.empty())
                    Incompatible(item.FileName, "audio " + why);
            } else if (s.Audio) {
                // Only the first audio must be MPEG-1 (ID 1). Later audio is checked just against
                // that reference.
                if (s.AudioHeader.ID != 1)
                    throw EMPEGCutError(
                        Format("The file %s cannot be joined: its audio (%s) is not MPEG-1 audio",
                               item.FileName.c_str(), AudioText(s.AudioHeader).c_str()));
            }
            // Passed: it shapes the join's header.
            const TMPEGVideoSequenceInfo& v = s.VideoInfo;
            if (!haveVideo) {
                plan.Header = v;
                haveVideo = true;
            } else {
                TMPEGVideoSequenceInfo& h = plan.Header;
                // Any difference in bit rate between accepted pieces marks the join as variable
                // rate.
                variable = variable || v.BitRateValue != h.BitRateValue;
                // Takes the largest VBV buffer size, so the header announces a buffer that no
                // piece exceeds.
                h.VBVBufferSizeValue = std::max(h.VBVBufferSizeValue, v.VBVBufferSizeValue);
                // The join is constrained-parameters only when every piece is.
                h.ConstrainedParameters = h.ConstrainedParameters && v.ConstrainedParameters;
                // The first display extension seen is adopted whole. Pieces after it are then
                // compared against it.
                if (!h.HasDisplayExtension && v.HasDisplayExtension) {
                    h.HasDisplayExtension = true;
                    h.VideoFormat = v.VideoFormat;
                    h.ColourDescription = v.ColourDescription;
                    h.ColourPrimaries = v.ColourPrimaries;
                    h.TransferCharacteristics = v.TransferCharacteristics;
                    h.MatrixCoefficients = v.MatrixCoefficients;
                    h.DisplayHorizontalSize = v.DisplayHorizontalSize;
                    h.DisplayVerticalSize = v.DisplayVerticalSize;
                }
            }
            if (s.Audio && !plan.HasAudio) {
                plan.HasAudio = true;
                plan.AudioReference = s.AudioHeader;
            }
            // Tells the caller which accepted pieces bring audio; excluded pieces skip this line.
            item.HasAudio = s.Audio != nullptr;
            plan.Sources.push_back(std::move(s));
        } catch (const EMPEGCutError& e) {
            if (!correct) throw;
            item.Excluded = true;
            item.ExcludedReason = e.what();
        }
    }
    // A variable join gets the all-ones bit_rate value, the MPEG video syntax's mark for variable
    // rate: 18 bits for MPEG-1, 30 with the extension for MPEG-2.
    if (variable) plan.Header.BitRateValue = plan.Header.MPEG2 ? 0x3FFFFFFF : 0x3FFFF;
    return plan;
}

// The error_code overload returns false instead of throwing when a path does not exist yet, as
// with a new output file.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// Holds a reference to the caller's options, which must outlive the run, and the total input size
// that every pass divides by.
class TJoinRun {
public:
    TJoinRun(const TMPEGJoinOptions& options, int64_t totalInput) : options_(options), total_(totalInput) {}

    void Report(double fraction, const std::string& text, int64_t bytes = 0) {
        if (!options_.OnProgress) return;
        TMPEGJoinProgress p;
        // Callers may overshoot, e.g. with the multiplex estimate, so the fraction is clamped.
        p.Fraction = std::clamp(fraction, 0.0, 1.0);
        p.Text = text;
        p.InputBytes = bytes;
        options_.OnProgress(p);
    }
    // The share of a pass done after `done` of the total input bytes.
    double Pass(double before, double share, int64_t done) const {
        // Example: with 200 MB of input and 50 MB read in the audio pass, 0.3 + 0.1 × 0.25 =
        // 0.325. With no input the full share is returned.
        return before + share * (total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_) : 1.0);
    }

private:
    const TMPEGJoinOptions& options_;
    int64_t total_;
};

} // namespace

// The plan is thrown away. Only the marks left on the list items (Excluded, ExcludedReason,
// HasAudio) remain.
void CheckMPEGJoinList(TMPEGTool_CutList& list, TMPEGSystemEncoder_StreamType type, bool correct) {
    PlanJoin(list, type, correct);
}

TMPEGSystemEncoder_StreamType GuessMPEGJoinStreamType(const std::string& fileName) {
    TMPEGSourceTimes times;
    {
        TLargeFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
        times = ReadMPEGSourceTimes(file);
    }
    // The pack layer is only a fallback for a file without video. The video's own MPEG-2 flag
    // overrides it.
    bool mpeg2 = times.PackLayer == 2;
    if (auto video = OpenStream(fileName, MPEGStreamKind_Video)) mpeg2 = video->Format().Video.MPEG2;
    // Packs in CD sectors choose a CD type, and the video kind picks which one.
    if (times.SectorPacks)
        return mpeg2 ? MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR
                     : MPEGSystemEncoder_StreamType_MPEG1_VideoCD;
    return mpeg2 ? MPEGSystemEncoder_StreamType_MPEG2_Program : MPEGSystemEncoder_StreamType_MPEG1;
}

TMPEGJoinResult RunMPEGJoin(TMPEGTool_CutList& list, const std::string& output,
                            const TMPEGJoinOptions& options) {
    if (output.empty()) throw EMPEGCutError("No output file name was specified");
    if (list.empty()) throw EMPEGCutError("No source files were specified");
    for (const TMPEGTool_CutItem& item : list) {
        if (item.FileName.empty()) throw EMPEGCutError("No input file name was specified");
        // Checked before any file is opened, so writing the join can never overwrite one of its
        // own inputs.
        if (SameFile(item.FileName, output))
            throw EMPEGCutError(Format("The output file %s is also one of the pieces", output.c_str()));
    }
    TJoinPlan plan = PlanJoin(list, options.StreamType, options.Correct);
    // With correction on, every piece can be excluded, which leaves nothing to join.
    if (plan.Sources.empty()) throw EMPEGCutError("No source files were specified");
    // Clears OutputStart, OutputEnd and Pictures on every item, so excluded pieces show zeros.
    for (TMPEGTool_CutItem& item : list) item.OutputStart = item.OutputEnd = 0, item.Pictures = 0;

    // Sums accepted pieces only. The video and audio passes measure their progress against this
    // sum.
    int64_t totalInput = 0;
    for (const TJoinSource& s : plan.Sources) totalInput += s.FileSize;
    TJoinRun run(options, totalInput);
    // Writing goes to a temporary name; the output appears only at Commit, so any raise before
    // that leaves no output behind.
    TSafeOutputFile out(output);

    // Video: every piece's part behind the join's headers.
    TLargeCutStream videoCut(options.TempFolder);
    TMPEGCutStreamSink videoSink(videoCut);
    TMPEGJoinVideo video(videoSink, plan.Header);
    // The frame period lets Resolve turn each piece's start and end points into clock values.
    const int64_t period = video.FramePeriod();
    int64_t doneBefore = 0;
    for (TJoinSource& s : plan.Sources) {
        TMPEGTool_CutItem& item = *s.Item;
        TMPEGJoinRange range;
        range.Start = item.Start.Resolve(period);
        // Without an End the piece runs to the end of its file.
        if (item.End) {
            range.End = item.End->Resolve(period);
            if (range.End <= range.Start)
                throw EMPEGCutError(Format("The file %s: the end time %s is not after the start time %s",
                                           item.FileName.c_str(), FormatJoinTime(range.End).c_str(),
                                           FormatJoinTime(range.Start).c_str()));
        }
        // Labels look like "a.mpg(2)", with the piece's 1-based place in the list, excluded pieces
        // included.
        const std::string label = Format("%s(%d)", ExtractFileName(item.FileName).c_str(), s.Number);
        // The callback counts whole earlier files plus the position reached in this one. The
        // copying flag chooses between the seeking and the running-time text.
        s.Piece = video.AddPiece(*s.Video, range, item.FileName, [&](int64_t, bool copying) {
            const std::string text =
                copying ? Format("%f sec total... %s", JoinClockSeconds(video.OutputClock()), label.c_str())
                        : "Now seeking... " + label;
            const int64_t done = doneBefore + s.Video->InputPosition();
            run.Report(run.Pass(0, kVideoShare, done), text, done);
        });
        // Adds the whole file size, however much was read, so the next piece's progress starts
        // where this one's share ends.
        doneBefore += s.FileSize;
        // Figures are converted from the join clock to seconds for the caller's item.
        item.OutputStart = JoinClockSeconds(s.Piece.OutputStart);
        item.OutputEnd = JoinClockSeconds(s.Piece.OutputEnd);
        item.Pictures = s.Piece.Pictures;
        item.DroppedPictures = s.Piece.DroppedPictures;
        if (options.OnLog)
            options.OnLog(Format("%s: %lld pictures from %s, at %s in the output", item.FileName.c_str(),
                                 static_cast<long long>(s.Piece.Pictures),
                                 FormatJoinTime(s.Piece.SourceStart).c_str(),
                                 FormatJoinTime(s.Piece.OutputStart).c_str()));
    }
    // Completes the video stream before the audio pass, which needs every piece's output times.
    video.Finish();

    // Audio: every piece's frames where its video lies, silence elsewhere.
    std::unique_ptr<TLargeCutStream> audioCut;
    std::unique_ptr<TMPEGCutStreamSink> audioSink;
    std::unique_ptr<TMPEGJoinAudio> audio;
    // The audio pass runs only when some accepted piece has audio. Then every piece adds to the
    // audio stream, so it covers the whole video timeline.
    if (plan.HasAudio) {
        audioCut = std::make_unique<TLargeCutStream>(options.TempFolder);
        audioSink = std::make_unique<TMPEGCutStreamSink>(*audioCut);
        audio = std::make_unique<TMPEGJoinAudio>(*audioSink, plan.AudioReference);
        doneBefore = 0;
        for (TJoinSource& s : plan.Sources) {
            const std::string label = Format("%s(%d)", ExtractFileName(s.Item->FileName).c_str(), s.Number);
            if (s.Audio) {
                // Both clocks from the video's first presentation.
                const int64_t audioStart = s.Times.AudioMinusVideo() * kMPEGClockUnitsPerTick;
                // The cut start measured from the piece's first picture, the same origin
                // audioStart uses.
                const int64_t videoStart = s.Piece.SourceStart - s.Piece.SourceFirstPicture;
                audio->AddPiece(*s.Audio, audioStart, videoStart, s.Piece.OutputStart, s.Piece.OutputEnd,
                                s.Item->FileName, [&](int64_t) {
                                    const int64_t done = doneBefore + s.Audio->InputPosition();
                                    run.Report(run.Pass(kVideoShare, kAudioShare, done),
                                               Format("%f sec total... %s",
                                                      JoinClockSeconds(audio->OutputClock()), label.c_str()),
                                               done);
                                });
            } else {
                // Encoded silence up to the piece's output end, keeping later pieces' audio
                // aligned with their video.
                audio->AddSilence(s.Piece.OutputEnd);
            }
            // Counted for every piece, silent or not, so byte progress matches the video pass.
            doneBefore += s.FileSize;
        }
    }

    // The final multiplex.
    TMPEGJoinResult result;
    {
        // Scoped so the encoder finishes and is destroyed before Commit moves the file into place.
        TMPEGSystemEncoder encoder(out.Stream(), MPEGSystemEncoderType(options.StreamType));
        encoder.TempFolder = options.TempFolder;
        // Example: 95 MB of video and 5 MB of audio give an expected 105 MB of output.
        const double expected =
            static_cast<double>(videoCut.GetSize() + (audioCut ? audioCut->GetSize() : 0)) * kMultiplexGrowth;
        encoder.OnProgress = [&](TMPEGBaseEncoder&) {
            const int64_t written = encoder.OutputSize();
            // Progress runs from 0.4 to 1.0. The written share is capped at 1 when the estimate
            // runs short, and MB here means 1048576 bytes.
            run.Report(kVideoShare + kAudioShare +
                           kMultiplexShare * std::min(1.0, static_cast<double>(written) / expected),
                       Format("Outputting to file... %f MB", static_cast<double>(written) / 1048576.0),
                       written);
        };
        if (options.OnLog)
            encoder.OnLog = [&](TMPEGBaseEncoder&, const std::string& text) { options.OnLog(text); };
        // The multiplexer reads its sources from where they stand: the start.
        videoCut.Seek(soFromBeginning, 0);
        // Video is added before the optional audio.
        encoder.AddStream(MPEGStreamKind_Video, videoCut);
        if (audioCut) {
            audioCut->Seek(soFromBeginning, 0);
            encoder.AddStream(MPEGStreamKind_Audio, *audioCut);
        }
        encoder.Finish();
        result.Bytes = encoder.OutputSize();
        result.Warning = encoder.Warning();
    }
    // Picture and frame counts come from the join objects, which stay alive after the multiplex.
    result.Pictures = video.Pictures();
    result.Seconds = JoinClockSeconds(video.OutputClock());
    result.AudioFrames = audio ? audio->Frames() : 0;
    result.SilentFrames = audio ? audio->SilentFrames() : 0;
    // Only after a complete multiplex does the output replace its final name.
    out.Commit();
    // A final report at exactly 1.0, with all input counted.
    run.Report(1.0, Format("%f sec total", result.Seconds), totalInput);
    return result;
}

} // namespace larkeen
