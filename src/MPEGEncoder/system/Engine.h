// Multiplex engines: the elementary-stream pass-through and the common part of
// every multiplexer (stream list, stream ids, two-pass spilling, finishing).
// The MPEG pack and packet layouts live in MPEGEncoder_System_EngineMPEG.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MPEGEncoder/MPEGEncoderTypes.h"
#include "MPEGEncoder/stream/LargeStream.h"
#include "MPEGEncoder/system/Packetizer.h"
#include "platform/Sync.h"

namespace larkeen {

// What an engine needs from the system encoder that owns it.
class TMultiplexEngineOwner {
public:
    virtual ~TMultiplexEngineOwner() = default;
    virtual std::string TemporaryFolder() = 0;
    virtual void EngineLog(const std::string& text) = 0;
    virtual void EngineProgress() = 0;
    virtual void EngineWarning(const std::string& text) = 0;
};

class TMultiplexEngine : public TMPEGPacketizerHost {
public:
    TMultiplexEngine(TMultiplexEngineOwner& owner, TLargeStream& output, TMPEGSystemEncoder_StreamType type);
    ~TMultiplexEngine() override = default;
    TMultiplexEngine(const TMultiplexEngine&) = delete;
    TMultiplexEngine& operator=(const TMultiplexEngine&) = delete;

    // A stream of the kind (MPEGStreamKind_*); source null when an encoder
    // writes into the returned stream. Ids 0 = choose.
    virtual TLargeStream* AddStream(int32_t kind, TLargeStream* source, uint8_t substreamId,
                                    uint8_t streamId) = 0;
    // Ends every stream and completes the output.
    virtual void Finish() = 0;

    TMPEGSystemEncoder_StreamType StreamType() const { return type_; }
    int64_t BytesWritten() const { return bytesWritten_; }
    int64_t PacksWritten() const { return packsWritten_; }

    // TMPEGPacketizerHost defaults for an engine without packetizers.
    TCriticalSection& Lock() override { return lock_; }
    void PacketizerCreated(TMPEGPacketizerStream&) override {}
    void PacketizerDestroyed(TMPEGPacketizerStream&) override {}
    bool TwoPassMode() override { return false; }
    std::string TemporaryFolder() override { return owner_.TemporaryFolder(); }
    bool InsertsScanInformation() override { return false; }
    void PacketizerWritten(TMPEGPacketizerStream&) override {}
    void PrescanProgress(TMPEGPacketizerStream&) override { owner_.EngineProgress(); }

protected:
    TMultiplexEngineOwner& owner_;
    TLargeStream& output_;
    TMPEGSystemEncoder_StreamType type_;
    TCriticalSection lock_;
    int64_t bytesWritten_ = 0;
    int64_t packsWritten_ = 0;
};

// The single stream written unchanged.
class TMultiplexEngine_ElementaryStream : public TMultiplexEngine {
public:
    using TMultiplexEngine::TMultiplexEngine;
    // Without a source the encoder writes straight into the output.
    TLargeStream* AddStream(int32_t kind, TLargeStream* source, uint8_t substreamId,
                            uint8_t streamId) override;
    // Copies the source, if any.
    void Finish() override;

private:
    bool added_ = false;
    TLargeStream* source_ = nullptr;
};

class TMultiplexEngine_MultiplexorBase : public TMultiplexEngine {
public:
    TMultiplexEngine_MultiplexorBase(TMultiplexEngineOwner& owner, TLargeStream& output,
                                     TMPEGSystemEncoder_StreamType type, bool twoPass);
    ~TMultiplexEngine_MultiplexorBase() override;

    TLargeStream* AddStream(int32_t kind, TLargeStream* source, uint8_t substreamId,
                            uint8_t streamId) override;
    void Finish() override;

    void PacketizerCreated(TMPEGPacketizerStream& stream) override;
    void PacketizerDestroyed(TMPEGPacketizerStream& stream) override;
    bool TwoPassMode() override { return twoPass_; }
    void PacketizerWritten(TMPEGPacketizerStream& stream) override;

    // Stream kinds this engine carries.
    virtual bool AcceptsKind(int32_t kind) const = 0;

    const std::vector<TMPEGPacketizerStream*>& Streams() const { return streams_; }
    const std::vector<TMPEGPacketizerStream*>& SortedStreams() const { return sorted_; }

protected:
    // Interleaves packets while every stream has data ready or has ended.
    virtual void MultiplexStep() = 0;
    // After the last step: end codes, mux-rate patch, underflow report.
    virtual void Complete() = 0;
    // Every packetizer spills to its temporary file until Finish.
    void EnterTwoPassMode();
    bool Finishing() const { return finishing_; }

    std::vector<TMPEGPacketizerStream*> streams_; // creation order
    std::vector<TMPEGPacketizerStream*> sorted_;  // video ids first, then by id and substream id
    std::vector<std::unique_ptr<TMPEGPacketizerStream>> owned_;
    bool twoPass_;
    bool finishing_ = false;
    bool finished_ = false;
    bool started_ = false; // rates computed, start packs written
    std::bitset<256> usedIds_;
    std::bitset<256> usedSubstreamIds_;
};

// The engine for a system-stream type; twoPass buffers every stream in a
// temporary file first.
std::unique_ptr<TMultiplexEngine> CreateMultiplexEngine(TMultiplexEngineOwner& owner, TLargeStream& output,
                                                        TMPEGSystemEncoder_StreamType type, bool twoPass);

// "MPEG-1 System (Auto)" and the other display names of the system-stream
// types (the elementary stream has none here: "").
const char* MPEGSystemStreamTypeName(TMPEGSystemEncoder_StreamType type);

} // namespace larkeen
