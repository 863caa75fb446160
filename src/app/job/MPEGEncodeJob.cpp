/*
 * Gives the encode job its persisted property list, its loading and saving through a root file
 * object, and the names and summaries shown for each output type. Loading reads into a fresh
 * TMPEGEncodeJobFile, so properties missing from the data keep their defaults. What was read is
 * copied back even when reading fails partway, except when the file cannot be opened. Output
 * descriptions call formatter callbacks that SetOutputFormatTexts installs for the whole process
 * behind a mutex; the default callbacks describe only the codec code and the audio format header.
 */
#include "app/job/MPEGEncodeJob.h"

#include <mutex>

#include "MPEGEncoder/stream/LargeStream.h"
#include "app/job/PictureSequenceName.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Guards InstalledTexts; the static inside it starts with the default formatters on first use.
std::mutex textsLock;
TOutputFormatTexts& InstalledTexts() {
    static TOutputFormatTexts texts{DefaultVideoCompressorText, DefaultAudioFormatText};
    return texts;
}

// Returns a copy, so the callbacks run outside the lock and a concurrent SetOutputFormatTexts
// cannot change them during a description.
TOutputFormatTexts CurrentTexts() {
    std::lock_guard lock(textsLock);
    return InstalledTexts();
}

// Little-endian, 1..4 bytes, with no bounds check; DefaultAudioFormatText checks for 16 bytes
// before reading up to offset 15. Example: 44 AC 00 00 gives 44100.
uint32_t LE(std::span<const uint8_t> d, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | d[at + static_cast<size_t>(i)];
    return v;
}

// Copies the loaded job back even when loading fails: what was read stays.
void TakeLoadedJob(TMPEGEncodeJob& job, TMPEGEncodeJobFile& root) {
    job.Assign(root.Job);
    // Keeps at least one source entry after every load.
    if (job.SourceList.Count() == 0) job.SourceList.Add();
}

} // namespace

const TPropList& TMPEGEncodeJob::Properties() const {
    using C = TMPEGEncodeJob;
    static const TPropList props{
        Prop::Object("MPEG", &C::MPEG),
        Prop::Collection("SourceList", &C::SourceList),
        Prop::String("OutputFileName", &C::OutputFileName),
        Prop::Enum("OutputFileType", &C::OutputFileType),
        Prop::Object("OutputConfig_AVI", &C::OutputConfig_AVI),
        Prop::Object("OutputConfig_Wave", &C::OutputConfig_Wave),
        Prop::Object("OutputConfig_Graphic", &C::OutputConfig_Graphic),
    };
    return props;
}

const TPropList& TMPEGEncodeJobFile::Properties() const {
    using C = TMPEGEncodeJobFile;
    // The root's own properties come first, followed by the job as the "Job" object.
    static const TPropList props(TFilerRootComponent::Properties(), {Prop::Object("Job", &C::Job)});
    return props;
}

TMPEGEncodeJob_Source& TMPEGEncodeJob::Source() {
    // The non-const form adds an empty source when the list is empty; the const form below returns
    // a shared default instead and leaves the list alone.
    if (SourceList.Count() == 0) SourceList.Add();
    return SourceList.Items(0);
}

const TMPEGEncodeJob_Source& TMPEGEncodeJob::Source() const {
    if (SourceList.Count() == 0) {
        static const TMPEGEncodeJob_Source empty;
        return empty;
    }
    return SourceList.Items(0);
}

// ---- Files ------------------------------------------------------------------------

void TMPEGEncodeJob::LoadFromBytes(std::span<const uint8_t> bytes) {
    TMPEGEncodeJobFile root; // a default job: loading starts from the defaults
    try {
        LoadDocumentFromBytes(root, bytes);
    } catch (...) {
        TakeLoadedJob(*this, root);
        throw;
    }
    TakeLoadedJob(*this, root);
}

void TMPEGEncodeJob::LoadFromStream(TLargeStream& stream) {
    TMPEGEncodeJobFile root;
    try {
        LoadDocumentFromStream(root, stream);
    } catch (...) {
        TakeLoadedJob(*this, root);
        throw;
    }
    TakeLoadedJob(*this, root);
}

void TMPEGEncodeJob::LoadFromFile(const std::string& fileName) {
    TMPEGEncodeJobFile root;
    try {
        LoadDocumentFromFile(root, fileName);
    } catch (const EFOpenError&) {
        throw; // nothing was read: the job stays as it was
    } catch (...) {
        TakeLoadedJob(*this, root);
        throw;
    }
    TakeLoadedJob(*this, root);
}

std::vector<uint8_t> TMPEGEncodeJob::SaveToBytes(bool asText) const {
    TMPEGEncodeJobFile root;
    // Saving mirrors loading: the job is copied into a fresh root, so the document holds the root
    // properties plus "Job".
    root.Job.Assign(*this);
    return SaveDocumentToBytes(root, asText);
}

