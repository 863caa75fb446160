/*
 * Adapts a connection's stream requests to the audio and video encoders. An output stream turns
 * each encoder write into a StreamData message tagged with the stream id and type. The base stream
 * answers the common parameters and refuses the steps a stream kind lacks. Audio blocks are
 * checked, read, encoded and answered on the connection thread. A video stream reads and converts
 * each picture on the connection thread, then queues it with its Result owed, and one worker
 * thread per pass works through the queue in order and answers each picture. A worker failure is
 * kept and answered to later pictures and pass steps.
 */
#include "network/NetworkEncode_ServerStream.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/video/VideoEncoder.h"
#include "MPEGEncoder/video/VideoEncoderParams.h"
#include "MPEGEncoder/video/VideoParamCheck.h"
#include "app/persist/Extended80.h"
#include "network/NetworkEncode_Server.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// How often a thread waiting for the worker looks whether the connection is
// still there.
constexpr auto kWaitSlice = std::chrono::milliseconds(200);

// Frame rates a picture header may carry besides 0 (one coded picture per
// picture): each source picture makes at most a few dozen coded ones.
constexpr double kMinSourceFrameRate = 1.0;
constexpr double kMaxSourceFrameRate = 1000.0;

// The guid is built from the raw bytes carried in a message header.
TGUID GuidOf(const TZOLPGuidBytes& bytes) {
    return TGUID::FromBytes(bytes.data());
}

// Bytes of a caller's image of the format and size; -1 for a format the
// server does not take.
int64_t ImageBytes(const TGUID& format, int64_t width, int64_t height) {
    // RGB24 rows are padded to a multiple of 4 bytes: width 10 gives 30 bytes, rounded up to 32,
    // so a 10x4 image is 128 bytes. The other formats have no row padding.
    if (format == PixelFormat_RGB24) return ((width * 3 + 3) & ~int64_t{3}) * height;
    if (format == PixelFormat_RGB32) return width * 4 * height;
    if (format == PixelFormat_YUY2 || format == PixelFormat_UYVY) return width * 2 * height;
    return -1;
}

} // namespace

// ---- Output stream --------------------------------------------------------------------------

int32_t TZOLPServer_Stream_OutputStream::Read(void*, int32_t) {
    // The output stream is write-only; the encoders only write to it.
    throw EReadError("Error reading from stream");
}

// Each encoder write becomes one StreamData message, made of the stream id and type followed by
// the bytes. written_ counts what was sent so Seek can report the position.
int32_t TZOLPServer_Stream_OutputStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    TZOLPWriter prefix;
    prefix.U16(streamID_);
    prefix.U16(streamType_);
    connection_.SendMessage2(ZOLP_StreamData, prefix.Data().data(), prefix.Data().size(), buffer,
                             static_cast<size_t>(count));
    written_ += count;
    return count;
}

int64_t TZOLPServer_Stream_OutputStream::Seek(uint16_t origin, int64_t offset) {
    // Only asking for the current position (soFromCurrent with offset 0) is supported. Any real
    // seek throws, since the bytes have already gone to the network.
    if (origin != soFromCurrent || offset != 0) throw EStreamError("Error seeking in stream");
    return written_;
}

// ---- Stream base -------------------------------------------------------------------------------

TZOLPServer_Stream::TZOLPServer_Stream(TZOLPServer_Client& connection, uint16_t streamID, uint16_t streamType)
    : connection_(connection), streamID_(streamID), output_(connection, streamID, streamType) {}

// left bytes of the payload are skipped before the throw, so the connection reads the next header
// correctly.
void TZOLPServer_Stream::Refuse(const TZOLPHeader& header, int64_t left, int16_t code) {
    if (left > 0) connection_.Skip(left);
    throw EZOLPResultError(header.Sequence, code);
}

