/*
 * Reads PCM sample frames from an audio file for a chosen frame range, padding with silence
 * wherever the source has nothing to give. The constructor tries a media plugin first and, only if
 * that fails, an MPEG stream to pass through. Only the plugin kind records a wave format and a
 * full length. ReadSamples writes silence for frames before the range, reads frames inside it from
 * the plugin, and fills whatever is left with silence. The range fields are guarded by one lock,
 * and reads take the same lock, so a range change never lands in the middle of a read.
 */
#include "filter/reader/SampleReader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/Files.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

constexpr char kErrCannotOpen[] = "The file \"%s\" cannot be opened or is unsupported";
constexpr char kErrNoAudioReading[] = "This stream does not support audio reading";
constexpr char kErrAudioFormat[] =
    "The audio format of the file \"%s\" is not supported (%u channels, %u bits, %u Hz, block alignment %u)";
constexpr char kErrNoPassThrough[] = "MPEG stream pass-through is not available yet: \"%s\" cannot be opened";

constexpr uint32_t kMaxBitsPerSample = 32;

} // namespace

TAudioReader::TAudioReader(const std::string& fileName, bool allowPlainMPEG, TCXPluginList& plugins)
    : fileName_(fileName) {
    // A blank or whitespace-only name leaves the reader unopened (kind None) and raises nothing.
    const std::string name = Trim(fileName);
    if (name.empty()) return;

    // The MPEG route is tried only when the plugin route returns false. A format the plugin
    // reports but that fails validation throws inside TryOpenPlugin instead of falling back.
    bool opened = TryOpenPlugin(name, plugins) || TryOpenMPEG(allowPlainMPEG);
    if (!opened) throw EVideoError(larkeen::Format(kErrCannotOpen, fileName.c_str()));
    rangeStart_ = 0;
    // For an MPEG stream fullEnd_ stays -1, so the initial range is empty (length 0).
    rangeEnd_ = fullEnd_;
}

TAudioReader::~TAudioReader() {
    // The plugin file is released before the MPEG stream. Without these resets, members would be
    // destroyed in reverse declaration order, which would release the stream first.
    pluginFile_.reset();
    mpegStream_.reset();
}

bool TAudioReader::TryOpenPlugin(const std::string& name, TCXPluginList& plugins) {
    if (!FileExists(name)) return false;
    TCXFileRef file;
    try {
        // Exceptions from the plugin list count as "not openable here", so the MPEG route still
        // gets its turn.
        file = plugins.OpenMedia(name, kCX_StreamType_Audio);
    } catch (const std::exception&) {
        return false;
    }
    if (!file || !file->HasAudio()) return false;

    // Sample frames are addressed by block alignment = channels × bytes per
    // sample; anything that makes it 0 or disagrees with the plugin's own
    // figure could not be read back correctly.
    const TCX_StreamInfo& info = file->AudioInfo();
    // A Scale of 0 is taken to mean Rate is already frames per second. For example, Rate 44100
    // with Scale 1 gives 44100.
    const uint32_t samplesPerSec = info.Scale == 0 ? info.Rate : info.Rate / info.Scale;
    // For example, 2 channels at 16 bits give 2 × 2 = 4 bytes a frame. The 64-bit product keeps
    // the limit checks below from overflowing.
    const uint64_t blockAlign = static_cast<uint64_t>(info.Channels) * (info.BitsPerSample / 8);
    // The last term keeps bytes per second within 32 bits. For example, 4 × 44100 = 176400 passes.
    const bool valid = info.Channels > 0 && info.BitsPerSample > 0 && info.BitsPerSample % 8 == 0 &&
                       info.BitsPerSample <= kMaxBitsPerSample && blockAlign > 0 &&
                       blockAlign <= std::numeric_limits<uint16_t>::max() &&
                       (info.BlockAlign == 0 || info.BlockAlign == blockAlign) && samplesPerSec > 0 &&
                       blockAlign * samplesPerSec <= std::numeric_limits<uint32_t>::max();
    if (!valid)
        throw EVideoError(larkeen::Format(kErrAudioFormat, fileName_.c_str(), info.Channels,
                                          info.BitsPerSample, samplesPerSec,
                                          static_cast<unsigned>(blockAlign)));

    kind_ = ReaderSourceKind_Plugin;
    // The last frame index comes from the plugin's reported length through readermath::LastIndex.
    fullEnd_ = readermath::LastIndex(info.Length);
    format_ = TWaveFormat::MakePCM(static_cast<uint16_t>(info.Channels), samplesPerSec,
                                   static_cast<uint16_t>(info.BitsPerSample));
    pluginFile_ = std::move(file);
    return true;
}

