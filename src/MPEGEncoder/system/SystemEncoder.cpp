/*
 * Front end of the system encoder: it owns one multiplex engine and the encoders writing into it.
 * Streams are added through the engine's AddStream, with a null source for a stream an encoder
 * fills and the caller's source otherwise. Encoders come from process-wide factories: video has
 * none until one is set, and audio defaults to TMPEGAudioEncoder. Start starts the encoders once.
 * Finish starts them if needed, then finishes every encoder before the engine, once.
 */
#include "MPEGEncoder/system/SystemEncoder.h"

#include <mutex>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/audio/AudioEncoder.h"

namespace larkeen {

namespace {

TMPEGVideoEncoderFactory& VideoFactory() {
    // Function-local statics, created on first use.
    static TMPEGVideoEncoderFactory factory;
    return factory;
}

TMPEGAudioEncoderFactory& AudioFactory() {
    static TMPEGAudioEncoderFactory factory = CreateDefaultMPEGAudioEncoder;
    return factory;
}

} // namespace

std::unique_ptr<TMPEGBaseAudioEncoder> CreateDefaultMPEGAudioEncoder(TLargeStream& output,
                                                                     const TMPEGAudioEncoderParams& params) {
    return std::make_unique<TMPEGAudioEncoder>(output, params);
}

std::unique_ptr<TMPEGBaseVideoEncoder> CreateMPEGVideoEncoder(TLargeStream& output,
                                                              const TMPEGVideoEncoderParams& params) {
    if (!VideoFactory()) throw EMPEGSystemEncoderError("No MPEG video encoder is available");
    return VideoFactory()(output, params);
}

void SetMPEGVideoEncoderFactory(TMPEGVideoEncoderFactory factory) {
    VideoFactory() = std::move(factory);
}

void SetMPEGAudioEncoderFactory(TMPEGAudioEncoderFactory factory) {
    // An empty factory restores the default, so audio always has one.
    AudioFactory() = factory ? std::move(factory) : TMPEGAudioEncoderFactory(CreateDefaultMPEGAudioEncoder);
}

TMPEGSystemEncoder::TMPEGSystemEncoder(TLargeStream& output, uint16_t typeWord)
    : output_(output), type_(static_cast<TMPEGSystemEncoder_StreamType>(typeWord >> 8)),
      twoPass_((typeWord & 0xFF) != 0) {
    engine_ = CreateMultiplexEngine(*this, output_, type_, twoPass_);
}

TMPEGSystemEncoder::~TMPEGSystemEncoder() {
    // Encoders write into the engine's packetizers: they go first.
    encoders_.clear();
    engine_.reset();
}

TLargeStream* TMPEGSystemEncoder::CreateStream(int32_t kind, uint8_t substreamId, uint8_t streamId) {
    // With a null source the engine supplies the stream returned for an encoder to write.
    return engine_->AddStream(kind, nullptr, substreamId, streamId);
}

void TMPEGSystemEncoder::AddStream(int32_t kind, TLargeStream& source, uint8_t substreamId,
                                   uint8_t streamId) {
    engine_->AddStream(kind, &source, substreamId, streamId);
}

TMPEGBaseVideoEncoder& TMPEGSystemEncoder::CreateVideoEncoder(const TMPEGVideoEncoderParams& params) {
    // Checked before CreateStream so that no stream is added when no encoder can be made.
    if (!VideoFactory()) throw EMPEGSystemEncoderError("No MPEG video encoder is available");
    TLargeStream* stream = CreateStream(MPEGStreamKind_Video);
    std::unique_ptr<TMPEGBaseVideoEncoder> encoder = CreateMPEGVideoEncoder(*stream, params);
    TMPEGBaseVideoEncoder& ref = *encoder;
    encoders_.push_back(std::move(encoder));
    // The reference stays valid while encoders_ owns the encoder.
    return ref;
}

TMPEGBaseAudioEncoder& TMPEGSystemEncoder::CreateAudioEncoder(const TMPEGAudioEncoderParams& params) {
    TLargeStream* stream = CreateStream(MPEGStreamKind_Audio);
    std::unique_ptr<TMPEGBaseAudioEncoder> encoder = AudioFactory()(*stream, params);
    TMPEGBaseAudioEncoder& ref = *encoder;
    encoders_.push_back(std::move(encoder));
    return ref;
}

void TMPEGSystemEncoder::AddEncoder(std::unique_ptr<TMPEGBaseEncoder> encoder) {
    // A null encoder is ignored.
    if (encoder) encoders_.push_back(std::move(encoder));
}

void TMPEGSystemEncoder::Start() {
    if (started_) return;
    started_ = true;
    for (auto& e : encoders_) e->Start();
}

void TMPEGSystemEncoder::Finish() {
    // Finish implies Start, so encoders never started are started before finishing.
    Start();
    if (finished_) return;
    finished_ = true;
    for (auto& e : encoders_) e->Finish();
    engine_->Finish();
}

int64_t TMPEGSystemEncoder::OutputSize() {
    std::lock_guard<TCriticalSection> lock(engine_->Lock());
    // For an elementary stream the size is the output's current position; otherwise it is the
    // engine's byte count. Both are read under the engine lock.
    if (type_ == MPEGSystemEncoder_StreamType_ElementaryStream) return output_.Seek(soFromCurrent, 0);
    return engine_->BytesWritten();
}

} // namespace larkeen