// Gives done as a percent of total, capped at 100; for example, 150 of 400 is 37.5. With total 0
// or less, progress_ keeps its old value.
void TZOLPServer_Stream::UpdateProgress(int64_t done, int64_t total) {
    if (total > 0)
        progress_ = std::min(100.0, static_cast<double>(done) * 100.0 / static_cast<double>(total));
}

// AnalysisSupported is answered by the result code alone, without a payload. Unknown numbers get
// UnsupportedStreamParam.
void TZOLPServer_Stream::GetParam(uint32_t sequence, uint16_t number) {
    TZOLPWriter w;
    switch (number) {
    case ZOLPParam_StreamID:
        w.U16(streamID_);
        break;
    case ZOLPParam_AnalysisSupported:
        connection_.SendResult(sequence, AnalysisSupported() ? ZOLPResult_OK : ZOLPResult_NotSupported);
        return;
    case ZOLPParam_FrameCount:
        w.I32(FramesEncoded());
        break;
    case ZOLPParam_FrameRate:
        w.Double(FramesPerSecond());
        break;
    default:
        throw EZOLPResultError(sequence, ZOLPResult_UnsupportedStreamParam);
    }
    connection_.SendResult(sequence, ZOLPResult_OK, w.Data().data(), w.Data().size());
}

void TZOLPServer_Stream::SetParam(uint32_t sequence, uint16_t number, const uint8_t* value, size_t size) {
    if (number != ZOLPParam_TotalFrames) throw EZOLPResultError(sequence, ZOLPResult_UnsupportedStreamParam);
    if (size != 4) throw EZOLPResultError(sequence, ZOLPResult_InvalidMessage);
    // A negative total becomes 0, which UpdateProgress treats as unknown.
    totalFrames_ = std::max(0, TZOLPReader(value, size).I32());
    connection_.SendResult(sequence, ZOLPResult_OK);
}

void TZOLPServer_Stream::BeginAnalysis(uint32_t sequence) {
    throw EZOLPResultError(sequence, ZOLPResult_UnsupportedMessage);
}
void TZOLPServer_Stream::AnalysisPicture(const TZOLPHeader& header, const TZOLPDataPrefix&) {
    // The data behind the prefix is skipped before refusing, so the connection stays aligned.
    Refuse(header, header.Length - int64_t{kZOLPDataPrefixSize}, ZOLPResult_UnsupportedMessage);
}
void TZOLPServer_Stream::EndAnalysis(uint32_t sequence) {
    throw EZOLPResultError(sequence, ZOLPResult_UnsupportedMessage);
}
void TZOLPServer_Stream::BeginEncode(uint32_t sequence) {
    throw EZOLPResultError(sequence, ZOLPResult_UnsupportedMessage);
}
void TZOLPServer_Stream::EncodeData(const TZOLPHeader& header, const TZOLPDataPrefix&) {
    // Same as AnalysisPicture: the unread data is skipped, then the message is refused.
    Refuse(header, header.Length - int64_t{kZOLPDataPrefixSize}, ZOLPResult_UnsupportedMessage);
}
void TZOLPServer_Stream::Finish(uint32_t sequence) {
    throw EZOLPResultError(sequence, ZOLPResult_UnsupportedMessage);
}

// ---- Audio ---------------------------------------------------------------------------------------

TZOLPServer_MPEGAudioStream::TZOLPServer_MPEGAudioStream(TZOLPServer_Client& connection, uint16_t streamID,
                                                         const uint8_t* record, size_t size)
    : TZOLPServer_Stream(connection, streamID, ZOLPStream_Audio) {
    // A wrong record size throws EZOLPError, which DispatchMessage answers as InvalidMessage.
    if (size != TMPEGAudioEncoderParams::kRecordSize) throw EZOLPError("Invalid message");
    // The encoder checks the record before it allocates anything.
    encoder_ = std::make_unique<TMPEGAudioEncoder>(output_, TMPEGAudioEncoderParams::FromBytes(record));
}

TZOLPServer_MPEGAudioStream::~TZOLPServer_MPEGAudioStream() = default;

