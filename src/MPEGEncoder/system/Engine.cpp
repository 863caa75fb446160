/*
 * Holds the elementary-stream pass-through engine, the multiplexer base shared by the MPEG
 * engines, and the factory that chooses an engine for a system-stream type. AddStream checks the
 * kind, picks or validates the stream and substream ids, and creates a packetizer that this engine
 * owns. Packetizers report their creation and removal through PacketizerCreated and
 * PacketizerDestroyed, which keep a creation-order list and an id-sorted list. In single-pass mode
 * each packetizer write runs a MultiplexStep. In two-pass mode output waits until Finish reopens
 * the spilled data, and Finish then calls Complete once. All of this state is guarded by lock_.
 */
#include "MPEGEncoder/system/Engine.h"

#include <algorithm>
#include <mutex>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/system/EngineMPEG.h"
#include "MPEGEncoder/system/Headers.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

using TGuard = std::lock_guard<TCriticalSection>;

// Video ids come first in system headers and wherever streams are listed in
// id order.
bool SortsBefore(const TMPEGPacketizerStream* a, const TMPEGPacketizerStream* b) {
    // Orders by (0 for video ids else 1, stream id, substream id); e.g. video 0xE0 gives
    // (0,0xE0,0) and sorts first, then AC-3 at 0xBD with substream 0x80 gives (1,0xBD,0x80), then
    // MPEG audio 0xC0 gives (1,0xC0,0).
    auto key = [](const TMPEGPacketizerStream* s) {
        const bool video = s->StreamId() >= 0xE0 && s->StreamId() <= 0xEF;
        return std::make_tuple(video ? 0 : 1, s->StreamId(), s->SubstreamId());
    };
    return key(a) < key(b);
}

} // namespace

TMultiplexEngine::TMultiplexEngine(TMultiplexEngineOwner& owner, TLargeStream& output,
                                   TMPEGSystemEncoder_StreamType type)
    : owner_(owner), output_(output), type_(type) {}

// ---- elementary stream ----

TLargeStream* TMultiplexEngine_ElementaryStream::AddStream(int32_t kind, TLargeStream* source, uint8_t,
                                                           uint8_t) {
    TGuard lock(lock_);
    // Relies on the kind constants being contiguous from video to AC-3; the id is ignored since an
    // elementary stream carries no packet headers.
    if (kind < MPEGStreamKind_Video || kind > MPEGStreamKind_AC3)
        throw EMPEGSystemEncoderError("Invalid MPEG system stream");
    // A second call is refused even if the first one failed to supply a source.
    if (added_) throw EMPEGSystemEncoderError("Multiple streams cannot be included in an elementary stream");
    added_ = true;
    source_ = source;
    // Without a source the caller writes straight into output_; with one, nothing is written until
    // Finish copies it.
    return source ? nullptr : &output_;
}

void TMultiplexEngine_ElementaryStream::Finish() {
    TGuard lock(lock_);
    // source_ is cleared after copying, so a repeated Finish copies nothing twice.
    if (source_) {
        output_.CopyFrom(*source_, -1);
        source_ = nullptr;
    }
}

// ---- common multiplexer ----

TMultiplexEngine_MultiplexorBase::TMultiplexEngine_MultiplexorBase(TMultiplexEngineOwner& owner,
                                                                   TLargeStream& output,
                                                                   TMPEGSystemEncoder_StreamType type,
                                                                   bool twoPass)
    : TMultiplexEngine(owner, output, type), twoPass_(twoPass) {}

TMultiplexEngine_MultiplexorBase::~TMultiplexEngine_MultiplexorBase() {
    // Packetizers unregister themselves while the lists still exist.
    owned_.clear();
}

