/*
 * Implements client-mode encoding, where a TZOLPClient holds one connection to an encode server
 * with its own reader thread, and the video and audio encoders turn each encoder call into
 * requests on it. Submit registers each request both in the shared write order and in awaiting_
 * before sending it. The reader thread hands every stream-data message to the oldest unanswered
 * request, so the write order can put coded bytes into the output in call order. Request waits for
 * a result and for its bytes to be written, while Pipelined returns at once unless too many
 * requests are out. The first failure the reader sees is stored and raised by later requests.
 */
#include "network/NetworkEncode_Client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "MPEGEncoder/video/VideoEncoder.h"
#include "app/driver/EncodeDriver.h"
#include "app/driver/Param.h"
#include "app/persist/Extended80.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Process-wide login used by every encoder built after it is set; reads and writes go through the
// two functions below under this lock, so each sees a whole copy.
std::mutex gLoginLock;
TZOLPClientLogin gLogin;

// Funnels every parameter problem into one error text, whether a value was missing, the wrong size
// or out of range.
[[noreturn]] void NoParameters() {
    throw EZOLPClientError("Unable to acquire parameters");
}

// The 2-byte prefix of requests that name only a stream id.
std::vector<uint8_t> IdPrefix(uint16_t id) {
    TZOLPWriter w;
    w.U16(id);
    return w.Data();
}

// Clamps to [0, INT32_MAX] before narrowing, so a negative total becomes 0 and 3,000,000,000
// becomes 2,147,483,647 instead of wrapping.
int32_t ClampToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}

} // namespace

void SetZOLPClientLogin(const TZOLPClientLogin& login) {
    std::lock_guard<std::mutex> lock(gLoginLock);
    gLogin = login;
}

// Returns a copy taken under the lock, so User and Password stay consistent even if another thread
// sets a new login meanwhile.
TZOLPClientLogin ZOLPClientLogin() {
    std::lock_guard<std::mutex> lock(gLoginLock);
    return gLogin;
}

// ---- Connection ------------------------------------------------------------------------------

TZOLPClient::TZOLPClient(const std::string& host, uint16_t port, TZOLPClientWaits waits,
                         std::shared_ptr<TZOLPWriteOrder> order)
    : waits_(waits), order_(order ? std::move(order) : std::make_shared<TZOLPWriteOrder>()) {
    SetHost(host, port);
}

TZOLPClient::~TZOLPClient() {
    // Set before Disconnect so the reader, seeing the connection end, exits without recording
    // "Connection to server lost" as a failure.
    terminated_ = true;
    Disconnect(); // wakes the reader, which then ends, and fails what is in flight
    // The thread is not joinable when Start was never called or Connect threw before the thread
    // was made.
    if (reader_.joinable()) reader_.join();
    // Runs after the join, when the reader can no longer route data into the write order for this
    // client.
    order_->Forget(*this);
}

void TZOLPClient::Start() {
    Connect();
    // Connect runs first, so a failed connection starts no thread; the lambda captures this, and
    // the destructor's join keeps the client alive while it runs.
    reader_ = std::thread([this] { ReaderLoop(); });
}

// Only the first failure is kept, so a "Connection to server lost" that follows a protocol error
// does not replace the text callers will see.
void TZOLPClient::SetFailure(const std::string& text) {
    std::lock_guard<std::mutex> lock(failureLock_);
    if (failed_) return;
    failed_ = true;
    failure_ = text;
}

// Raises on every call after a failure, not only the first.
void TZOLPClient::CheckFailure() {
    std::lock_guard<std::mutex> lock(failureLock_);
    if (failed_) throw EZOLPClientError(failure_);
}