bool TAudioReader::TryOpenMPEG(bool allowPlainMPEG) {
    bool hasPrefix = false;
    std::optional<std::string> name = MPEGPassThroughFileName(fileName_, allowPlainMPEG, hasPrefix);
    if (!name) return false;
    // A name carrying the pass-through prefix is an error when pass-through is unavailable. A
    // plain name just fails quietly.
    if (hasPrefix && !MPEGPassThroughAvailable())
        throw EVideoError(larkeen::Format(kErrNoPassThrough, fileName_.c_str()));
    if (!FileExists(*name)) return false;
    try {
        mpegStream_ = OpenMPEGPassThroughStream(*name, TMPEGPassThroughKind::Audio, 0);
        // If positioning throws, the stream is dropped so that a failed open never leaves a
        // half-opened stream behind.
        mpegStream_->SetPosition(0);
    } catch (const std::exception&) {
        mpegStream_.reset();
        return false;
    }
    kind_ = ReaderSourceKind_MPEGStream;
    return true;
}

int64_t TAudioReader::RangeStart() const {
    std::lock_guard guard(lock_);
    return rangeStart_;
}

int64_t TAudioReader::RangeEnd() const {
    std::lock_guard guard(lock_);
    return rangeEnd_;
}

int64_t TAudioReader::RangeLength() const {
    std::lock_guard guard(lock_);
    // The range is inclusive at both ends, hence +1. Start 0 with end -1 gives 0, and any end
    // below start clamps to 0.
    return std::max<int64_t>(0, readermath::Add(readermath::Sub(rangeEnd_, rangeStart_), 1));
}

int64_t TAudioReader::SetRange(int64_t start, int64_t end) {
    {
        std::lock_guard guard(lock_);
        // A reversed pair selects everything from start to the source's last frame. With an MPEG
        // stream that is -1, so the length comes out 0.
        if (end < start) end = fullEnd_;
        rangeStart_ = start;
        rangeEnd_ = end;
    }
    // RangeLength takes the lock itself, so it runs only after the scoped block has released it.
    return RangeLength();
}

void TAudioReader::FillSilence(uint8_t* buffer, int64_t frames) const {
    if (frames <= 0) return;
    // 8-bit PCM is unsigned with its midpoint at 0x80, while wider PCM is signed, so 0 is silent.
    const uint8_t silence = format_.BitsPerSample() == 8 ? 0x80 : 0x00;
    std::memset(buffer, silence, static_cast<size_t>(frames * format_.BlockAlign()));
}

int32_t TAudioReader::ReadSamples(int32_t count, void* buffer, int32_t bufferSize, int64_t position) {
    std::lock_guard guard(lock_);
    const int64_t blockAlign = format_.BlockAlign();
    if (count < 0) count = 0;
    if (!buffer || bufferSize < 0) bufferSize = 0;
    // The count is cut to whole frames that fit. For example, bufferSize 1000 with a block
    // alignment of 4 and count 300 gives 250. With no format (block alignment 0) the count is left
    // as it is.
    if (blockAlign > 0 && bufferSize < count * blockAlign)
        count = static_cast<int32_t>(bufferSize / blockAlign);
    // The caller always gets this count back, even if the source delivers fewer frames, because
    // the shortfall is filled with silence.
    const int32_t result = count;

    auto* out = static_cast<uint8_t*>(buffer);
    int64_t left = count;
    int64_t room = bufferSize;
    auto advance = [&](int64_t frames) {
        left -= frames;
        out += frames * blockAlign;
        room -= frames * blockAlign;
    };

    // Before the range (and before the source's first sample): silence.
    int64_t p = readermath::Add(position, rangeStart_);
    const int64_t first = std::max<int64_t>(rangeStart_, 0);
    if (p < first && left > 0) {
        // In that example, first = 0, so 10 frames of silence are written and p moves to 0 before
        // any source read.
        const int64_t k = std::min(left, readermath::Sub(first, p));
        FillSilence(out, k);
        p += k;
        advance(k);
    }

    // Frames still inside the range: rangeEnd_ - p + 1, limited to what is left.
    const int64_t k = std::min(left, readermath::Add(readermath::Sub(rangeEnd_, p), 1));
    if (k > 0) {
        if (kind_ != ReaderSourceKind_Plugin) throw EVideoError(kErrNoAudioReading);
        TCX_ReadAudio request{};
        request.Size = kCX_ReadAudioSize;
        request.Start = p;
        request.Count = static_cast<uint32_t>(k);
        // The plugin is told the bytes remaining after the leading silence, not the caller's full
        // size.
        request.BufferSize = static_cast<uint32_t>(room);
        request.Buffer = out;
        // A failed read advances nothing, so every remaining frame becomes silence below.
        if (pluginFile_->Read(kCX_StreamType_Audio, &request) == kCX_S_OK) {
            // A plugin may claim more than it was asked for or than fits.
            const int64_t delivered = std::min({static_cast<int64_t>(request.Read), k, room / blockAlign});
            advance(delivered);
        }
    }

    // Whatever the source did not deliver, and everything after the range.
    FillSilence(out, left);
    return result;
}

} // namespace larkeen