TLargeStream* TMultiplexEngine_MultiplexorBase::AddStream(int32_t kind, TLargeStream* source,
                                                          uint8_t substreamId, uint8_t streamId) {
    TGuard lock(lock_);
    // The kind is checked before the started_ check, so an unsupported kind reports that even
    // after multiplexing began; an empty kind name is shown as "?".
    if (!AcceptsKind(kind)) {
        const char* name = MPEGStreamKindName(kind);
        throw EMPEGSystemEncoderError(
            Format("A %s stream is not supported by the current system stream format", *name ? name : "?"));
    }
    if (started_) throw EMPEGSystemEncoderError("Streams cannot be added once multiplexing has begun");
    // The id sets of the kind, from a packetizer that is never attached.
    std::bitset<256> ids, subIds;
    // Any accepted kind other than video and audio falls to the private-stream case: all such
    // streams share id 0xBD and are told apart by substreams 0x80..0x89.
    switch (kind) {
    case MPEGStreamKind_Video:
        for (int i = 0xE0; i <= 0xEF; ++i) ids.set(i);
        break;
    case MPEGStreamKind_Audio:
        for (int i = 0xC0; i <= 0xDF; ++i) ids.set(i);
        break;
    default:
        ids.set(0xBD);
        for (int i = 0x80; i <= 0x89; ++i) subIds.set(i);
        break;
    }
    const char* name = MPEGStreamKindName(kind);
    // Id 0 picks the lowest free id of the kind; e.g. audio with 0xC0 and 0xC1 taken gets 0xC2.
    // 0xBD is never treated as taken because AC-3 streams share it.
    if (streamId == 0) {
        for (int i = 0; i < 256 && streamId == 0; ++i)
            if (ids.test(i) && (i == 0xBD || !usedIds_.test(i))) streamId = static_cast<uint8_t>(i);
        if (streamId == 0) throw EMPEGSystemEncoderError(Format("No more %s streams can be added", name));
    } else if (!ids.test(streamId)) {
        throw EMPEGSystemEncoderError(
            Format("A %s stream is not supported by the current system stream format", name));
    } else if (streamId != 0xBD && usedIds_.test(streamId)) {
        throw EMPEGSystemEncoderError(Format("Stream ID 0x%.2x is already in use", streamId));
    }
    if (streamId == 0xBD) {
        // Same lowest-free search over 0x80..0x89; an explicit substream outside that range is
        // reported as "No more ... streams" rather than as an unsupported id.
        if (substreamId == 0) {
            for (int i = 0; i < 256 && substreamId == 0; ++i)
                if (subIds.test(i) && !usedSubstreamIds_.test(i)) substreamId = static_cast<uint8_t>(i);
            if (substreamId == 0)
                throw EMPEGSystemEncoderError(Format("No more %s streams can be added", name));
        } else if (!subIds.test(substreamId)) {
            throw EMPEGSystemEncoderError(Format("No more %s streams can be added", name));
        } else if (usedSubstreamIds_.test(substreamId)) {
            throw EMPEGSystemEncoderError(Format("Substream ID 0x%.2x is already in use", substreamId));
        }
    } else {
        // Streams with their own id carry no substream, whatever the caller passed.
        substreamId = 0;
    }
    // The used-id sets are updated only after the packetizer is created, so a throwing factory
    // leaves them unchanged.
    auto packetizer = CreateMPEGPacketizer(kind, this, source, substreamId, streamId);
    usedIds_.set(streamId);
    if (streamId == 0xBD) usedSubstreamIds_.set(substreamId);
    TMPEGPacketizerStream* p = packetizer.get();
    owned_.push_back(std::move(packetizer));
    // As in the elementary engine, the returned stream is only for callers that write the data
    // themselves.
    return source ? nullptr : p;
}

void TMultiplexEngine_MultiplexorBase::PacketizerCreated(TMPEGPacketizerStream& stream) {
    // Index is the stream's position in streams_, kept equal to it by PacketizerDestroyed.
    stream.Index = static_cast<int32_t>(streams_.size());
    streams_.push_back(&stream);
    // upper_bound puts equal keys after existing ones, so streams with the same ids keep creation
    // order.
    sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), &stream, SortsBefore), &stream);
}

void TMultiplexEngine_MultiplexorBase::PacketizerDestroyed(TMPEGPacketizerStream& stream) {
    std::erase(streams_, &stream);
    std::erase(sorted_, &stream);
    // Removal shifts later entries down, so every Index is renumbered.
    for (size_t k = 0; k < streams_.size(); ++k) streams_[k]->Index = static_cast<int32_t>(k);
}