// Runs on the reader thread, reading one header and its message per pass until terminated_ is set
// or an error ends the loop.
void TZOLPClient::ReaderLoop() {
    while (!terminated_) {
        try {
            // A server that is busy (finishing a long queue) may send nothing
            // for a while: waiting longer is not an error.
            if (!WaitReadable(ReceiveTimeout)) continue;
            const TZOLPHeaderBytes header = ReadHeader();
            try {
                Dispatch(header);
            } catch (const EZOLPResultError& e) {
                SendResultText(e.Sequence, e.Code, e.what());
            }
            // Handling a message can lose the connection without throwing, so this is checked
            // after each one.
            if (!Connected()) {
                if (!terminated_) SetFailure("Connection to server lost");
                break;
            }
        } catch (const ENWSocketError&) {
            // After terminated_ is set, socket errors are the expected outcome of the destructor's
            // Disconnect and are not stored.
            if (!terminated_) SetFailure("Connection to server lost");
            break;
        } catch (const std::exception& e) {
            // Any other error, such as "Stream data before any request" from RouteData, becomes
            // the client's failure and ends the reader.
            SetFailure(e.what());
            break;
        }
    }
    // Waiting requests learn of the failure at once.
    if (!terminated_) Disconnect();
}

void TZOLPClient::DispatchMessage(const TZOLPHeader& h) {
    switch (h.Type) {
    case ZOLP_StreamData: {
        // Stream data must hold at least its 4-byte id and type; a shorter payload is skipped so
        // the next header is read from the right place.
        if (h.Length < 4) {
            Skip(h.Length);
            throw EZOLPResultError(h.Sequence, ZOLPResult_InvalidMessage);
        }
        uint8_t prefix[4];
        ReadExact(prefix, sizeof prefix);
        TZOLPReader r(prefix, sizeof prefix);
        const uint16_t id = r.U16();
        const uint16_t type = r.U16();
        (void)id;
        (void)type;
        // The rest is coded data: a Length of 1004 gives 1000 bytes, and a Length of 4 gives an
        // empty buffer, no read, and a RouteData call with size 0.
        buffer_.resize(static_cast<size_t>(h.Length - 4));
        if (!buffer_.empty()) ReadExact(buffer_.data(), buffer_.size());
        RouteData(buffer_.data(), buffer_.size());
        return;
    }
    case ZOLP_PictureEncoded: {
        const std::vector<uint8_t> p = ReadPayload(h, 6);
        // The payload must be exactly a 2-byte stream id and a 4-byte frame count.
        if (p.size() != 6) throw EZOLPResultError(h.Sequence, ZOLPResult_InvalidMessage);
        TZOLPReader r(p);
        const uint16_t id = r.U16();
        const int32_t frames = r.I32();
        // Runs on the reader thread; with no handler set, the event is dropped.
        if (OnNotify) OnNotify(id, frames);
        return;
    }
    case ZOLP_StreamMessage: {
        const std::vector<uint8_t> p = ReadPayload(h, kZOLPMaxRequestLength);
        // The text is every byte after the 2-byte id and may be empty.
        if (p.size() < 2) throw EZOLPResultError(h.Sequence, ZOLPResult_InvalidMessage);
        TZOLPReader r(p);
        const uint16_t id = r.U16();
        if (OnMessage) OnMessage(id, std::string(reinterpret_cast<const char*>(r.Here()), r.Left()));
        return;
    }
    default:
        TNetworkEncode_TCPIPClient::DispatchMessage(h);
    }
}

// Bytes belong to the oldest request not yet answered, since the server answers in request order;
// answered requests at the front are dropped first.
void TZOLPClient::RouteData(const uint8_t* data, size_t size) {
    std::shared_ptr<TZOLPPendingRequest> owner, latest;
    {
        std::lock_guard<std::mutex> lock(awaitingLock_);
        while (!awaiting_.empty() && awaiting_.front()->Handler.Answered()) awaiting_.pop_front();
        if (!awaiting_.empty()) owner = awaiting_.front();
        latest = latest_;
    }
    if (owner) {
        order_->Append(*owner, data, size);
    } else if (latest) {
        order_->AppendLate(*latest, data, size);
    } else {
        throw EZOLPError("Stream data before any request");
    }
}

