// The system encoder: the front end through which an encode, the MPEG tools
// and the encode server produce an output file. It owns the elementary
// encoders it creates and the multiplex engine of the chosen stream type.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MPEGEncoder/MPEGEncoder.h"
#include "MPEGEncoder/stream/LargeStream.h"
#include "MPEGEncoder/system/Engine.h"

namespace larkeen {

// Makes the video encoder writing into a stream. The system encoder asks the
// installed factory (SetMPEGVideoEncoderFactory); none installed means no
// video encoding is available.
using TMPEGVideoEncoderFactory = std::function<std::unique_ptr<TMPEGBaseVideoEncoder>(
    TLargeStream& output, const TMPEGVideoEncoderParams& params)>;
using TMPEGAudioEncoderFactory = std::function<std::unique_ptr<TMPEGBaseAudioEncoder>(
    TLargeStream& output, const TMPEGAudioEncoderParams& params)>;
void SetMPEGVideoEncoderFactory(TMPEGVideoEncoderFactory factory);
// The default makes TMPEGAudioEncoder.
void SetMPEGAudioEncoderFactory(TMPEGAudioEncoderFactory factory);
std::unique_ptr<TMPEGBaseAudioEncoder> CreateDefaultMPEGAudioEncoder(TLargeStream& output,
                                                                     const TMPEGAudioEncoderParams& params);
// The installed video encoder writing into output (a system encoder's stream,
// possibly behind a queue); hand it to the system encoder with AddEncoder.
std::unique_ptr<TMPEGBaseVideoEncoder> CreateMPEGVideoEncoder(TLargeStream& output,
                                                              const TMPEGVideoEncoderParams& params);

// Type word: low byte two-pass flag (1 = every stream goes to a temporary
// file first), high byte TMPEGSystemEncoder_StreamType.
constexpr uint16_t MPEGSystemEncoderType(TMPEGSystemEncoder_StreamType type, bool twoPass = false) {
    return static_cast<uint16_t>((uint16_t{type} << 8) | (twoPass ? 1 : 0));
}

class TMPEGSystemEncoder : public TMPEGBaseEncoder, private TMultiplexEngineOwner {
public:
    // The output is the caller's and must outlive the encoder.
    TMPEGSystemEncoder(TLargeStream& output, uint16_t typeWord);
    ~TMPEGSystemEncoder() override;

    // A stream an encoder will write into (kind MPEGStreamKind_*; ids 0 =
    // choose). For the elementary-stream type this is the output itself.
    TLargeStream* CreateStream(int32_t kind, uint8_t substreamId = 0, uint8_t streamId = 0);
    // An existing elementary stream, read as the multiplex needs it; it must
    // outlive the encoder.
    void AddStream(int32_t kind, TLargeStream& source, uint8_t substreamId = 0, uint8_t streamId = 0);
    TMPEGBaseVideoEncoder& CreateVideoEncoder(const TMPEGVideoEncoderParams& params);
    TMPEGBaseAudioEncoder& CreateAudioEncoder(const TMPEGAudioEncoderParams& params);
    // An encoder made elsewhere (remote encoders); owned from now on.
    void AddEncoder(std::unique_ptr<TMPEGBaseEncoder> encoder);

    void Start() override;
    // Finishes every owned encoder, then the multiplex.
    void Finish() override;
    int64_t OutputSize();

    TMPEGSystemEncoder_StreamType StreamType() const { return type_; }
    bool TwoPass() const { return twoPass_; }
    TMultiplexEngine& Engine() { return *engine_; }
    // Set after buffer underflows; empty otherwise.
    const std::string& Warning() const { return warning_; }

    // Folder for temporary files; empty for the system's.
    std::string TempFolder;

private:
    std::string TemporaryFolder() override { return TempFolder; }
    void EngineLog(const std::string& text) override { Log(text); }
    void EngineProgress() override { Progress(); }
    void EngineWarning(const std::string& text) override { warning_ = text; }

    TLargeStream& output_;
    TMPEGSystemEncoder_StreamType type_;
    bool twoPass_;
    std::unique_ptr<TMultiplexEngine> engine_;
    std::vector<std::unique_ptr<TMPEGBaseEncoder>> encoders_;
    std::string warning_;
    bool started_ = false;
    bool finished_ = false;
};

} // namespace larkeen