int32_t TZOLPServer_MPEGAudioStream::FramesEncoded() {
    return encoder_->FrameCount();
}
double TZOLPServer_MPEGAudioStream::FramesPerSecond() {
    return static_cast<double>(encoder_->FrameRate());
}

void TZOLPServer_MPEGAudioStream::BeginEncode(uint32_t sequence) {
    // Audio has no worker: the encoder starts on the connection thread, and the Result follows at
    // once.
    encoder_->Start();
    connection_.SendResult(sequence, ZOLPResult_OK);
}

void TZOLPServer_MPEGAudioStream::Finish(uint32_t sequence) {
    encoder_->Finish();
    // Finishing marks the stream complete, whatever the total frame count said.
    progress_ = 100;
    connection_.SendResult(sequence, ZOLPResult_OK);
}

void TZOLPServer_MPEGAudioStream::EncodeData(const TZOLPHeader& h, const TZOLPDataPrefix& prefix) {
    // left counts the payload not yet read. After the sample header it must equal Count × Channels
    // × bytesPerFrame; for example, 1024 frames of stereo PCM16 need 4096 bytes.
    int64_t left = h.Length - int64_t{kZOLPDataPrefixSize};
    if (prefix.HeaderLength != kZOLPSampleHeaderSize || left < kZOLPSampleHeaderSize)
        Refuse(h, left, ZOLPResult_InvalidMessage);
    uint8_t bytes[kZOLPSampleHeaderSize];
    connection_.ReadExact(bytes, sizeof bytes);
    left -= kZOLPSampleHeaderSize;
    const TZOLPSampleHeader header = DecodeZOLPSampleHeader(bytes, sizeof bytes);

    TAudioSampleBlock block;
    block.Format = GuidOf(header.Format);
    block.SamplingRate = header.SamplingRate;
    block.Channels = header.Channels;
    block.Count = header.Count;
    int64_t bytesPerFrame = -1;
    if (block.Format == AudioFormat_Silence) bytesPerFrame = 0;
    if (block.Format == AudioFormat_PCM8) bytesPerFrame = 1;
    if (block.Format == AudioFormat_PCM16) bytesPerFrame = 2;
    if (block.Format == AudioFormat_PCM32) bytesPerFrame = 4;
    // Silence has bytesPerFrame 0, so any channel count passes, and its payload must then be
    // empty.
    const bool channelsOk = bytesPerFrame == 0 || block.Channels == 1 || block.Channels == 2;
    // Bounded so that one message cannot keep the encoder busy for ever.
    if (bytesPerFrame < 0 || !channelsOk || block.Count < 0 || block.Count > kMaxSampleFrames ||
        block.SamplingRate < kMinSamplingRate || block.SamplingRate > kMaxSamplingRate ||
        int64_t{block.Count} * block.Channels * bytesPerFrame != left)
        Refuse(h, left, ZOLPResult_InvalidMessage);
    // The buffer is allocated only after all checks, so its size is bounded by kMaxSampleFrames
    // and the largest format.
    std::vector<uint8_t> samples(static_cast<size_t>(left));
    if (!samples.empty()) connection_.ReadExact(samples.data(), samples.size());
    block.Data = samples.empty() ? nullptr : samples.data();
    if (block.Format == AudioFormat_Silence) block.Data = nullptr;
    encoder_->EncodeSamples(block);
    UpdateProgress(encoder_->FrameCount(), totalFrames_);
    // The block is encoded synchronously, so its StreamData messages go out before this Result.
    connection_.SendResult(h.Sequence, ZOLPResult_OK);
}

// ---- Video ---------------------------------------------------------------------------------------