// Checks the stored failure first, so nothing is sent on a failed connection. The request enters
// the write order and awaiting_ before sending, so data that comes back at once finds an owner.
std::shared_ptr<TZOLPPendingRequest> TZOLPClient::Submit(uint16_t type, const std::vector<uint8_t>& prefix,
                                                         const void* data, size_t size) {
    CheckFailure();
    std::shared_ptr<TZOLPPendingRequest> request = order_->Add(*this, output_);
    {
        std::lock_guard<std::mutex> lock(awaitingLock_);
        while (!awaiting_.empty() && awaiting_.front()->Handler.Answered()) awaiting_.pop_front();
        awaiting_.push_back(request);
        latest_ = request;
    }
    try {
        // The request's Handler goes with the message; Await learns of the result through
        // Handler.Answered and Wait.
        SendMessage2(type, prefix.data(), prefix.size(), data, size, &request->Handler);
    } catch (const ENWSocketError&) {
        Disconnect(); // fails every request in flight, this one included
        // If the reader has already stored a failure, that text is raised instead of the generic
        // one.
        CheckFailure();
        throw EZOLPClientError("Connection to server lost");
    }
    return request;
}

// Data waits run DataSlices slices of DataSliceMs, which is 100 ms × 10000 = 1,000,000 ms by
// default. Login and Request waits are one slice of LoginMs or RequestMs.
void TZOLPClient::Await(const std::shared_ptr<TZOLPPendingRequest>& request, bool written, TWait wait,
                        const std::function<void()>& progress) {
    int32_t sliceMs = waits_.DataSliceMs, slices = waits_.DataSlices;
    if (wait != TWait::Data) {
        sliceMs = wait == TWait::Login ? waits_.LoginMs : waits_.RequestMs;
        slices = 1;
    }
    // The product is taken in 64 bits so large slice counts cannot overflow int32_t.
    const auto budget = std::chrono::milliseconds(int64_t{sliceMs} * slices);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Each pass first lets the write order flush the bytes of answered requests, which may be
        // what marks this one Written.
        order_->WriteAnswered();
        if (written ? request->Written : request->Handler.Answered()) return;
        // The oldest request still out holds up the writing; while this one
        // is unanswered, that is the one to wait for.
        std::shared_ptr<TZOLPPendingRequest> oldest =
            request->Handler.Answered() ? order_->OldestUnanswered() : request;
        if (!oldest) {
            // Every request is answered: the writing above went through this one.
            order_->WriteAnswered();
            if (request->Written) return;
            // All requests are answered, yet this one's bytes were not written, so the
            // connection's failure has ended them.
            throw EZOLPClientError("Connection to server lost");
        }
        // The budget covers the whole wait, not one slice. Disconnecting ends the reader, and the
        // other requests in flight fail too.
        if (std::chrono::steady_clock::now() - start >= budget) {
            Disconnect();
            throw EZOLPClientError("Timed out");
        }
        // The oldest may have been answered since it was chosen; the loop goes round again without
        // waiting.
        if (oldest->Handler.Answered()) continue;
        // Waits one slice; when it passes with no result, progress runs so the caller stays
        // responsive while the server is busy.
        if (Wait(oldest->Handler, sliceMs)) {
            // Signalled: the reader marks it answered right after.
            while (!oldest->Handler.Answered()) std::this_thread::yield();
        } else if (progress) {
            progress();
        }
    }
}

int16_t TZOLPClient::Request(uint16_t type, const std::vector<uint8_t>& prefix, const void* data, size_t size,
                             TWait wait, const std::function<void()>& progress,
                             std::vector<uint8_t>* result) {
    // A full round trip: Await with written true returns only after this request's bytes are in
    // the output.
    const std::shared_ptr<TZOLPPendingRequest> request = Submit(type, prefix, data, size);
    Await(request, true, wait, progress);
    // Written: an error result has been raised by the writing.
    if (result) *result = std::move(request->Handler.Data);
    return request->Handler.Code;
}

