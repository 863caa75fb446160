// TVideoReader: frame n of a video source as a 24-bit bitmap. The source is
// opened through the reader-plugin manager, or, for an MPEG elementary stream
// that is only passed through to the multiplexer, as a demultiplexed stream.
// Reads address a range of the source (the job's source range); frame numbers
// are relative to it and requests outside it are clamped to its first or last
// frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "filter/reader/Bitmap24.h"
#include "filter/reader/ImageCache.h"
#include "platform/Sync.h"
#include "source/ReaderSource.h"
#include "source/YUVSourceFrame.h"
#include "source/plugin/CXPluginList.h"

namespace larkeen {

class TVideoFilter;

class TVideoReader {
public:
    // Capacity of the reader's own frame cache.
    static constexpr int32_t kCacheCapacity = 4;

    // Opens fileName; an empty (blank) name gives a reader with nothing open.
    // A name starting with "mux://" (any case) is an MPEG stream to pass
    // through; with allowPlainMPEG a file no plugin accepts is tried as one
    // too. Raises EVideoError.
    TVideoReader(const std::string& fileName, bool allowPlainMPEG,
                 TCXPluginList& plugins = TCXPluginList::GetPluginList());
    ~TVideoReader();
    TVideoReader(const TVideoReader&) = delete;
    TVideoReader& operator=(const TVideoReader&) = delete;

    const std::string& FileName() const { return fileName_; }
    TReaderSourceKind SourceKind() const { return kind_; }
    bool IsOpen() const { return kind_ != ReaderSourceKind_None; }
    bool CanReadVideo() const { return kind_ == ReaderSourceKind_Plugin; }
    bool HasAudio() const { return hasAudio_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // Rate ÷ scale; 0 when the scale is 0 (picture sequences have no rate).
    long double FrameRate() const { return frameRate_; }
    uint32_t Rate() const { return rate_; }
    uint32_t Scale() const { return scale_; }
    bool IsMPEG2() const { return isMPEG2_; }

    int64_t FullRangeStart() const { return 0; }
    int64_t FullRangeEnd() const { return fullEnd_; }
    int64_t RangeStart() const;
    int64_t RangeEnd() const;
    // Frames in the current range.
    int64_t RangeLength() const;
    // The range reads address; end < start means "to the end of the source".
    // Frees the cache. Returns the range length.
    int64_t SetRange(int64_t start, int64_t end);

    bool ReadFlag() const { return readFlag_; }
    // Passed to the plugin's extended read; a change frees the cache, whose
    // frames were decoded with the other setting. Previews read with false.
    void SetReadFlag(bool flag);

    bool TopFieldFirst() const { return topFieldFirst_; }
    void SetTopFieldFirst(bool value) { topFieldFirst_ = value; }

    // Frame n of the range into image (made width × height). False when the
    // plugin fails or the frame lies before frame 0 of the source. Raises
    // "This stream does not support video reading" unless frames can be read.
    bool ReadFrameDirect(TDIB& image, int64_t n);
    // Frame n through the reader's cache: the item comes back acquired, Empty
    // when the read failed; its key is n. From the first call on, ReadFrame
    // uses the cache too.
    TImageCacheItemRef GetCachedFrame(int64_t n);
    // Frame n into image: a shared copy of the cached frame once the cache is
    // in use, else a direct read.
    bool ReadFrame(TDIB& image, int64_t n);
    bool CacheInUse() const { return cacheInUse_; }
    // Frame n of the range as the decoder's YUV planes, not through the
    // cache. False when the source cannot give this frame as planes of the
    // reader's size; ReadFrame then gives it as RGB.
    bool ReadFramePlanes(TYUVSourceFrame& out, int64_t n);

    // The picture at field position `position` (frame P div 2 for even P, the
    // weave of frames P div 2 and P div 2 + 1 for odd P) with deinterlace
    // type 0..16 applied by the reader's own filter; frames come through the
    // cache. False when a frame cannot be read.
    bool ReadFrameAt(uint8_t type, TDIB& image, int64_t position);

    // The open plugin file (kind 1) and the MPEG stream (kind 2), or null.
    const TCXFileRef& PluginFile() const { return pluginFile_; }
    TMPEGPassThroughStream* MPEGStream() const { return mpegStream_.get(); }

private:
    bool TryOpenPlugin(const std::string& name, TCXPluginList& plugins);
    bool TryOpenMPEG(bool allowPlainMPEG);
    bool ReadLocked(TDIB& image, int64_t n);
    // The source frame of range frame n, clamped; -1 before frame 0.
    int64_t SourceFrameLocked(int64_t n) const;

    std::string fileName_;
    TReaderSourceKind kind_ = ReaderSourceKind_None;
    bool hasAudio_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    long double frameRate_ = 0;
    uint32_t rate_ = 0;
    uint32_t scale_ = 0;
    bool isMPEG2_ = false;
    int64_t fullEnd_ = -1;
    bool readFlag_ = true;
    TCXFileRef pluginFile_;
    std::unique_ptr<TMPEGPassThroughStream> mpegStream_;
    std::atomic<bool> cacheInUse_{false};
    std::unique_ptr<TImageCache> cache_;
    bool topFieldFirst_ = true;
    TCriticalSection fieldLock_; // the field reader's filter, one picture at a time
    std::unique_ptr<TVideoFilter> fieldFilter_;
    mutable TCriticalSection lock_;
    int64_t rangeStart_ = 0;
    int64_t rangeEnd_ = -1;
};

} // namespace larkeen
