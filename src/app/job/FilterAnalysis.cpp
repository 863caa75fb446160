#include "app/job/FilterAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/job/DataReader.h"
#include "app/job/TelecineFrame.h"
#include "filter/engine/VideoFilter.h"
#include "filter/scene/SceneMeasure.h"
#include "filter/telecine/TelecineCache.h"

namespace larkeen {

namespace {

constexpr char kErrCannotReadVideo[] = "Cannot read video";
constexpr char kErrCannotReadAudio[] = "Cannot read audio";
constexpr char kErrSoundFormat[] = "There is no support for this sound format.";
constexpr char kErrVolumeRange[] = "Volume must be given as 0-100%";
// Bytes per audio read. Example: 16-bit stereo has a block align of 4, which gives 8192 sample
// frames per read.
constexpr int32_t kPeakBlockBytes = 32768;

// The job's sources opened as the encode opens them, without preparing anything.
std::unique_ptr<TMPEGEncodeJob_DataReader> OpenSources(const TMPEGEncodeJob& job, TCXPluginList& plugins) {
    // Flags 0 request neither PrepareVideo nor PrepareAudio, so only the readers are opened; no
    // pipeline or encoder parameters are set up.
    return std::make_unique<TMPEGEncodeJob_DataReader>(job, 0u, plugins);
}

TVideoReader& ReadableVideo(TMPEGEncodeJob_DataReader& sources) {
    TVideoReader* reader = sources.VideoReader();
    // Raises when the source has no file, so the reader is null, or when the reader cannot deliver
    // video.
    if (!reader || !reader->CanReadVideo()) throw EMPEGEncodeJobDataReaderError(kErrCannotReadVideo);
    return *reader;
}

bool Continue(const TAnalysisProgress& progress, int64_t done, int64_t total) {
    // Without a callback the run always continues. Otherwise a false return from the callback
    // stops it.
    return !progress || progress(done, total);
}

} // namespace

// ---- Inverse telecine ---------------------------------------------------------

std::vector<TMPEGEncodeJob_Source_Video_DeinterlaceExItem>
TelecineListFromMarks(const TTelecineEditor& editor) {
    // One item per position whose mark is Output, carrying that position's index, the mark type
    // and the Repeat flag. Positions that are not output leave gaps in the indices.
    std::vector<TMPEGEncodeJob_Source_Video_DeinterlaceExItem> items;
    for (int32_t p = 0; p < editor.PositionCount(); ++p) {
        const TTelecineMark& m = editor.Marks[size_t(p)];
        if (!m.Output) continue;
        items.push_back({p, m.Type, static_cast<uint8_t>(m.Repeat ? DeinterlaceEx_Flag_Repeat : 0)});
    }
    return items;
}

TTelecineAnalysis AnalyzeTelecine(const TMPEGEncodeJob& job, const TTelecineAnalysisOptions& options,
                                  TCXPluginList& plugins) {
    auto sources = OpenSources(job, plugins);
    TVideoReader& reader = ReadableVideo(*sources);
    // Measures are taken on previews.
    const bool readFlag = reader.ReadFlag();
    reader.SetReadFlag(false);
    auto fetch = [&reader](int64_t frame, TDIB& image) {
        TImageCacheItemRef item = reader.GetCachedFrame(frame);
        // An empty cache item counts as an unreadable frame. Otherwise the image is copied out of
        // the cache item.
        if (item->Empty) return false;
        image = item->Image;
        return true;
    };
    TTelecineEditor editor(fetch, reader.RangeLength(), reader.Width(), reader.Height(),
                           reader.TopFieldFirst());
    editor.OnProgress = options.Progress;

    TTelecineAnalysis result;
    std::vector<uint8_t> header;
    // The cache is used only when a folder is given. If no key can be made for the file and range,
    // header stays empty, so nothing is loaded or saved, although CacheFileName is still filled.
    if (!options.CacheFolder.empty()) {
        TTelecineCacheKey key;
        const std::string file = job.Source().Video.SourceFileName;
        result.CacheFileName =
            TelecineCacheFileName(options.CacheFolder, file, reader.FullRangeStart(), reader.FullRangeEnd());
        if (TelecineCacheKeyForFile(file, reader.FullRangeStart(), reader.FullRangeEnd(),
                                    editor.PositionCount(), editor.TopFieldFirst(), key)) {
            header = TelecineCacheHeader(key);
            result.CacheLoaded =
                LoadTelecineCache(result.CacheFileName, header, editor.Flicker, editor.Motion);
        }
    }
    result.Completed = options.Fixed ? FixedPulldown(editor, options.DeinterlaceType)
                                     : AutoTelecine(editor, options.Method, options.DeinterlaceType);
    // Whatever was measured is kept, also after an interruption.
    if (!header.empty()) SaveTelecineCache(result.CacheFileName, header, editor.Flicker, editor.Motion);
    reader.SetReadFlag(readFlag);

    result.Marks = editor.MarkText();
    result.FrameRate1 = editor.FrameRate1;
    result.FrameRate2 = editor.FrameRate2;
    result.TimingError = CheckTiming(editor);
    result.Items = TelecineListFromMarks(editor);
    return result;
}

void StoreTelecineAnalysis(TMPEGEncodeJob_Source_Video& video, const TTelecineAnalysis& analysis) {
    video.DeinterlaceEx.Clear();
    for (const auto& item : analysis.Items) video.DeinterlaceEx.Add(item);
    video.DeinterlaceEx_FrameRate1 = analysis.FrameRate1;
    video.DeinterlaceEx_FrameRate2 = analysis.FrameRate2;
    video.EnableDeinterlaceEx = true;
}

// ---- Scene changes ------------------------------------------------------------

TSceneScan ScanSceneChanges(const TMPEGEncodeJob& job, int32_t sensitivity, const TAnalysisProgress& progress,
                            TCXPluginList& plugins) {
    auto sources = OpenSources(job, plugins);
    TVideoReader& reader = ReadableVideo(*sources);
    const TMPEGEncodeJob_Source_Video& video = job.Source().Video;
    const bool telecine = video.EnableDeinterlaceEx;
    // With inverse telecine on, count is the number of DeinterlaceEx items and each picture is
    // built from that list. The scanned numbers are then output positions of the list, not source
    // frames.
    const int64_t count = telecine ? video.DeinterlaceEx.Count() : reader.RangeLength();
    const bool readFlag = reader.ReadFlag();
    reader.SetReadFlag(false);

    // The three pictures around the one measured.
    struct TPicture {
        int64_t Number = -1;
        bool Valid = false;
        TDIB Image;
    };
    // window[0], [1] and [2] hold the previous, measured and next pictures. They slide by move
    // each step, so each picture is read once.
    TPicture window[3];
    auto read = [&](int64_t n, TPicture& p) {
        p.Number = n;
        // Numbers outside 0..count-1, such as -1 before the first frame or count after the last,
        // are marked invalid, and the filter then gets null for that neighbour.
        p.Valid = n >= 0 && n < count &&
                  (telecine ? BuildTelecineFrame(video.DeinterlaceEx, reader, p.Image, n)
                            : reader.ReadFrame(p.Image, n));
    };
    TVideoFilter filter;
    filter.AutoForceIPict = true;
    TSceneChangeState state;

    TSceneScan scan;
    // Frame 0 is always listed when there is any frame, and the loop measures from frame 1 on.
    if (count > 0) scan.Frames.push_back(0);
    read(-1, window[0]);
    read(0, window[1]);
    read(1, window[2]);
    scan.Completed = true;
    for (int64_t n = 1; n < count; ++n) {
        window[0] = std::move(window[1]);
        window[1] = std::move(window[2]);
        read(n + 1, window[2]);
        if (window[1].Valid) {
            // The filter works on a copy, so the stored picture stays unchanged for the next step,
            // where it becomes the previous neighbour.
            TDIB image = window[1].Image;
            TVideoFilter_Request request;
            request.FrameNumber = n;
            request.Previous = window[0].Valid ? &window[0].Image : nullptr;
            request.Next = window[2].Valid ? &window[2].Image : nullptr;
            filter.Apply(image, request);
            // state is carried from frame to frame; each decision takes the filter's measures to
            // both neighbours, the block area and the sensitivity.
            if (state.Decide(n, request.MeasureToPrevious, request.MeasureToNext, request.BlockArea,
                             sensitivity))
                scan.Frames.push_back(n);
        }
        if (!Continue(progress, n + 1, count)) {
            scan.Completed = false;
            break;
        }
    }
    reader.SetReadFlag(readFlag);
    return scan;
}

void StoreSceneChanges(TMPEGEncodeJob_Source_Video& video, const TSceneScan& scan) {
    video.ForceIPict.Clear();
    for (const int64_t frame : scan.Frames) {
        auto& item = video.ForceIPict.Add();
        // ForceIPict stores an int, so frame numbers above INT32_MAX are clamped to INT32_MAX.
        item.FrameNumber = static_cast<int>(std::min<int64_t>(frame, INT32_MAX));
        item.ForcePictType = true;
        item.PictType = MPEGVideoEncoder_PictType_I;
    }
    video.EnableForceIPict = true;
}

// ---- Volume normalisation -------------------------------------------------------

TAudioPeak MeasureAudioPeak(const TMPEGEncodeJob& job, const TAnalysisProgress& progress,
                            TCXPluginList& plugins) {
    auto sources = OpenSources(job, plugins);
    TAudioReader* reader = sources->AudioReader();
    if (!reader || !reader->CanReadAudio()) throw EMPEGEncodeJobDataReaderError(kErrCannotReadAudio);
    const TWaveFormat& format = reader->Format();
    const int bits = format.BitsPerSample();
    const int32_t align = format.BlockAlign();
    const int channels = format.Channels();
    // Only packed integer PCM at 8, 16, 24 or 32 bits is accepted. Example: 24-bit stereo must
    // have a block align of 2 × 24 / 8 = 6.
    if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || channels < 1 || align != channels * bits / 8)
        throw EMPEGEncodeJobDataReaderError(kErrSoundFormat);