void TZOLPClient::Pipelined(uint16_t type, const std::vector<uint8_t>& prefix, const void* data, size_t size,
                            const std::function<void()>& progress) {
    // Submitting first counts this request in awaiting_. With 15 earlier requests unanswered, the
    // total of 16 makes it wait for the oldest's result, after which 15 remain and it returns.
    Submit(type, prefix, data, size);
    // Flushes bytes that are already answered, so the output keeps up even when no wait happens.
    order_->WriteAnswered();
    for (;;) {
        std::shared_ptr<TZOLPPendingRequest> oldest;
        {
            std::lock_guard<std::mutex> lock(awaitingLock_);
            while (!awaiting_.empty() && awaiting_.front()->Handler.Answered()) awaiting_.pop_front();
            if (awaiting_.size() < kRequestsInFlight) return;
            oldest = awaiting_.front();
        }
        // Waits only for the oldest's result (written false), not for its bytes, then prunes and
        // counts again.
        Await(oldest, false, TWait::Data, progress);
    }
}

void TZOLPClient::LoginRequest(const std::string& user, const std::string& password, int32_t version) {
    TZOLPLogin login{user, password, version};
    // The version defaults to ZOLPProtocolVersion; the login is encoded as the prefix and sends no
    // data.
    Request(ZOLP_Login, EncodeZOLPLogin(login), nullptr, 0, TWait::Login, nullptr);
}

void TZOLPClient::OpenStreamRequest(uint16_t id, uint16_t type, const std::vector<uint8_t>& record) {
    TZOLPWriter w;
    w.U16(id);
    w.U16(type);
    // The prefix holds the id and stream type, and the parameter record follows as the message
    // data.
    Request(ZOLP_OpenStream, w.Data(), record.data(), record.size(), TWait::Request, nullptr);
}

// The code is returned rather than checked, so a caller can read a non-OK answer as a setting the
// server lacks; data is replaced by the result bytes.
int16_t TZOLPClient::GetParamRequest(uint16_t id, uint16_t number, std::vector<uint8_t>& data) {
    TZOLPWriter w;
    w.U16(id);
    w.U16(number);
    return Request(ZOLP_GetParam, w.Data(), nullptr, 0, TWait::Request, nullptr, &data);
}

void TZOLPClient::SetParamRequest(uint16_t id, uint16_t number, int32_t value) {
    TZOLPWriter w;
    w.U16(id);
    w.U16(number);
    w.I32(value);
    Request(ZOLP_SetParam, w.Data(), nullptr, 0, TWait::Request, nullptr);
}

void TZOLPClient::BeginAnalysisRequest(uint16_t id) {
    Request(ZOLP_BeginAnalysis, IdPrefix(id), nullptr, 0, TWait::Request, nullptr);
}

void TZOLPClient::BeginEncodeRequest(uint16_t id) {
    Request(ZOLP_BeginEncode, IdPrefix(id), nullptr, 0, TWait::Request, nullptr);
}

namespace {

// Layout: the id, the header length as 16 bits, then the header bytes; the pixels or samples
// follow as message data.
std::vector<uint8_t> DataPrefix(uint16_t id, const std::vector<uint8_t>& header) {
    TZOLPWriter w;
    w.U16(id);
    w.U16(static_cast<uint16_t>(header.size()));
    w.Bytes(header.data(), header.size());
    return w.Data();
}

} // namespace

void TZOLPClient::AnalysisPictureRequest(uint16_t id, const std::vector<uint8_t>& header, const void* data,
                                         size_t size, const std::function<void()>& progress) {
    Pipelined(ZOLP_AnalysisPicture, DataPrefix(id, header), data, size, progress);
}

void TZOLPClient::EncodeDataRequest(uint16_t id, const std::vector<uint8_t>& header, const void* data,
                                    size_t size, const std::function<void()>& progress) {
    Pipelined(ZOLP_EncodeData, DataPrefix(id, header), data, size, progress);
}

void TZOLPClient::EndAnalysisRequest(uint16_t id, const std::function<void()>& progress) {
    // Uses the long data wait with progress, since the server may still be working through queued
    // pictures.
    Request(ZOLP_EndAnalysis, IdPrefix(id), nullptr, 0, TWait::Data, progress);
}