TZOLPServer_MPEGVideoStream::TZOLPServer_MPEGVideoStream(TZOLPServer_Client& connection, uint16_t streamID,
                                                         const uint8_t* record, size_t size,
                                                         const std::string& workFolder)
    : TZOLPServer_Stream(connection, streamID, ZOLPStream_Video) {
    // A wrong record size throws EZOLPError, which becomes InvalidMessage.
    if (size != VideoEncoderParamsSize) throw EZOLPError("Invalid message");
    const TMPEGVideoEncoderParams params = ReadVideoEncoderParams(record);
    // The checks run on their own first: a record that fails them allocates
    // no encoder state and no picture.
    TMPEGVideoEncoderParams checked = params;
    // CheckParams works on a copy and may adjust it. The encoder gets the record as read, while
    // width_ and height_ come from the checked copy.
    CheckParams(checked);
    encoder_ = std::make_unique<TMPEGVideoEncoder>(&output_, params);
    encoder_->WorkFolder = workFolder;
    encoder_->NotifyMode = 0; // no previews: the client only counts pictures
    // Both callbacks send on the connection from inside the encoder's calls, so their messages
    // come before the Result of the picture that caused them.
    encoder_->OnPictureEncoded = [this](TMPEGBaseVideoEncoder&, const TPictureEncodedInfo&) {
        TZOLPWriter w;
        w.U16(streamID_);
        w.I32(encoder_->FrameCount());
        connection_.SendMessage(ZOLP_PictureEncoded, w.Data());
    };
    encoder_->OnLog = [this](TMPEGBaseEncoder&, const std::string& text) {
        TZOLPWriter prefix;
        prefix.U16(streamID_);
        connection_.SendMessage2(ZOLP_StreamMessage, prefix.Data().data(), prefix.Data().size(), text.data(),
                                 text.size());
    };
    encoder_->GetImageFormat(format_);
    width_ = checked.Width;
    height_ = checked.Height;
    // One planar picture is the luma plane plus two chroma planes. For example, 720x576 with
    // 360x288 chroma is 414720 + 2 × 103680 = 622080 bytes.
    const size_t pictureBytes = static_cast<size_t>(format_.Width) * format_.Height +
                                2 * static_cast<size_t>(format_.ChromaWidth) * format_.ChromaHeight;
    // The queue holds about kQueueBytes worth of pictures, and never fewer than one.
    queueLimit_ = std::max<size_t>(kQueueBytes / std::max<size_t>(pictureBytes, 1), 1);
}

TZOLPServer_MPEGVideoStream::~TZOLPServer_MPEGVideoStream() {
    // No drain here: queued pictures have their Results forgotten and are never encoded.
    EndWorker(false);
}

std::string TZOLPServer_MPEGVideoStream::Description() const {
    return Format(" (%dx%d)", int(width_), int(height_));
}

int32_t TZOLPServer_MPEGVideoStream::FramesEncoded() {
    return encoder_->FrameCount();
}
double TZOLPServer_MPEGVideoStream::FramesPerSecond() {
    return static_cast<double>(encoder_->FrameRate());
}
bool TZOLPServer_MPEGVideoStream::AnalysisSupported() {
    return encoder_->NeedsAnalysis();
}

void TZOLPServer_MPEGVideoStream::GetParam(uint32_t sequence, uint16_t number) {
    // Every other parameter goes to the base stream; only the output format is answered here.
    if (number != ZOLPParam_OutputFormat) return TZOLPServer_Stream::GetParam(sequence, number);
    TZOLPOutputFormat f;
    f.ChromaFormat = format_.ChromaFormat;
    f.Width = format_.Width;
    f.Height = format_.Height;
    f.ChromaWidth = format_.ChromaWidth;
    f.ChromaHeight = format_.ChromaHeight;
    f.Interlaced = format_.Interlaced;
    const std::vector<uint8_t> bytes = EncodeZOLPOutputFormat(f);
    connection_.SendResult(sequence, ZOLPResult_OK, bytes.data(), bytes.size());
}

// A worker failure is sticky: failed_ is never cleared, so each later picture and pass step gets
// the same error.
void TZOLPServer_MPEGVideoStream::ReportWorkerError(uint32_t sequence) {
    std::lock_guard<std::mutex> lock(lock_);
    if (failed_) throw EZOLPResultError(sequence, ZOLPResult_Exception, error_);
}