    TAudioPeak peak;
    // Example: 16 bits gives 1 << 15 = 32768.
    peak.FullScale = int64_t{1} << (bits - 1);
    peak.SamplesPerSec = format.SamplesPerSec();
    peak.SampleFrames = reader->RangeLength();
    // Reads at least one sample frame even when a single block align exceeds kPeakBlockBytes.
    const int32_t perBlock = std::max(1, kPeakBlockBytes / align);
    std::vector<uint8_t> buffer(size_t(perBlock) * size_t(align));
    const int bytesPerSample = bits / 8;
    peak.Completed = true;
    for (int64_t at = 0; at < peak.SampleFrames;) {
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(perBlock, peak.SampleFrames - at));
        const int32_t got = reader->ReadSamples(want, buffer.data(), static_cast<int32_t>(buffer.size()), at);
        // A read that returns nothing ends the loop and leaves Completed as it was.
        if (got <= 0) break;
        const uint8_t* p = buffer.data();
        for (int64_t i = 0, samples = int64_t(got) * channels; i < samples; ++i, p += bytesPerSample) {
            int64_t s;
            switch (bytesPerSample) {
            case 1:
                // 8-bit samples are unsigned with 128 as zero. 16-bit and 32-bit samples are
                // little-endian and signed. 24-bit samples are placed in the top three bytes and
                // then arithmetic-shifted down to sign-extend, so bytes 00 00 80 give -8388608.
                s = int64_t(p[0]) - 128;
                break;
            case 2:
                s = int16_t(uint16_t(p[0] | p[1] << 8));
                break;
            case 3:
                s = int32_t(uint32_t(p[0] << 8 | p[1] << 16 | uint32_t(p[2]) << 24)) >> 8;
                break;
            default:
                s = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                            uint32_t(p[3]) << 24);
                break;
            }
            // Magnitudes are compared, so a 16-bit sample of -32768 gives a peak equal to
            // FullScale.
            peak.Peak = std::max(peak.Peak, s < 0 ? -s : s);
        }
        at += got;
        if (!Continue(progress, at, peak.SampleFrames)) {
            peak.Completed = false;
            break;
        }
    }
    return peak;
}

double NormalizedVolume(const TAudioPeak& peak, double percent) {
    // The negated test also rejects NaN.
    if (!(percent >= 0 && percent <= 100)) throw EMPEGEncodeJobDataReaderError(kErrVolumeRange);
    // A silent source, with a peak of 0, gets just the percentage. Otherwise, for example,
    // FullScale 32768, peak 16384 and 90% give 0.9 × 2 = 1.8.
    if (peak.Peak <= 0) return percent / 100;
    return percent / 100 * double(peak.FullScale) / double(peak.Peak);
}

void StoreNormalizedVolume(TMPEGEncodeJob_Source_Audio_Effect& effect, double volume) {
    // Besides storing the volume, this switches on both the volume and the effect as a whole.
    effect.Volume = volume;
    effect.EnableVolume = true;
    effect.Enabled = true;
}

} // namespace larkeen