void TZOLPClient::FinishEncodeRequest(uint16_t id, const std::function<void()>& progress) {
    Request(ZOLP_FinishEncode, IdPrefix(id), nullptr, 0, TWait::Data, progress);
}

// ---- Remote video encoder ------------------------------------------------------------------------

TZOLP_MPEGVideoEncoder::TZOLP_MPEGVideoEncoder(TLargeStream& output, const TMPEGVideoEncoderParams& params,
                                               const std::string& host, uint16_t port, TZOLPClientWaits waits,
                                               std::shared_ptr<TZOLPWriteOrder> order)
    : output_(output), params_(params),
      client_(std::make_unique<TZOLPClient>(host, port, waits, std::move(order))) {
    // Submit hands output_ to the write order, so the output is set before the first request.
    client_->SetOutput(&output_);
    // Runs on the reader thread; only the frame count is passed on, and the stream id is ignored.
    client_->OnNotify = [this](uint16_t, int32_t frames) {
        TPictureEncodedInfo info;
        info.SourceFrameNumber = frames;
        PictureEncoded(info);
    };
    client_->OnMessage = [this](uint16_t, const std::string& text) { Log(text); };
    client_->Start();
    // The login is read once here, so a later SetZOLPClientLogin affects only encoders built
    // afterwards.
    const TZOLPClientLogin login = ZOLPClientLogin();
    client_->LoginRequest(login.User, login.Password);
    const auto record = VideoEncoderParamsBytes(params_);
    client_->OpenStreamRequest(0, ZOLPStream_Video, std::vector<uint8_t>(record.begin(), record.end()));
    try {
        std::vector<uint8_t> data;
        // Analysis is on only when the server answers ZOLPResult_OK; any other returned code
        // leaves it off.
        needsAnalysis_ = client_->GetParamRequest(0, ZOLPParam_AnalysisSupported, data) == ZOLPResult_OK;
        client_->GetParamRequest(0, ZOLPParam_OutputFormat, data);
        const TZOLPOutputFormat f = DecodeZOLPOutputFormat(data.data(), data.size());
        // Only a format this program would have made for the record is taken.
        if (f.ChromaFormat < 1 || f.ChromaFormat > 3 || f.Width < 16 || f.Height < 16 || f.Width > 4096 ||
            f.Height > 4096)
            NoParameters();
        format_ = MakeYUVImageFormat(f.ChromaFormat, f.Width, f.Height, f.Interlaced);
        // Rebuilding the format locally and comparing it checks that the server's chroma sizes
        // match what MakeYUVImageFormat derives, so the pictures sent later have the size the
        // server expects.
        if (format_.ChromaWidth != f.ChromaWidth || format_.ChromaHeight != f.ChromaHeight ||
            format_.Width != f.Width || format_.Height != f.Height)
            NoParameters();
        client_->GetParamRequest(0, ZOLPParam_FrameRate, data);
        // The frame rate must come as exactly 8 bytes, read as a double.
        if (data.size() != 8) NoParameters();
        frameRate_ = TZOLPReader(data).Double();
    } catch (const EZOLPClientError&) {
        NoParameters();
    } catch (const EZOLPError&) {
        NoParameters();
    }
    // Made only once needsAnalysis_ is known, since the steps are built from it.
    steps_ = TMPEGVideoEncoderSteps(needsAnalysis_);
}

TZOLP_MPEGVideoEncoder::~TZOLP_MPEGVideoEncoder() = default;

void TZOLP_MPEGVideoEncoder::SetTotalFrameCount(int64_t frames) {
    client_->SetParamRequest(0, ZOLPParam_TotalFrames, ClampToInt32(frames));
}

int32_t TZOLP_MPEGVideoEncoder::FrameCount() {
    std::vector<uint8_t> data;
    client_->GetParamRequest(0, ZOLPParam_FrameCount, data);
    // The frame count must come as exactly 4 bytes.
    if (data.size() != 4) NoParameters();
    return TZOLPReader(data).I32();
}

