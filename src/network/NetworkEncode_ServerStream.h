// The streams an encode server runs for its clients: a real video or audio
// encoder per opened stream, fed with the pictures and sample blocks that
// arrive, its output sent back as it is written.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MPEGEncoder/YUVImage.h"
#include "MPEGEncoder/stream/LargeStream.h"
#include "network/ZOLPWire.h"

namespace larkeen {

class TZOLPServer_Client;
class TMPEGAudioEncoder;
class TMPEGVideoEncoder;
struct TFrameSource;

// Write-only: every write goes to the client as one 0x8300 message.
class TZOLPServer_Stream_OutputStream : public TLargeStream {
public:
    TZOLPServer_Stream_OutputStream(TZOLPServer_Client& connection, uint16_t streamID, uint16_t streamType)
        : connection_(connection), streamID_(streamID), streamType_(streamType) {}
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(uint16_t origin, int64_t offset) override;
    int64_t GetSize() override { return written_; }

private:
    TZOLPServer_Client& connection_;
    uint16_t streamID_, streamType_;
    std::atomic<int64_t> written_{0};
};

class TZOLPServer_Stream {
public:
    TZOLPServer_Stream(TZOLPServer_Client& connection, uint16_t streamID, uint16_t streamType);
    virtual ~TZOLPServer_Stream() = default;
    TZOLPServer_Stream(const TZOLPServer_Stream&) = delete;
    TZOLPServer_Stream& operator=(const TZOLPServer_Stream&) = delete;

    uint16_t StreamID() const { return streamID_; }
    virtual uint16_t StreamType() const = 0;
    virtual std::string DisplayName() const = 0;
    virtual int32_t FramesEncoded() = 0;
    virtual double FramesPerSecond() = 0;
    virtual bool AnalysisSupported() { return false; }
    // Percent, -1 while unknown.
    double Progress() const { return progress_; }

    // Request handlers; each answers the request (sequence) itself or raises
    // EZOLPResultError. The data handlers get the header after its 4-byte
    // prefix has been read and read the rest of the payload themselves.
    virtual void GetParam(uint32_t sequence, uint16_t number);
    virtual void SetParam(uint32_t sequence, uint16_t number, const uint8_t* value, size_t size);
    virtual void BeginAnalysis(uint32_t sequence);
    virtual void AnalysisPicture(const TZOLPHeader& header, const TZOLPDataPrefix& prefix);
    virtual void EndAnalysis(uint32_t sequence);
    virtual void BeginEncode(uint32_t sequence);
    virtual void EncodeData(const TZOLPHeader& header, const TZOLPDataPrefix& prefix);
    virtual void Finish(uint32_t sequence);

protected:
    // Skips what is left of a data message and refuses it.
    [[noreturn]] void Refuse(const TZOLPHeader& header, int64_t left, int16_t code);
    void UpdateProgress(int64_t done, int64_t total);

    TZOLPServer_Client& connection_;
    uint16_t streamID_;
    TZOLPServer_Stream_OutputStream output_;
    std::atomic<int32_t> totalFrames_{0}; // parameter 4
    std::atomic<double> progress_{-1};
};

// Type 2: a Layer I/II encoder, fed on the connection's thread.
class TZOLPServer_MPEGAudioStream : public TZOLPServer_Stream {
public:
    // The record must be 24 bytes and pass the encoder's checks.
    TZOLPServer_MPEGAudioStream(TZOLPServer_Client& connection, uint16_t streamID, const uint8_t* record,
                                size_t size);
    ~TZOLPServer_MPEGAudioStream() override;

    uint16_t StreamType() const override { return ZOLPStream_Audio; }
    std::string DisplayName() const override { return "MPEG Audio"; }
    int32_t FramesEncoded() override;
    double FramesPerSecond() override;

    void BeginEncode(uint32_t sequence) override;
    void EncodeData(const TZOLPHeader& header, const TZOLPDataPrefix& prefix) override;
    void Finish(uint32_t sequence) override;

    // Largest sample block taken in one message, in sample frames.
    static constexpr int32_t kMaxSampleFrames = 1 << 20;
    static constexpr int32_t kMinSamplingRate = 1000;
    static constexpr int32_t kMaxSamplingRate = 384000;

private:
    std::unique_ptr<TMPEGAudioEncoder> encoder_;
};

// Type 1: a video encoder with a worker thread that takes pictures from a
// bounded queue, so that receiving and encoding overlap.
class TZOLPServer_MPEGVideoStream : public TZOLPServer_Stream {
public:
    // The record must be 536 bytes and pass the parameter checks; nothing is
    // allocated for pictures before that.
    TZOLPServer_MPEGVideoStream(TZOLPServer_Client& connection, uint16_t streamID, const uint8_t* record,
                                size_t size, const std::string& workFolder);
    ~TZOLPServer_MPEGVideoStream() override;

    uint16_t StreamType() const override { return ZOLPStream_Video; }
    std::string DisplayName() const override { return "MPEG Video"; }
    int32_t FramesEncoded() override;
    double FramesPerSecond() override;
    bool AnalysisSupported() override;
    std::string Description() const;

    void GetParam(uint32_t sequence, uint16_t number) override;
    void BeginAnalysis(uint32_t sequence) override;
    void AnalysisPicture(const TZOLPHeader& header, const TZOLPDataPrefix& prefix) override;
    void EndAnalysis(uint32_t sequence) override;
    void BeginEncode(uint32_t sequence) override;
    void EncodeData(const TZOLPHeader& header, const TZOLPDataPrefix& prefix) override;
    void Finish(uint32_t sequence) override;

    // The queue holds at most this many bytes of pictures (at least one).
    static constexpr size_t kQueueBytes = 8388608;

private:
    enum class TWork { None, Analysis, Encoding };
    void Begin(uint32_t sequence, TWork work);
    void End(uint32_t sequence, TWork work);
    void Picture(const TZOLPHeader& header, const TZOLPDataPrefix& prefix, TWork work);
    void ReportWorkerError(uint32_t sequence);
    // A picture's Result, in its turn; a lost connection is left to the reader.
    void AnswerPicture(uint32_t sequence, int16_t code, const std::string& text);
    // Waits until the queue is empty (drain) and ends the worker.
    void EndWorker(bool drain);
    void WorkerLoop(TWork work);

    std::unique_ptr<TMPEGVideoEncoder> encoder_;
    TYUVImageFormat format_;
    size_t queueLimit_ = 1;
    int32_t width_ = 0, height_ = 0;

    std::mutex lock_;
    std::condition_variable changed_;
    struct TQueuedPicture {
        std::unique_ptr<TFrameSource> Frame;
        uint32_t Sequence = 0; // of the request, answered once the picture is through
    };
    std::deque<TQueuedPicture> queue_;
    int64_t queued_ = 0, done_ = 0; // pictures put in the queue, pictures through the worker
    bool busy_ = false;
    bool stop_ = false;
    bool failed_ = false;
    std::string error_;
    TWork work_ = TWork::None;
    std::thread worker_;
    int64_t analysed_ = 0;
};

} // namespace larkeen