void TMPEGEncodeJob::SaveToStream(TLargeStream& stream, bool asText) const {
    std::vector<uint8_t> bytes = SaveToBytes(asText);
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TMPEGEncodeJob::SaveToFile(const std::string& fileName, bool asText) const {
    WriteFileReplacing(fileName, SaveToBytes(asText));
}

// ---- Output names and descriptions ------------------------------------------------------

std::string TMPEGEncodeJob::GetOutputFileName(TMPEGEncodeJob_OutputFileType type) const {
    switch (type) {
    case MPEGEncodeJob_OutputFileType_MPEG:
        return OutputFileName;
    case MPEGEncodeJob_OutputFileType_AVI:
        return OutputConfig_AVI.OutputFileName;
    case MPEGEncodeJob_OutputFileType_WAVE:
        return OutputConfig_Wave.OutputFileName;
    case MPEGEncodeJob_OutputFileType_Graphic:
        // The sequence's name for picture 0, derived from the configured output name.
        return TPictureSequenceNaming::FromOutputName(OutputConfig_Graphic.OutputFileName).FileName(0);
    }
    return {};
}

std::string TMPEGEncodeJob::GetOutputDisplayName(TMPEGEncodeJob_OutputFileType type) const {
    // Only the picture-sequence type gets the " ~" suffix.
    if (type == MPEGEncodeJob_OutputFileType_Graphic) return GetOutputFileName(type) + " ~";
    return GetOutputFileName(type);
}

std::vector<uint8_t> TMPEGEncodeJob::PCMWaveFormat() const {
    // ChannelMode 3 means one channel and every other mode means two. Samples are 16-bit, so for
    // 44100 Hz stereo the align is 4 and the byte rate 176400. The 18 bytes are tag, channels,
    // rate, byte rate, align, bits and an extra size of 0, all little-endian.
    const uint16_t channels = MPEG.Audio.ChannelMode == 3 ? 1 : 2;
    const auto rate = static_cast<uint32_t>(MPEG.Audio.SamplingFrequency);
    const uint16_t align = static_cast<uint16_t>(channels * 2);
    std::vector<uint8_t> f;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(1, 2); // PCM
    put(channels, 2);
    put(rate, 4);
    put(rate * align, 4);
    put(align, 2);
    put(16, 2);
    put(0, 2);
    return f;
}

std::string TMPEGEncodeJob::GetOutputDescription(TMPEGEncodeJob_OutputFileType type) const {
    const TOutputFormatTexts texts = CurrentTexts();
    switch (type) {
    case MPEGEncodeJob_OutputFileType_MPEG:
        return MPEG.GetSummaryText();
    case MPEGEncodeJob_OutputFileType_AVI: {
        std::string video, audio;
        if (OutputConfig_AVI.EnableVideo && texts.VideoCompressor)
            video = texts.VideoCompressor(OutputConfig_AVI);
        if (OutputConfig_AVI.EnableAudio && texts.AudioFormat)
            audio = texts.AudioFormat(OutputConfig_AVI.AudioFormat.empty() ? PCMWaveFormat()
                                                                           : OutputConfig_AVI.AudioFormat);
        // Both parts are joined with a comma, a single part stands alone, and with neither the
        // text is plain "AVI file".
        if (!video.empty() && !audio.empty())
            return Format("AVI file·  %s, %s", video.c_str(), audio.c_str());
        if (!video.empty() || !audio.empty())
            return Format("AVI file·  %s", video.empty() ? audio.c_str() : video.c_str());
        return "AVI file";
    }
    case MPEGEncodeJob_OutputFileType_WAVE: {
        std::string audio;
        if (texts.AudioFormat)
            audio = texts.AudioFormat(OutputConfig_Wave.Format.empty() ? PCMWaveFormat()
                                                                       : OutputConfig_Wave.Format);
        // A missing formatter still gives the "WAVE file·  " prefix with nothing after it.
        return Format("WAVE file·  %s", audio.c_str());
    }
    case MPEGEncodeJob_OutputFileType_Graphic:
        // The bit depth is always 24, and the size is the MPEG video size.
        return Format(OutputConfig_Graphic.OutputType == MPEGEncodeJob_OutputGraphicConfig_OutputType_PPM
                          ? "Sequential PPM file·  %dx%d %dbit"
                          : "Sequential BMP file·  %dx%d %dbit",
                      MPEG.Video.Width, MPEG.Video.Height, 24);
    }
    return {};
}

std::string SuggestProjectFileName(const std::string& outputFileName,
                                   const std::string& previousProjectFile) {
    // Uses the output name with the project extension, or "Untitled" when there is no output name.
    // With a previous project file, only that file's folder is kept: for example, "movie.mpg" with
    // a previous project in folder P gives P, "movie" and the extension.
    const std::string name = outputFileName.empty() ? std::string("Untitled") + kProjectFileExt
                                                    : ChangeFileExt(outputFileName, kProjectFileExt);
    if (previousProjectFile.empty()) return name;
    return ExtractFilePath(previousProjectFile) + ExtractFileName(name);
}

void SetOutputFormatTexts(TOutputFormatTexts texts) {
    std::lock_guard lock(textsLock);
    InstalledTexts() = std::move(texts);
}

std::string DefaultVideoCompressorText(const TMPEGEncodeJob_OutputConfig_AVI& config) {
    // A handler of 0 means uncompressed. Otherwise its four bytes, lowest first, become
    // characters, unprintable bytes become '?' and outer blanks are trimmed.
    if (config.VideoCodecHandler == 0) return "Uncompressed";
    std::string fourcc;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>(config.VideoCodecHandler >> (8 * i));
        fourcc += (c >= ' ' && c <= '~') ? c : '?';
    }
    return Trim(fourcc);
}

std::string DefaultAudioFormatText(std::span<const uint8_t> f) {
    // Fewer than 16 bytes cannot hold the tag, channel, rate and bits fields read below.
    if (f.size() < 16) return "Unknown audio format";
    const uint32_t tag = LE(f, 0, 2), channels = LE(f, 2, 2), rate = LE(f, 4, 4), bits = LE(f, 14, 2);
    const std::string layout = channels == 1   ? std::string("Mono")
                               : channels == 2 ? std::string("Stereo")
                                               : Format("%uch", channels);
    // Tag 1 is described as PCM with its bit depth; any other tag is shown in hex with its rate
    // and channels.
    if (tag == 1) return Format("PCM %uHz %ubit %s", rate, bits, layout.c_str());
    return Format("Format 0x%04X %uHz %s", tag, rate, layout.c_str());
}

} // namespace larkeen