void TZOLP_MPEGVideoEncoder::Start() {
    steps_.Start();
    client_->BeginEncodeRequest(0);
}

void TZOLP_MPEGVideoEncoder::BeginAnalysis() {
    steps_.BeginAnalysis();
    client_->BeginAnalysisRequest(0);
}

void TZOLP_MPEGVideoEncoder::AnalyzeFrame(const TFrameSource& frame) {
    // When steps_ answers true, the begin-analysis request goes out before this picture.
    if (steps_.AnalyzeFrame()) client_->BeginAnalysisRequest(0);
    SendPicture(frame, true);
    Progress();
}

void TZOLP_MPEGVideoEncoder::EndAnalysis() {
    // When steps_ answers false, no request is sent.
    if (!steps_.EndAnalysis()) return;
    client_->EndAnalysisRequest(0, [this] { Progress(); });
}

void TZOLP_MPEGVideoEncoder::EncodePicture(const TFrameSource& frame) {
    if (steps_.EncodePicture()) client_->BeginEncodeRequest(0);
    SendPicture(frame, false);
    Progress();
}

void TZOLP_MPEGVideoEncoder::Finish() {
    if (!steps_.Finish()) return;
    client_->FinishEncodeRequest(0, [this] { Progress(); });
}

void TZOLP_MPEGVideoEncoder::SendPicture(const TFrameSource& frame, bool analysis) {
    // The server always gets the planar picture in its own format.
    TMPEGVideoEncoder_YUVImage picture = frame.Picture;
    // frame.Picture is reused only if it is present and already in the server's format; otherwise
    // the image is converted into a new buffer of format_.
    if (!picture || picture.Format() != format_) {
        picture = TMPEGVideoEncoder_YUVImage(format_);
        picture.Import(frame.Image);
    }
    TZOLPPictureHeader h;
    PlanarPixelFormat(format_.ChromaFormat).ToBytes(h.PixelFormat.data());
    h.FullRange = frame.Image.FullRange;
    // The frame rate travels in the 80-bit extended form.
    h.FrameRate = DoubleToExtended(static_cast<double>(frame.FrameRate));
    h.Forced = frame.Forced;
    h.ForcedType = frame.ForcedType;
    h.Copy = frame.Copy;
    h.NewSection = frame.NewSection;
    h.SectionKind = frame.SectionKind;
    h.SectionValue = frame.SectionValue;
    const std::vector<uint8_t> header = EncodeZOLPPictureHeader(h);
    auto progress = [this] { Progress(); };
    if (analysis)
        client_->AnalysisPictureRequest(0, header, picture.Buffer(), picture.BufferSize(), progress);
    else
        client_->EncodeDataRequest(0, header, picture.Buffer(), picture.BufferSize(), progress);
}

// ---- Remote audio encoder ------------------------------------------------------------------------

TZOLP_MPEGAudioEncoder::TZOLP_MPEGAudioEncoder(TLargeStream& output, const TMPEGAudioEncoderParams& params,
                                               const std::string& host, uint16_t port, TZOLPClientWaits waits,
                                               std::shared_ptr<TZOLPWriteOrder> order)
    : output_(output), params_(params),
      client_(std::make_unique<TZOLPClient>(host, port, waits, std::move(order))) {
    client_->SetOutput(&output_);
    client_->Start();
    const TZOLPClientLogin login = ZOLPClientLogin();
    client_->LoginRequest(login.User, login.Password);
    uint8_t record[TMPEGAudioEncoderParams::kRecordSize];
    params_.ToBytes(record);
    client_->OpenStreamRequest(0, ZOLPStream_Audio, std::vector<uint8_t>(record, record + sizeof record));
    // Only EZOLPClientError is mapped here; other exceptions reach the caller unchanged.
    try {
        std::vector<uint8_t> data;
        client_->GetParamRequest(0, ZOLPParam_FrameRate, data);
        if (data.size() != 8) NoParameters();
        frameRate_ = TZOLPReader(data).Double();
    } catch (const EZOLPClientError&) {
        NoParameters();
    }
}

