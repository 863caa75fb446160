// TAudioReader: PCM sample frames of an audio source from a position on.
// Opened like TVideoReader (plugin first, then an MPEG stream to pass
// through). Positions are relative to the current range; whatever lies before
// or after the range is delivered as silence.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Sync.h"
#include "source/ReaderSource.h"
#include "source/plugin/CXPluginList.h"
#include "source/wave/WaveFormat.h"

namespace larkeen {

class TAudioReader {
public:
    // Raises EVideoError, also for an audio format whose sample frames cannot
    // be addressed (no channels, no sample rate, samples not whole bytes, or a
    // block alignment that disagrees with the plugin's).
    TAudioReader(const std::string& fileName, bool allowPlainMPEG,
                 TCXPluginList& plugins = TCXPluginList::GetPluginList());
    ~TAudioReader();
    TAudioReader(const TAudioReader&) = delete;
    TAudioReader& operator=(const TAudioReader&) = delete;

    const std::string& FileName() const { return fileName_; }
    TReaderSourceKind SourceKind() const { return kind_; }
    bool IsOpen() const { return kind_ != ReaderSourceKind_None; }
    bool CanReadAudio() const { return kind_ == ReaderSourceKind_Plugin; }
    // The source's PCM format (all zero unless kind 1).
    const TWaveFormat& Format() const { return format_; }

    int64_t FullRangeStart() const { return 0; }
    int64_t FullRangeEnd() const { return fullEnd_; }
    int64_t RangeStart() const;
    int64_t RangeEnd() const;
    int64_t RangeLength() const;
    // In sample frames; end < start means "to the end of the source". Returns
    // the range length.
    int64_t SetRange(int64_t start, int64_t end);

    // Up to count sample frames from position (relative to the range) into
    // buffer, cut to bufferSize ÷ block alignment; the result is that count,
    // all of it filled: samples outside the range or missing from the source
    // are silence (0x80 for 8-bit samples, else 0). Raises "This stream does
    // not support audio reading" when samples inside the range are due and
    // the source cannot deliver samples.
    int32_t ReadSamples(int32_t count, void* buffer, int32_t bufferSize, int64_t position);

    const TCXFileRef& PluginFile() const { return pluginFile_; }
    TMPEGPassThroughStream* MPEGStream() const { return mpegStream_.get(); }

private:
    bool TryOpenPlugin(const std::string& name, TCXPluginList& plugins);
    bool TryOpenMPEG(bool allowPlainMPEG);
    void FillSilence(uint8_t* buffer, int64_t frames) const;

    std::string fileName_;
    TReaderSourceKind kind_ = ReaderSourceKind_None;
    TWaveFormat format_;
    int64_t fullEnd_ = -1;
    TCXFileRef pluginFile_;
    std::unique_ptr<TMPEGPassThroughStream> mpegStream_;
    mutable TCriticalSection lock_;
    int64_t rangeStart_ = 0;
    int64_t rangeEnd_ = -1;
};

} // namespace larkeen
