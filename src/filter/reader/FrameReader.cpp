/*
 * Opens a video file through a reader plugin or, failing that, as an MPEG pass-through stream, and
 * serves its frames by number relative to a selectable range. Only the plugin kind can read
 * pictures. Range, read flag, cache and plugin reads are guarded by lock_, and ReadLocked and
 * SourceFrameLocked expect it held. GetCachedFrame fills a small TImageCache lazily, and
 * ReadFrameAt runs the field reader under its own fieldLock_, fetching frames through that cache.
 */
#include "filter/reader/FrameReader.h"

#include <algorithm>
#include <mutex>

#include "filter/deinterlace/FieldReader.h"
#include "filter/engine/VideoFilter.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "source/picture/BitmapFile.h"

namespace larkeen {

namespace {

constexpr char kErrInvalidColor[] = "Invalid color number";
constexpr char kErrCannotOpen[] = "The file \"%s\" cannot be opened or is unsupported";
constexpr char kErrNoVideoReading[] = "This stream does not support video reading";
constexpr char kErrPictureSize[] = "The picture size %u x %u of the file \"%s\" is not supported";
constexpr char kErrNoPassThrough[] = "MPEG stream pass-through is not available yet: \"%s\" cannot be opened";

} // namespace

TVideoReader::TVideoReader(const std::string& fileName, bool allowPlainMPEG, TCXPluginList& plugins)
    : fileName_(fileName) {
    const std::string name = Trim(fileName);
    // A blank name leaves kind None with the range 0..-1, whose length is 0.
    if (name.empty()) return;

    // The MPEG attempt runs only when no plugin accepted the file; an error raised after a plugin
    // accepts it ends the constructor instead.
    bool opened = TryOpenPlugin(name, plugins) || TryOpenMPEG(allowPlainMPEG);
    if (!opened) throw EVideoError(Format(kErrCannotOpen, fileName.c_str()));
    rangeStart_ = 0;
    rangeEnd_ = fullEnd_;
}

TVideoReader::~TVideoReader() {
    pluginFile_.reset();
    mpegStream_.reset();
    cache_.reset();
}

bool TVideoReader::TryOpenPlugin(const std::string& name, TCXPluginList& plugins) {
    if (!FileExists(name)) return false;
    TCXFileRef file;
    try {
        file = plugins.OpenMedia(name, kCX_StreamType_Video);
    } catch (const std::exception&) {
        return false;
    }
    if (!file || !file->HasVideo()) return false;

    // The plugin has accepted the file: from here on its faults are the file's.
    const TCX_StreamInfo& info = file->VideoInfo();
    if (info.BitCount != 24) throw EVideoError(kErrInvalidColor);
    if (info.Width == 0 || info.Height == 0 || info.Width > static_cast<uint32_t>(kMaxPictureSide) ||
        info.Height > static_cast<uint32_t>(kMaxPictureSide) ||
        static_cast<int64_t>(info.Width) * info.Height > kMaxPicturePixels)
        throw EVideoError(Format(kErrPictureSize, info.Width, info.Height, fileName_.c_str()));

    kind_ = ReaderSourceKind_Plugin;
    fullEnd_ = readermath::LastIndex(info.Length);
    width_ = static_cast<int32_t>(info.Width);
    height_ = static_cast<int32_t>(info.Height);
    rate_ = info.Rate;
    scale_ = info.Scale;
    frameRate_ = scale_ == 0 ? 0.0L : static_cast<long double>(rate_) / scale_;
    hasAudio_ = file->HasAudio();
    pluginFile_ = std::move(file);
    return true;
}

bool TVideoReader::TryOpenMPEG(bool allowPlainMPEG) {
    bool hasPrefix = false;
    std::optional<std::string> name = MPEGPassThroughFileName(fileName_, allowPlainMPEG, hasPrefix);
    if (!name) return false;
    // An explicit pass-through name fails hard when pass-through is unavailable, rather than being
    // reported as an unopened file.
    if (hasPrefix && !MPEGPassThroughAvailable())
        throw EVideoError(Format(kErrNoPassThrough, fileName_.c_str()));
    if (!FileExists(*name)) return false;
    try {
        mpegStream_ = OpenMPEGPassThroughStream(*name, TMPEGPassThroughKind::Video, 0);
        isMPEG2_ = mpegStream_->IsMPEG2();
        mpegStream_->SetPosition(0);
    } catch (const std::exception&) {
        mpegStream_.reset();
        isMPEG2_ = false;
        return false;
    }
    kind_ = ReaderSourceKind_MPEGStream;
    // Only to learn whether the file carries audio as well.
    try {
        OpenMPEGPassThroughStream(*name, TMPEGPassThroughKind::Audio, 0);
        hasAudio_ = true;
    } catch (const std::exception&) {
    }
    return true;
}

int64_t TVideoReader::RangeStart() const {
    std::lock_guard guard(lock_);
    return rangeStart_;
}

int64_t TVideoReader::RangeEnd() const {
    std::lock_guard guard(lock_);
    return rangeEnd_;
}

int64_t TVideoReader::RangeLength() const {
    std::lock_guard guard(lock_);
    return std::max<int64_t>(0, readermath::Add(readermath::Sub(rangeEnd_, rangeStart_), 1));
}

int64_t TVideoReader::SetRange(int64_t start, int64_t end) {
    {
        std::lock_guard guard(lock_);
        if (end < start) end = fullEnd_;
        rangeStart_ = start;
        rangeEnd_ = end;
        // Cached items are keyed by range-relative frame numbers, which point at other source
        // frames once the range moves.
        cache_.reset();
    }
    // Taken after the guarded block ends, since RangeLength takes lock_ itself.
    return RangeLength();
}

void TVideoReader::SetReadFlag(bool flag) {
    std::lock_guard guard(lock_);
    if (flag == readFlag_) return;
    readFlag_ = flag;
    cache_.reset();
}

bool TVideoReader::ReadLocked(TDIB& image, int64_t n) {
    // Checked first so that a reader without a readable source never passes
    // a read off as a missing frame.
    if (kind_ != ReaderSourceKind_Plugin) throw EVideoError(kErrNoVideoReading);

    const int64_t f = SourceFrameLocked(n);
    if (f < 0) return false;

    // Allocate keeps this bitmap's pixels when it already has unshared ones of this size, so
    // repeated reads into one image do not reallocate; Bits then gives the writable pointer handed
    // to the plugin.
    image.Allocate(width_, height_);
    TCX_ReadVideo request{};
    request.Size = kCX_ReadVideoSize;
    request.Frame = f;
    request.Buffer = image.Bits();
    request.Pitch = image.Stride();
    TCX_ReadOption option{};
    option.Size = kCX_ReadOptionSize;
    option.Option1 = readFlag_ ? 0xFFFFFFFFu : 0u;
    return pluginFile_->Read(kCX_StreamType_Video, &request, &option) == kCX_S_OK;
}

int64_t TVideoReader::SourceFrameLocked(int64_t n) const {
    // Example: with range 10..20, n = 15 gives 25, clamped to 20, and n = -5 gives 5, raised to
    // 10; the source's last frame caps it again when the range runs past it.
    int64_t f = readermath::Add(n, rangeStart_);
    if (f < rangeStart_) f = rangeStart_;
    if (f > rangeEnd_) f = rangeEnd_;
    if (f > fullEnd_) f = fullEnd_;
    return f < 0 ? -1 : f;
}

bool TVideoReader::ReadFramePlanes(TYUVSourceFrame& out, int64_t n) {
    std::lock_guard guard(lock_);
    // Cleared first so a failed or wrongly sized read never leaves stale planes behind.
    out = TYUVSourceFrame{};
    if (kind_ != ReaderSourceKind_Plugin || !pluginFile_) return false;
    const int64_t f = SourceFrameLocked(n);
    if (f < 0 || !pluginFile_->ReadVideoPlanes(f, out)) return false;
    if (out.Width == width_ && out.Height == height_) return true;
    out = TYUVSourceFrame{};
    return false;
}

bool TVideoReader::ReadFrameDirect(TDIB& image, int64_t n) {
    std::lock_guard guard(lock_);
    return ReadLocked(image, n);
}

TImageCacheItemRef TVideoReader::GetCachedFrame(int64_t n) {
    // Set before locking; from then on ReadFrame goes through the cache.
    cacheInUse_ = true;
    std::lock_guard guard(lock_);
    if (!cache_) cache_ = std::make_unique<TImageCache>(kCacheCapacity);
    TImageCacheItemRef item = cache_->AcquireFrame(n);
    // The read happens under lock_ while the item is held, so another caller asking for the same n
    // waits and then finds it filled; a failed read leaves Empty set and the next request reads
    // again.
    if (item->Empty) item->Empty = !ReadLocked(item->Image, n);
    return item;
}

bool TVideoReader::ReadFrame(TDIB& image, int64_t n) {
    if (cacheInUse_) {
        TImageCacheItemRef item = GetCachedFrame(n);
        if (item->Empty) return false;
        // Copying the TDIB shares the cached pixels; a later write to image gets its own copy.
        image = item->Image;
        return true;
    }
    std::lock_guard guard(lock_);
    cache_.reset();
    return ReadLocked(image, n);
}

bool TVideoReader::ReadFrameAt(uint8_t type, TDIB& image, int64_t position) {
    // fieldLock_ is taken before lock_ (inside GetCachedFrame and RangeLength), and nothing here
    // takes them in the other order.
    std::lock_guard guard(fieldLock_);
    if (!fieldFilter_) fieldFilter_ = std::make_unique<TVideoFilter>();
    auto fetch = [this](int64_t frame, TDIB& out) {
        TImageCacheItemRef item = GetCachedFrame(frame);
        if (item->Empty) return false;
        out = item->Image;
        return true;
    };
    return ReadFieldPosition(fetch, RangeLength(), *fieldFilter_, type, image, position, TopFieldFirst());
}

} // namespace larkeen