TZOLP_MPEGAudioEncoder::~TZOLP_MPEGAudioEncoder() = default;

void TZOLP_MPEGAudioEncoder::SetTotalFrameCount(int64_t frames) {
    client_->SetParamRequest(0, ZOLPParam_TotalFrames, ClampToInt32(frames));
}

int32_t TZOLP_MPEGAudioEncoder::FrameCount() {
    std::vector<uint8_t> data;
    client_->GetParamRequest(0, ZOLPParam_FrameCount, data);
    if (data.size() != 4) NoParameters();
    return TZOLPReader(data).I32();
}

void TZOLP_MPEGAudioEncoder::Start() {
    client_->BeginEncodeRequest(0);
}

void TZOLP_MPEGAudioEncoder::Finish() {
    // Repeated Finish calls send a single finish request.
    if (finished_) return;
    finished_ = true;
    client_->FinishEncodeRequest(0, [this] { Progress(); });
}

void TZOLP_MPEGAudioEncoder::EncodeSamples(const TAudioSampleBlock& block) {
    // Bytes per sample for one channel; silence keeps 0, so its size is 0 and Data may be null.
    int64_t bytesPerFrame = 0;
    if (block.Format == AudioFormat_PCM8) bytesPerFrame = 1;
    if (block.Format == AudioFormat_PCM16) bytesPerFrame = 2;
    if (block.Format == AudioFormat_PCM32) bytesPerFrame = 4;
    if (block.Format != AudioFormat_Silence && (bytesPerFrame == 0 || block.Data == nullptr))
        throw EMPEGAudioEncoderError("This sample format is invalid");
    // PCM blocks must be mono or stereo, and a negative count is rejected for every format.
    if (block.Count < 0 || (bytesPerFrame > 0 && block.Channels != 1 && block.Channels != 2))
        throw EMPEGAudioEncoderError("This sample format is invalid");
    TZOLPSampleHeader h;
    block.Format.ToBytes(h.Format.data());
    h.SamplingRate = block.SamplingRate;
    h.Channels = block.Channels;
    h.Count = block.Count;
    // Computed in 64 bits: 1152 samples × 2 channels × 2 bytes gives 4608 bytes.
    const size_t size = static_cast<size_t>(int64_t{block.Count} * block.Channels * bytesPerFrame);
    client_->EncodeDataRequest(0, EncodeZOLPSampleHeader(h), block.Data, size, [this] { Progress(); });
    // Progress runs once more after the send returns.
    Progress();
}

// ---- The driver's slot ----------------------------------------------------------------------------

void InstallNetworkEncodeClient() {
    // Both encoders get default waits and TZOLPWriteOrder::ForCurrentEncode(), so video and audio
    // of one encode share one write order; each then reports its total so the server can show
    // progress.
    TEncodeClientFactories factories;
    factories.CreateVideoEncoder = [](TLargeStream& output, const TMPEGVideoEncoderParams& params,
                                      int64_t frameTotal) -> std::unique_ptr<TMPEGBaseVideoEncoder> {
        auto encoder = std::make_unique<TZOLP_MPEGVideoEncoder>(
            output, params, ClientModeHost, static_cast<uint16_t>(ClientModePort), TZOLPClientWaits{},
            TZOLPWriteOrder::ForCurrentEncode());
        encoder->SetTotalFrameCount(frameTotal);
        return encoder;
    };
    factories.CreateAudioEncoder = [](TLargeStream& output, const TMPEGAudioEncoderParams& params,
                                      int64_t sampleTotal) -> std::unique_ptr<TMPEGBaseAudioEncoder> {
        auto encoder = std::make_unique<TZOLP_MPEGAudioEncoder>(
            output, params, ClientModeHost, static_cast<uint16_t>(ClientModePort), TZOLPClientWaits{},
            TZOLPWriteOrder::ForCurrentEncode());
        encoder->SetTotalFrameCount(sampleTotal);
        return encoder;
    };
    SetEncodeClientFactories(std::move(factories));
}

} // namespace larkeen