// Send errors are ignored here, because the worker has no one to report them to.
void TZOLPServer_MPEGVideoStream::AnswerPicture(uint32_t sequence, int16_t code, const std::string& text) {
    try {
        connection_.SendOwedResult(sequence, code, text);
    } catch (const std::exception&) {
        // The connection is gone: its reader ends the stream.
    }
}

// With drain, waits in slices until the queue is empty and no picture is in hand, unless the
// worker failed or the connection dropped. stop_ then makes the worker return once the queue is
// empty.
void TZOLPServer_MPEGVideoStream::EndWorker(bool drain) {
    {
        std::unique_lock<std::mutex> lock(lock_);
        if (drain) {
            while ((!queue_.empty() || busy_) && !failed_ && connection_.Connected())
                changed_.wait_for(lock, kWaitSlice);
        }
        stop_ = true;
        // Pictures left behind now are never encoded (the connection is
        // ending or the encode was abandoned).
        for (const TQueuedPicture& p : queue_) connection_.ForgetOwedResult(p.Sequence);
        done_ += static_cast<int64_t>(queue_.size());
        queue_.clear();
    }
    // The notify comes after the lock is released. The worker wakes, finds the queue empty and
    // stop_ set, and returns, so the join cannot hang.
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> lock(lock_);
    // Resetting work_ to None makes Picture refuse pictures until the next Begin.
    stop_ = false;
    work_ = TWork::None;
}

