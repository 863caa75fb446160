// Client mode: remote video and audio encoders that stand in for the local
// ones. Each forwards every call of the encoder contract to an encode server
// over its own connection and writes the coded bytes that come back into the
// stream the local encoder would have written.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MPEGEncoder/MPEGEncoder.h"
#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/stream/LargeStream.h"
#include "MPEGEncoder/video/VideoEncoderParams.h"
#include "network/NetworkEncode_Base.h"
#include "network/ZOLPWriteOrder.h"

namespace larkeen {

// How long requests wait for their Result.
struct TZOLPClientWaits {
    int32_t LoginMs = 100 * 100;
    int32_t RequestMs = 10000;
    // Picture, sample and finishing requests: the server may be busy for a
    // long time; the caller's progress runs between slices.
    int32_t DataSliceMs = 100;
    int32_t DataSlices = 10000;
};

// The name and password client-mode encoders log in with ("anonymous" and an
// empty password unless the command line gives others).
struct TZOLPClientLogin {
    std::string User = "anonymous";
    std::string Password;
};
void SetZOLPClientLogin(const TZOLPClientLogin& login);
TZOLPClientLogin ZOLPClientLogin();

// One connection to an encode server with its reader thread. Pictures and
// sample blocks are sent without waiting for their Result, up to
// kRequestsInFlight of them, so that the server encodes while the client
// reads and filters the next frames; the coded bytes reach the output in the
// order of the calls (see TZOLPWriteOrder).
class TZOLPClient : public TNetworkEncode_TCPIPClient {
public:
    // An encoder with B pictures takes pictures in at once and codes them in
    // bursts at each anchor; a window of a few groups' worth keeps the server
    // busy through a burst (4 left a remote DVD encode 16 % behind a local
    // one, 16 brought it level). The server's queue bounds the memory.
    static constexpr size_t kRequestsInFlight = 16;

    // order: shared with the other remote encoders of the same encode (null:
    // one of its own).
    TZOLPClient(const std::string& host, uint16_t port, TZOLPClientWaits waits = {},
                std::shared_ptr<TZOLPWriteOrder> order = nullptr);
    // Disconnects (sending the closing message) and joins the reader.
    ~TZOLPClient() override;

    // Where the coded bytes that come back are written (null: nowhere).
    void SetOutput(TLargeStream* output) { output_ = output; }

    // Connects and starts the reader ("Unable to connect to host %s", ...).
    void Start();

    // Events, raised on the reader thread.
    std::function<void(uint16_t streamID, int32_t frames)> OnNotify;
    std::function<void(uint16_t streamID, const std::string& text)> OnMessage;

    // Requests: each raises the reader's failure first, then sends and waits
    // (pictures and sample blocks only while too many are in flight). A
    // time-out disconnects and raises EZOLPClientError "Timed out"; an error
    // result raises EZOLPClientError with its text, at the latest when a
    // later request waits.
    void LoginRequest(const std::string& user, const std::string& password,
                      int32_t version = ZOLPProtocolVersion);
    void OpenStreamRequest(uint16_t id, uint16_t type, const std::vector<uint8_t>& record);
    // The result code (0 or positive) and its data.
    int16_t GetParamRequest(uint16_t id, uint16_t number, std::vector<uint8_t>& data);
    void SetParamRequest(uint16_t id, uint16_t number, int32_t value);
    void BeginAnalysisRequest(uint16_t id);
    void AnalysisPictureRequest(uint16_t id, const std::vector<uint8_t>& header, const void* data,
                                size_t size, const std::function<void()>& progress);
    void EndAnalysisRequest(uint16_t id, const std::function<void()>& progress);
    void BeginEncodeRequest(uint16_t id);
    void EncodeDataRequest(uint16_t id, const std::vector<uint8_t>& header, const void* data, size_t size,
                           const std::function<void()>& progress);
    void FinishEncodeRequest(uint16_t id, const std::function<void()>& progress);

