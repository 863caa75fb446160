// The "DSHOW" reader: any file FFmpeg can demultiplex and decode, read as a
// pull reader with one demultiplexing context per stream kind. Frames are
// served in order from a look-ahead of one decoded sample; a backward jump,
// or a forward jump too far ahead, seeks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ffmpeg/FFPicture.h"
#include "source/dshow/DSFilter_GetSample.h"
#include "source/plugin/CXPlugin.h"
#include "source/plugin/CXReaderBase.h"

namespace larkeen {

class TCXData_DShow : public TCXReaderHandle {
public:
    // Raises EDSGetSampleError when the file has neither a video nor an
    // audio stream that can be decoded.
    explicit TCXData_DShow(const std::string& fileName);

    uint32_t StreamFlags() const override;
    void GetStreamInfo(int32_t streamType, TCX_StreamInfo& info) override;
    bool ReadVideo(const TCX_ReadVideo& request, const TCX_ReadOption& option) override;
    bool ReadAudio(TCX_ReadAudio& request) override;
    bool ReadVideoPlanes(int64_t frame, TYUVSourceFrame& out) override;
    std::vector<TLoss> Losses() override;

    // Seeks made for the stream type so far.
    int64_t SeekCount(int32_t streamType) const;

private:
    // Positions the video on the sample that shows frame f (null past what
    // the file holds). Caller holds the lock.
    const TDSSample* LocateVideo(int64_t f);

    std::unique_ptr<TDSGetSample> video_;
    TDSSamplePtr videoCurrent_;
    int64_t videoSeekTarget_ = 0;
    TFFImageConverter converter_;
    std::unique_ptr<TDSGetSample> audio_;
    TDSSamplePtr audioCurrent_;
    int64_t audioSeekTarget_ = 0;
    std::vector<TLoss> openLosses_; // streams that could not be opened
};

extern const TCX_PluginClass kCXPluginClass_DShow;

} // namespace larkeen