// Returns either once stop_ is set and the queue is empty, or right after a failure.
void TZOLPServer_MPEGVideoStream::WorkerLoop(TWork work) {
    for (;;) {
        TQueuedPicture picture;
        {
            std::unique_lock<std::mutex> lock(lock_);
            changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;
            picture = std::move(queue_.front());
            queue_.pop_front();
            // busy_ makes a drain wait for the picture in hand as well as the queue.
            busy_ = true;
        }
        // Wakes a reader waiting on a full queue, now that a slot is free.
        changed_.notify_all();
        std::string failure;
        try {
            if (work == TWork::Analysis) {
                encoder_->AnalyzeFrame(*picture.Frame);
                // Analysis counts as the first half of the work. With a total of 400, 100 pictures
                // analysed give 100 of 800, which is 12.5%.
                UpdateProgress(++analysed_, 2 * int64_t{totalFrames_});
            } else {
                encoder_->EncodePicture(*picture.Frame);
                const int64_t total = totalFrames_;
                // When analysis is supported, encoding fills the second half: 100 encoded of 400
                // gives (100 + 400) / 800, which is 62.5%. Without analysis the same count gives
                // 25%.
                UpdateProgress(encoder_->FrameCount() + (AnalysisSupported() ? total : 0),
                               AnalysisSupported() ? 2 * total : total);
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!failure.empty()) {
            // This picture and every one queued behind it are answered with
            // the failure.
            std::deque<TQueuedPicture> dropped;
            {
                std::lock_guard<std::mutex> lock(lock_);
                failed_ = true;
                error_ = failure;
                dropped.swap(queue_);
            }
            // Answers are sent outside lock_, since SendOwedResult may wait for earlier Results
            // while the reader needs lock_ to queue.
            AnswerPicture(picture.Sequence, ZOLPResult_Exception, failure);
            for (const TQueuedPicture& p : dropped) AnswerPicture(p.Sequence, ZOLPResult_Exception, failure);
            {
                std::lock_guard<std::mutex> lock(lock_);
                busy_ = false;
                done_ += 1 + static_cast<int64_t>(dropped.size());
            }
            changed_.notify_all();
            return;
        }
        // The Result goes out after the encode, so it follows the coded bytes and the
        // PictureEncoded message of this picture.
        AnswerPicture(picture.Sequence, ZOLPResult_OK, {});
        {
            std::lock_guard<std::mutex> lock(lock_);
            busy_ = false;
            ++done_;
        }
        changed_.notify_all();
    }
}

void TZOLPServer_MPEGVideoStream::Begin(uint32_t sequence, TWork work) {
    // The first check answers an already known failure without waiting. The second catches a
    // failure raised by the pictures drained in between.
    ReportWorkerError(sequence);
    EndWorker(true);
    ReportWorkerError(sequence);
    if (work == TWork::Analysis)
        encoder_->BeginAnalysis();
    else
        encoder_->Start();
    {
        std::lock_guard<std::mutex> lock(lock_);
        // work_ is set before the worker starts, so Picture accepts pictures of this pass from now
        // on.
        work_ = work;
    }
    worker_ = std::thread([this, work] { WorkerLoop(work); });
    connection_.SendResult(sequence, ZOLPResult_OK);
}

void TZOLPServer_MPEGVideoStream::End(uint32_t sequence, TWork work) {
    ReportWorkerError(sequence);
    EndWorker(true);
    ReportWorkerError(sequence);
    // EndAnalysis and Finish run on the connection thread only after the worker was joined, so the
    // encoder is never used by two threads at once. EndWorker has left work_ at None, so later
    // pictures are refused.
    if (work == TWork::Analysis)
        encoder_->EndAnalysis();
    else
        encoder_->Finish();
    if (work == TWork::Encoding) progress_ = 100;
    connection_.SendResult(sequence, ZOLPResult_OK);
}

void TZOLPServer_MPEGVideoStream::BeginAnalysis(uint32_t sequence) {
    Begin(sequence, TWork::Analysis);
}
void TZOLPServer_MPEGVideoStream::EndAnalysis(uint32_t sequence) {
    End(sequence, TWork::Analysis);
}
void TZOLPServer_MPEGVideoStream::BeginEncode(uint32_t sequence) {
    Begin(sequence, TWork::Encoding);
}
void TZOLPServer_MPEGVideoStream::Finish(uint32_t sequence) {
    End(sequence, TWork::Encoding);
}
void TZOLPServer_MPEGVideoStream::AnalysisPicture(const TZOLPHeader& header, const TZOLPDataPrefix& prefix) {
    Picture(header, prefix, TWork::Analysis);
}
void TZOLPServer_MPEGVideoStream::EncodeData(const TZOLPHeader& header, const TZOLPDataPrefix& prefix) {
    Picture(header, prefix, TWork::Encoding);
}

void TZOLPServer_MPEGVideoStream::Picture(const TZOLPHeader& h, const TZOLPDataPrefix& prefix, TWork work) {
    int64_t left = h.Length - int64_t{kZOLPDataPrefixSize};
    {
        std::lock_guard<std::mutex> lock(lock_);
        // After a failure, the picture is skipped unread and the stored error is answered.
        if (failed_) {
            connection_.Skip(left);
            throw EZOLPResultError(h.Sequence, ZOLPResult_Exception, error_);
        }
        // Pictures only go to a pass that was begun, of their own kind.
        if (work_ != work) Refuse(h, left, ZOLPResult_NotPermitted);
    }
    // The picture header must be exactly kZOLPPictureHeaderSize bytes and must fit in what is left
    // of the payload.
    if (prefix.HeaderLength != kZOLPPictureHeaderSize || left < kZOLPPictureHeaderSize)
        Refuse(h, left, ZOLPResult_InvalidMessage);
    uint8_t bytes[kZOLPPictureHeaderSize];
    connection_.ReadExact(bytes, sizeof bytes);
    left -= kZOLPPictureHeaderSize;
    const TZOLPPictureHeader header = DecodeZOLPPictureHeader(bytes, sizeof bytes);

    TFrameSource frame;
    const double rate = ExtendedToDouble(header.FrameRate);
    // NaN and infinities fail isfinite; apart from 0, only rates from 1 to 1000 are taken.
    const bool rateOk =
        rate == 0 || (std::isfinite(rate) && rate >= kMinSourceFrameRate && rate <= kMaxSourceFrameRate);
    // The section value must fit an int32 and be non-negative, and the kind must be bit rate or
    // quality.
    const bool sectionOk = std::isfinite(header.SectionValue) && header.SectionValue >= 0 &&
                           header.SectionValue <= std::numeric_limits<int32_t>::max() &&
                           (header.SectionKind == MPEGVideoSectionKind_BitRate ||
                            header.SectionKind == MPEGVideoSectionKind_Quality);
    if (!rateOk || !sectionOk || header.ForcedType < 0 || header.ForcedType > 2)
        Refuse(h, left, ZOLPResult_InvalidMessage);
    frame.FrameRate = rate;
    frame.Forced = header.Forced;
    frame.ForcedType = static_cast<uint8_t>(header.ForcedType);
    frame.Copy = header.Copy;
    frame.NewSection = header.NewSection;
    frame.SectionKind = static_cast<uint8_t>(header.SectionKind);
    frame.SectionValue = header.SectionValue;

    // The data length must match the picture before anything is allocated.
    const TGUID format = GuidOf(header.PixelFormat);
    const size_t pictureBytes = static_cast<size_t>(format_.Width) * format_.Height +
                                2 * static_cast<size_t>(format_.ChromaWidth) * format_.ChromaHeight;
    // A planar format matching the encoder's chroma format is copied straight into the image
    // buffer, so the data must be exactly one planar picture.
    if (format == PlanarPixelFormat(format_.ChromaFormat)) {
        if (left != static_cast<int64_t>(pictureBytes)) Refuse(h, left, ZOLPResult_InvalidMessage);
        frame.Picture = TMPEGVideoEncoder_YUVImage(format_);
        connection_.ReadExact(frame.Picture.Buffer(), pictureBytes);
    } else {
        // Any other image is converted by Import and may be no larger than the encoder's frame.
        const bool sizeOk = header.Width > 0 && header.Height > 0 && header.Width <= format_.Width &&
                            header.Height <= format_.Height;
        // A null format needs an empty payload and skips the size checks; any other format must be
        // one that ImageBytes knows.
        const int64_t expected = format.IsNull() ? 0 : ImageBytes(format, header.Width, header.Height);
        if (expected < 0 || (!format.IsNull() && !sizeOk) || left != expected)
            Refuse(h, left, ZOLPResult_InvalidMessage);
        std::vector<uint8_t> pixels(static_cast<size_t>(left));
        if (!pixels.empty()) connection_.ReadExact(pixels.data(), pixels.size());
        frame.Picture = TMPEGVideoEncoder_YUVImage(format_);
        TImageSource image;
        image.PixelFormat = format;
        image.Width = header.Width;
        image.Height = header.Height;
        image.Data = pixels.empty() ? nullptr : pixels.data();
        image.FullRange = header.FullRange;
        frame.Picture.Import(image);
    }

    // The Result goes out from the worker once it is through with this
    // picture, after the coded bytes it made; the connection meanwhile reads
    // the next pictures, so that receiving and encoding overlap.
    {
        std::unique_lock<std::mutex> lock(lock_);
        // When the queue is full, the connection thread waits, which slows a client that sends
        // faster than the worker encodes. The wait ends on a failure or a lost connection.
        while (queue_.size() >= queueLimit_ && !failed_ && connection_.Connected())
            changed_.wait_for(lock, kWaitSlice);
        if (failed_) throw EZOLPResultError(h.Sequence, ZOLPResult_Exception, error_);
        // The picture is owed before it is queued, so Results of later requests wait for it and
        // the worker finds its sequence in line.
        connection_.OweResult(h.Sequence);
        queue_.push_back(TQueuedPicture{std::make_unique<TFrameSource>(std::move(frame)), h.Sequence});
        ++queued_;
    }
    changed_.notify_all();
}

} // namespace larkeen