    // Raises the reader's failure, if any.
    void CheckFailure();

protected:
    void DispatchMessage(const TZOLPHeader& header) override;

private:
    enum class TWait { Login, Request, Data };
    // Sends one request and waits until its Result is in and the bytes of
    // every request before it are written; returns the code.
    int16_t Request(uint16_t type, const std::vector<uint8_t>& prefix, const void* data, size_t size,
                    TWait wait, const std::function<void()>& progress,
                    std::vector<uint8_t>* result = nullptr);
    // Sends one picture or sample block; waits only while too many are in flight.
    void Pipelined(uint16_t type, const std::vector<uint8_t>& prefix, const void* data, size_t size,
                   const std::function<void()>& progress);
    std::shared_ptr<TZOLPPendingRequest> Submit(uint16_t type, const std::vector<uint8_t>& prefix,
                                                const void* data, size_t size);
    // Waits for a request's Result (and, when written, for its bytes to be
    // written) in slices, running progress between them.
    void Await(const std::shared_ptr<TZOLPPendingRequest>& request, bool written, TWait wait,
               const std::function<void()>& progress);
    void ReaderLoop();
    void SetFailure(const std::string& text);
    void RouteData(const uint8_t* data, size_t size);

    TZOLPClientWaits waits_;
    std::shared_ptr<TZOLPWriteOrder> order_;
    TLargeStream* output_ = nullptr;
    std::mutex awaitingLock_;
    // Requests sent and not yet answered, oldest first: the bytes that come
    // belong to the oldest (the server answers in request order).
    std::deque<std::shared_ptr<TZOLPPendingRequest>> awaiting_;
    std::shared_ptr<TZOLPPendingRequest> latest_; // the last request sent
    std::thread reader_;
    std::atomic<bool> terminated_{false};
    std::mutex failureLock_;
    bool failed_ = false;
    std::string failure_;
    std::vector<uint8_t> buffer_; // reader thread only
};

class TZOLP_MPEGVideoEncoder : public TMPEGBaseVideoEncoder {
public:
    // order: shared with the audio encoder of the same encode (null: its own).
    // Connects, logs in and opens video stream 0 with the record; then asks
    // for the analysis flag, the picture format and the frame rate ("Unable to
    // acquire parameters" when one of them does not come).
    TZOLP_MPEGVideoEncoder(TLargeStream& output, const TMPEGVideoEncoderParams& params,
                           const std::string& host, uint16_t port, TZOLPClientWaits waits = {},
                           std::shared_ptr<TZOLPWriteOrder> order = nullptr);
    ~TZOLP_MPEGVideoEncoder() override;

    // For the server's progress.
    void SetTotalFrameCount(int64_t frames);

    void Start() override;
    void Finish() override;
    void GetParams(TMPEGVideoEncoderParams& dest) override { dest = params_; }
    int32_t FrameCount() override;
    long double FrameRate() override { return frameRate_; }
    bool NeedsAnalysis() override { return needsAnalysis_; }
    void GetImageFormat(TYUVImageFormat& dest) override { dest = format_; }
    void BeginAnalysis() override;
    void AnalyzeFrame(const TFrameSource& frame) override;
    void EndAnalysis() override;
    void EncodePicture(const TFrameSource& frame) override;

private:
    void SendPicture(const TFrameSource& frame, bool analysis);

    TLargeStream& output_;
    TMPEGVideoEncoderParams params_;
    std::unique_ptr<TZOLPClient> client_;
    bool needsAnalysis_ = false;
    TYUVImageFormat format_;
    long double frameRate_ = 0;
    TMPEGVideoEncoderSteps steps_;
};

class TZOLP_MPEGAudioEncoder : public TMPEGBaseAudioEncoder {
public:
    TZOLP_MPEGAudioEncoder(TLargeStream& output, const TMPEGAudioEncoderParams& params,
                           const std::string& host, uint16_t port, TZOLPClientWaits waits = {},
                           std::shared_ptr<TZOLPWriteOrder> order = nullptr);
    ~TZOLP_MPEGAudioEncoder() override;

    void SetTotalFrameCount(int64_t frames);

    void Start() override;
    void Finish() override;
    void GetParams(TMPEGAudioEncoderParams& dest) override { dest = params_; }
    int32_t FrameCount() override;
    long double FrameRate() override { return frameRate_; }
    void EncodeSamples(const TAudioSampleBlock& block) override;

private:
    TLargeStream& output_;
    TMPEGAudioEncoderParams params_;
    std::unique_ptr<TZOLPClient> client_;
    long double frameRate_ = 0;
    bool finished_ = false;
};

// Fills the encode driver's client-mode slot with these encoders, connecting
// to ClientModeHost:ClientModePort.
void InstallNetworkEncodeClient();

} // namespace larkeen