void TMultiplexEngine_MultiplexorBase::PacketizerWritten(TMPEGPacketizerStream&) {
    // Once two-pass mode is entered or Finish has completed, writes only accumulate; nothing is
    // multiplexed until Finish.
    if (!twoPass_ && !finished_) MultiplexStep();
}

void TMultiplexEngine_MultiplexorBase::EnterTwoPassMode() {
    twoPass_ = true;
    // Only streams already registered are told to spill, so this is called after all streams are
    // added, from the first rate computation.
    for (TMPEGPacketizerStream* s : streams_) s->StartSpill();
}

void TMultiplexEngine_MultiplexorBase::Finish() {
    TGuard lock(lock_);
    // Repeated calls do nothing after the first completes.
    if (finished_) return;
    // Set before the first step so long final steps report progress.
    finishing_ = true;
    MultiplexStep();
    // Marking every stream ended lets MultiplexStep stop waiting for data that will never come.
    for (TMPEGPacketizerStream* s : streams_) s->EndOfStream();
    if (twoPass_) {
        // Spilled data is reopened and twoPass_ cleared so that the next MultiplexStep actually
        // runs; the streams are ended again for their reading phase.
        for (TMPEGPacketizerStream* s : streams_) s->OpenForReading();
        twoPass_ = false;
        for (TMPEGPacketizerStream* s : streams_) s->EndOfStream();
    }
    // This step drains everything that remains; Complete runs only after finished_ is set, so
    // later packetizer writes trigger no step.
    MultiplexStep();
    finished_ = true;
    Complete();
}

// ---- factory ----

std::unique_ptr<TMultiplexEngine> CreateMultiplexEngine(TMultiplexEngineOwner& owner, TLargeStream& output,
                                                        TMPEGSystemEncoder_StreamType type, bool twoPass) {
    switch (type) {
    case MPEGSystemEncoder_StreamType_ElementaryStream:
        return std::make_unique<TMultiplexEngine_ElementaryStream>(owner, output, type);
    case MPEGSystemEncoder_StreamType_MPEG1:
        return std::make_unique<TMultiplexEngine_MPEG1>(owner, output, type, twoPass);
    case MPEGSystemEncoder_StreamType_MPEG1_VBR:
        return std::make_unique<TMultiplexEngine_MPEG1_ForceVBR>(owner, output, type, twoPass);
    case MPEGSystemEncoder_StreamType_MPEG1_VideoCD:
        return std::make_unique<TMultiplexEngine_MPEG1_VideoCD>(owner, output, type, twoPass);
    case MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal:
        return std::make_unique<TMultiplexEngine_MPEG1_VideoCD_Illegal>(owner, output, type, twoPass);
    case MPEGSystemEncoder_StreamType_MPEG2_Program:
        return std::make_unique<TMultiplexEngine_MPEG2_Program>(owner, output, type, twoPass);
    case MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR:
        return std::make_unique<TMultiplexEngine_MPEG2_SuperVideoCD>(owner, output, type, twoPass);
    }
    // Reached for any type value outside the listed cases.
    throw EMPEGSystemEncoderError("Invalid MPEG system stream");
}

const char* MPEGSystemStreamTypeName(TMPEGSystemEncoder_StreamType type) {
    switch (type) {
    case MPEGSystemEncoder_StreamType_MPEG1:
        return "MPEG-1 System (Auto)";
    case MPEGSystemEncoder_StreamType_MPEG1_VBR:
        return "MPEG-1 System (VBR)";
    case MPEGSystemEncoder_StreamType_MPEG1_VideoCD:
        return "MPEG-1 Video-CD";
    case MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal:
        return "MPEG-1 Video-CD (non-standard)";
    case MPEGSystemEncoder_StreamType_MPEG2_Program:
        return "MPEG-2 Program (VBR)";
    case MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR:
        return "MPEG-2 Super Video CD (VBR)";
    // The elementary stream and unknown values have no name here.
    default:
        return "";
    }
}

} // namespace larkeen
