/*
 * Buffers one elementary stream for the multiplexer and splits it into access units. Input arrives
 * by Write or is pulled from a source stream. It is copied into fixed-size blocks, and a block
 * goes to the kind-specific ParseBlock only once the next block exists or input has ended, so the
 * parser can peek past its end. The engine checks DataReady, copies bytes with TakeBytes, assigns
 * them to units with BookSentBytes, and drops buffer records with ReleaseDecoded. In two-pass mode
 * all input first goes to a spill file, which OpenForReading replays as the source. A failure
 * stored in failure_ is raised again by later calls that check it.
 */
#include "MPEGEncoder/system/Packetizer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/TempFile.h"
#include "MPEGEncoder/system/PacketizerKinds.h"

namespace larkeen {

namespace {

using TGuard = std::lock_guard<TCriticalSection>;

} // namespace

TMPEGPacketizerStream::TMPEGPacketizerStream(TMPEGPacketizerHost* host, TLargeStream* source,
                                             uint8_t substreamId, uint8_t streamId)
    : host_(host), source_(source), substreamId_(substreamId), streamId_(streamId) {}

TMPEGPacketizerStream::~TMPEGPacketizerStream() {
    // Only a stream that Attach registered reports its destruction to the host.
    if (attached_ && host_) {
        TGuard lock(Lock());
        host_->PacketizerDestroyed(*this);
    }
}

void TMPEGPacketizerStream::Attach() {
    TGuard lock(Lock());
    Reset();
    if (host_) host_->PacketizerCreated(*this);
    attached_ = true;
    if (source_) sourceStart_ = std::max<int64_t>(source_->GetPosition(), 0);
    if (host_ && host_->TwoPassMode()) StartSpill();
    // In two-pass mode nothing is parsed here; the source goes to the spill file later.
    if (source_ && !spilling_) {
        // Enough to parse the first block, so a stream of the wrong kind is
        // refused before anything is multiplexed.
        try {
            while (!ended_ && (queue_.empty() || !queue_.front()->Parsed))
                if (!ReadSourceChunk()) break;
        } catch (const EMPEGSystemEncoderError& e) {
            // The message is kept so that later calls raise the same error through CheckFailed.
            failure_ = e.what();
            throw;
        }
    }
}

void TMPEGPacketizerStream::Reset() {
    TGuard lock(Lock());
    // Blocks go back to the pool. Reset leaves spilling_, spill_, source_ and averageRate_
    // unchanged.
    while (!queue_.empty()) {
        FreeBlock(std::move(queue_.front()));
        queue_.pop_front();
    }
    if (fill_) FreeBlock(std::move(fill_));
    units_.clear();
    occupancy_.clear();
    nextSerial_ = 0;
    lastClose_ = 0;
    parseOffset_ = 0;
    totalBytes_ = 0;
    streamLength_ = 0;
    taken_ = 0;
    ended_ = false;
    sourceExhausted_ = false;
    readAheadHead_ = readAheadLength_ = 0;
    clock_ = 0;
    skipUntil_ = 0;
    failure_.clear();
    ResetParser();
}

void TMPEGPacketizerStream::CheckFailed() const {
    if (!failure_.empty()) throw EMPEGSystemEncoderError(failure_);
}

long double TMPEGPacketizerStream::Duration() const {
    return static_cast<long double>(clock_) / kMPEGClockUnitsPerSecond;
}

// ---- blocks ----

std::unique_ptr<TMPEGPacketizerStream::TBlock> TMPEGPacketizerStream::AllocBlock() {
    std::unique_ptr<TBlock> block;
    if (!freeBlocks_.empty()) {
        block = std::move(freeBlocks_.back());
        freeBlocks_.pop_back();
    } else {
        block = std::make_unique<TBlock>();
        block->Data.resize(kBlockSize + kParsePadding);
    }
    block->Length = 0;
    block->Head = 0;
    block->Parsed = false;
    block->Last = false;
    return block;
}

void TMPEGPacketizerStream::FreeBlock(std::unique_ptr<TBlock> block) {
    // A block that grew by insertions goes back to its usual size.
    if (block->Data.size() > size_t{kBlockSize + kParsePadding}) {
        block->Data.resize(kBlockSize + kParsePadding);
        block->Data.shrink_to_fit();
    }
    // At most 8 blocks are kept for reuse; others are destroyed when the pointer leaves scope.
    if (freeBlocks_.size() < 8) freeBlocks_.push_back(std::move(block));
}

void TMPEGPacketizerStream::SpillBytes(const uint8_t* data, int32_t count) {
    if (count > 0) spill_->WriteBuffer(data, count);
}

void TMPEGPacketizerStream::Append(const uint8_t* data, int32_t count) {
    // totalBytes_ counts every byte received, spilled or not. streamLength_ counts only bytes that
    // pass through the blocks, plus inserted ones.
    totalBytes_ += count;
    if (spilling_) {
        SpillBytes(data, count);
        return;
    }
    streamLength_ += count;
    while (count > 0) {
        if (!fill_) fill_ = AllocBlock();
        const int32_t n = std::min(count, kBlockSize - fill_->Length);
        std::memcpy(fill_->Data.data() + fill_->Length, data, static_cast<size_t>(n));
        fill_->Length += n;
        data += n;
        count -= n;
        if (fill_->Length == kBlockSize) QueueFill(false);
    }
}

void TMPEGPacketizerStream::QueueFill(bool last) {
    if (fill_ && fill_->Length > 0) {
        fill_->Last = last;
        queue_.push_back(std::move(fill_));
    } else if (fill_) {
        FreeBlock(std::move(fill_));
    }
    // When the final fill block is empty, the newest unparsed queued block gets the Last mark
    // instead, so it still gets parsed.
    if (last && !queue_.empty() && !queue_.back()->Parsed) queue_.back()->Last = true;
    ParsePending();
}

void TMPEGPacketizerStream::ParsePending() {
    for (size_t k = 0; k < queue_.size(); ++k) {
        TBlock& b = *queue_[k];
        if (b.Parsed) continue;
        const TBlock* next = k + 1 < queue_.size() ? queue_[k + 1].get() : nullptr;
        // A block waits until its successor is queued or it is the last, so blocks are parsed
        // strictly in order.
        if (!next && !b.Last) break;
        if (b.Data.size() < size_t(b.Length) + kParsePadding) b.Data.resize(size_t(b.Length) + kParsePadding);
        uint8_t* tail = b.Data.data() + b.Length;
        // The padding is zeroed, then up to kPeekSize bytes of the next block are copied into it.
        // The last block sees only zeros there.
        std::memset(tail, 0, kParsePadding);
        if (next)
            std::memcpy(tail, next->Data.data(), static_cast<size_t>(std::min(kPeekSize, next->Length)));
        TParseBlock pb{&b.Data, b.Length, b.Head, parseOffset_, b.Last};
        ParseBlock(pb);
        // ParseBlock may change the length by InsertBytes, and parseOffset_ advances by the new
        // length, so it stays the stream offset of the next block.
        b.Length = pb.Length;
        b.Parsed = true;
        parseOffset_ += b.Length;
    }
    while (!queue_.empty() && queue_.front()->Parsed && queue_.front()->Head >= queue_.front()->Length) {
        FreeBlock(std::move(queue_.front()));
        queue_.pop_front();
    }
}

void TMPEGPacketizerStream::InsertBytes(TParseBlock& block, int32_t at, const uint8_t* bytes, int32_t count) {
    std::vector<uint8_t>& data = *block.Data;
    const size_t needed = size_t(block.Length) + size_t(count) + kParsePadding;
    if (data.size() < needed) data.resize(needed);
    uint8_t* d = data.data();
    // The move includes the padding, so the peeked bytes stay behind the data. streamLength_ grows
    // too, so unit sizes include the inserted bytes.
    std::memmove(d + at + count, d + at, size_t(block.Length - at) + kParsePadding);
    std::memcpy(d + at, bytes, size_t(count));
    block.Length += count;
    streamLength_ += count;
}

// ---- access units ----

TMPEGAccessUnit& TMPEGPacketizerStream::NewUnit() {
    TMPEGAccessUnit& u = units_.emplace_back();
    // A unit starts where the last closed one ended, and serials rise by one per unit.
    u.Offset = lastClose_;
    u.Serial = nextSerial_++;
    return u;
}

TMPEGAccessUnit* TMPEGPacketizerStream::OpenUnit() {
    if (units_.empty() || units_.back().Complete) return nullptr;
    return &units_.back();
}

void TMPEGPacketizerStream::CloseUnit(int64_t pos) {
    TMPEGAccessUnit* u = OpenUnit();
    if (!u) return;
    // Size grows by the bytes since the previous close. A position at or before that point adds
    // nothing but still completes the unit.
    if (pos > lastClose_) {
        u->Size += pos - lastClose_;
        lastClose_ = pos;
    }
    u->Complete = true;
}

TMPEGAccessUnit* TMPEGPacketizerStream::UnitBySerial(int64_t serial) {
    if (units_.empty()) return nullptr;
    // Units are appended in serial order and removed only from the front, so serials are
    // consecutive: a front serial of 5 puts serial 7 at index 2.
    const int64_t index = serial - units_.front().Serial;
    if (index < 0 || index >= static_cast<int64_t>(units_.size())) return nullptr;
    return &units_[static_cast<size_t>(index)];
}

// ---- input ----

int32_t TMPEGPacketizerStream::Write(const void* buffer, int32_t count) {
    TGuard lock(Lock());
    CheckFailed();
    if (count <= 0 || ended_) return 0;
    try {
        Append(static_cast<const uint8_t*>(buffer), count);
    } catch (const EMPEGSystemEncoderError& e) {
        failure_ = e.what();
        throw;
    }
    if (host_) host_->PacketizerWritten(*this);
    return count;
}

int64_t TMPEGPacketizerStream::Seek(uint16_t origin, int64_t offset) {
    if (origin > soFromEnd) AbstractSeekOrigin();
    TGuard lock(Lock());
    // Nothing is repositioned: any valid origin returns the bytes received so far.
    return totalBytes_;
}

int32_t TMPEGPacketizerStream::ReadSource(uint8_t* buffer, int32_t count) {
    if (readAheadHead_ >= readAheadLength_) {
        if (!readAhead_) readAhead_ = std::make_unique<uint8_t[]>(kReadAheadSize);
        readAheadHead_ = readAheadLength_ = 0;
        // A negative read result counts as end of data.
        readAheadLength_ = std::max(source_->Read(readAhead_.get(), kReadAheadSize), 0);
        if (readAheadLength_ == 0) return 0;
    }
    const int32_t n = std::min(count, readAheadLength_ - readAheadHead_);
    std::memcpy(buffer, readAhead_.get() + readAheadHead_, static_cast<size_t>(n));
    readAheadHead_ += n;
    return n;
}

bool TMPEGPacketizerStream::ReadSourceChunk() {
    if (!fill_) fill_ = AllocBlock();
    const int32_t n = ReadSource(fill_->Data.data() + fill_->Length, kBlockSize - fill_->Length);
    if (n <= 0) {
        sourceExhausted_ = true;
        // At the end of the source, input is finished here, except while spilling.
        if (!spilling_) EndInput();
        return false;
    }
    totalBytes_ += n;
    if (spilling_) {
        // While spilling, the fill block is only scratch space and its Length does not advance.
        SpillBytes(fill_->Data.data() + fill_->Length, n);
        return true;
    }
    fill_->Length += n;
    streamLength_ += n;
    if (fill_->Length == kBlockSize) QueueFill(false);
    return true;
}

void TMPEGPacketizerStream::PullSource() {
    if (!source_ || sourceExhausted_ || ended_) return;
    try {
        // While spilling, the whole source is copied. Otherwise reading stops as soon as ReadyNow
        // holds.
        while (spilling_ || !ReadyNow()) {
            if (!spilling_) {
                int64_t queued = 0;
                for (const auto& b : queue_) queued += b->Length - b->Head;
                // If more than kMaxPendingBytes are queued while no unit is ready, RaiseInvalid is
                // called.
                if (queued > kMaxPendingBytes) RaiseInvalid();
            }
            if (!ReadSourceChunk()) return;
        }
    } catch (const EMPEGSystemEncoderError& e) {
        failure_ = e.what();
        throw;
    }
}

void TMPEGPacketizerStream::EndInput() {
    QueueFill(true);
    FinishParsing();
    // Bytes after the last closed unit join the last unit. If there is no unit, one with
    // TimeStampKind 0 is made to hold them.
    const int64_t leftover = streamLength_ - lastClose_;
    if (leftover > 0) {
        if (units_.empty()) {
            TMPEGAccessUnit& u = NewUnit();
            u.TimeStampKind = 0;
        }
        units_.back().Size += leftover;
        lastClose_ = streamLength_;
    }
    for (TMPEGAccessUnit& u : units_) u.Complete = true;
    if (!units_.empty()) units_.back().Last = true;
    ended_ = true;
}

void TMPEGPacketizerStream::EndOfStream() {
    TGuard lock(Lock());
    CheckFailed();
    if (ended_) return;
    if (spilling_) {
        // A source goes to the spill file as a whole; the spill is read later.
        if (source_ && !sourceExhausted_) PullSource();
        return;
    }
    // A source that is not yet exhausted ends through ReadSourceChunk instead.
    if (source_ && !sourceExhausted_) return;
    try {
        EndInput();
    } catch (const EMPEGSystemEncoderError& e) {
        failure_ = e.what();
        throw;
    }
}

// ---- engine side ----

bool TMPEGPacketizerStream::ReadyNow() {
    int64_t bytes = 0;
    for (size_t k = 0; k < queue_.size() && k < 2; ++k) bytes += queue_[k]->Length - queue_[k]->Head;
    if (ended_) return bytes > 0;
    if (queue_.empty() || !queue_.front()->Parsed || units_.empty()) return false;
    auto ready = [](const TMPEGAccessUnit& u) {
        // A unit is ready once it is complete and either has a PTS or carries no time stamp.
        return u.Complete && (u.PTSAssigned || u.TimeStampKind == 0);
    };
    if (!ready(units_[0])) return false;
    // Unless the front block is the last, the second block must be parsed and the second unit
    // ready too.
    if (queue_.front()->Last) return true;
    if (queue_.size() < 2 || !queue_[1]->Parsed || units_.size() < 2) return false;
    return ready(units_[1]);
}

bool TMPEGPacketizerStream::DataReady() {
    TGuard lock(Lock());
    CheckFailed();
    // While spilling, nothing is buffered, so no data is ever ready.
    if (spilling_) return false;
    PullSource();
    return ReadyNow();
}

int32_t TMPEGPacketizerStream::AvailableBytes() {
    TGuard lock(Lock());
    int64_t bytes = 0;
    size_t counted = 0;
    // At most two blocks that still hold bytes are summed.
    for (size_t k = 0; k < queue_.size() && counted < 2; ++k) {
        const int64_t n = queue_[k]->Length - queue_[k]->Head;
        if (n <= 0) continue;
        bytes += n;
        ++counted;
    }
    return static_cast<int32_t>(bytes);
}

void TMPEGPacketizerStream::TakeBytes(void* buffer, int32_t count) {
    TGuard lock(Lock());
    CheckFailed();
    if (count <= 0) return;
    int64_t queued = 0;
    for (const auto& b : queue_) queued += b->Length - b->Head;
    // Asking for more than is queued raises the error and takes nothing.
    if (queued < count) throw EMPEGSystemEncoderError("Error reading from stream");
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t k = 0; count > 0 && k < queue_.size(); ++k) {
        TBlock& b = *queue_[k];
        const int32_t n = std::min(count, b.Length - b.Head);
        if (n <= 0) continue;
        std::memcpy(out, b.Data.data() + b.Head, static_cast<size_t>(n));
        b.Head += n;
        out += n;
        count -= n;
        taken_ += n;
    }
    while (!queue_.empty() && queue_.front()->Parsed && queue_.front()->Head >= queue_.front()->Length) {
        FreeBlock(std::move(queue_.front()));
        queue_.pop_front();
    }
}

void TMPEGPacketizerStream::BookSentBytes(int64_t count) {
    TGuard lock(Lock());
    auto record = [this](int64_t bytes, int64_t dts) {
        // Bytes with the same DTS as the newest record are merged into it.
        if (!occupancy_.empty() && occupancy_.back().DTS == dts)
            occupancy_.back().Bytes += bytes;
        else
            occupancy_.push_back({bytes, dts});
    };
    for (TMPEGAccessUnit& u : units_) {
        if (count <= 0) break;
        // Bytes fill the units in order, each up to its size, and an incomplete unit takes
        // everything left. Example: with units of 100 (60 sent) and 50 bytes, a count of 70 gives
        // 40 to the first and 30 to the second.
        const int64_t room = u.Complete ? u.Size - u.Sent : count;
        if (room <= 0) continue;
        const int64_t n = std::min(room, count);
        u.Sent += n;
        u.Started = true;
        record(n, u.DTS);
        count -= n;
    }
    // Bytes past every unit (trailing data) belong to the last one.
    if (count > 0 && !units_.empty()) {
        TMPEGAccessUnit& u = units_.back();
        u.Sent += count;
        u.Started = true;
        record(count, u.DTS);
    }
}

void TMPEGPacketizerStream::RemoveSentUnits() {
    TGuard lock(Lock());
    // Only a leading run of complete, fully sent units is dropped, which keeps serials consecutive
    // for UnitBySerial.
    while (!units_.empty() && units_.front().Complete && units_.front().Sent >= units_.front().Size)
        units_.pop_front();
}

void TMPEGPacketizerStream::ReleaseDecoded(int64_t scr) {
    TGuard lock(Lock());
    // A record leaves once its DTS plus TimeOffset is at or before the given clock reference.
    std::erase_if(occupancy_, [&](const TMPEGBufferRecord& r) { return r.DTS + TimeOffset <= scr; });
}

int64_t TMPEGPacketizerStream::BufferOccupancy() const {
    int64_t bytes = 0;
    for (const TMPEGBufferRecord& r : occupancy_) bytes += r.Bytes;
    return bytes;
}

bool TMPEGPacketizerStream::Drained() {
    TGuard lock(Lock());
    if (!ended_) return false;
    for (const auto& b : queue_)
        if (b->Length > b->Head) return false;
    for (const TMPEGAccessUnit& u : units_)
        if (u.Sent < u.Size) return false;
    return true;
}

// ---- two-pass mode ----

void TMPEGPacketizerStream::StartSpill() {
    TGuard lock(Lock());
    CheckFailed();
    if (spilling_) return;
    spillName_ = MakeTempFileName(host_ ? host_->TemporaryFolder() : std::string(), "mplx", "dat");
    if (spillName_.empty()) throw EFCreateError("Cannot create file mplx.dat");
    spill_ = std::make_unique<TLargeTempFileStream>(spillName_);
    // Whatever is queued already is the beginning of the stream.
    std::vector<std::unique_ptr<TBlock>> pending;
    for (auto& b : queue_) pending.push_back(std::move(b));
    queue_.clear();
    if (fill_) pending.push_back(std::move(fill_));
    // Queued blocks, then the partial fill block, then the unread read-ahead are written, so the
    // spill file starts with everything received so far.
    for (const auto& b : pending) SpillBytes(b->Data.data() + b->Head, b->Length - b->Head);
    SpillBytes(readAhead_.get() + readAheadHead_, readAheadLength_ - readAheadHead_);
    const bool exhausted = sourceExhausted_;
    const int64_t received = totalBytes_;
    // Reset would clear totalBytes_ and sourceExhausted_, so both are restored after it.
    Reset();
    for (auto& b : pending) FreeBlock(std::move(b));
    totalBytes_ = received;
    sourceExhausted_ = exhausted;
    spilling_ = true;
}

void TMPEGPacketizerStream::OpenForReading() {
    TGuard lock(Lock());
    CheckFailed();
    if (!spilling_) return;
    spilling_ = false;
    source_ = spill_.get();
    // The spill file becomes the source from its start. Prescan runs only while averageRate_ is 0,
    // and then the normal one-pass path resumes.
    source_->Seek(soFromBeginning, 0);
    sourceStart_ = 0;
    try {
        if (averageRate_ == 0) Prescan();
        Reset();
        PullSource();
    } catch (const EMPEGSystemEncoderError& e) {
        failure_ = e.what();
        throw;
    }
}

std::unique_ptr<TMPEGPacketizerStream> CreateMPEGPacketizer(int32_t kind, TMPEGPacketizerHost* host,
                                                            TLargeStream* source, uint8_t substreamId,
                                                            uint8_t streamId) {
    // Any kind other than the three listed raises "Invalid MPEG system stream".
    switch (kind) {
    case MPEGStreamKind_Video:
        return std::make_unique<TMPEGPacketizerStream_MPEGVideo>(host, source, substreamId, streamId);
    case MPEGStreamKind_Audio:
        return std::make_unique<TMPEGPacketizerStream_MPEGAudio>(host, source, substreamId, streamId);
    case MPEGStreamKind_AC3:
        return std::make_unique<TMPEGPacketizerStream_AC3>(host, source, substreamId, streamId);
    default:
        throw EMPEGSystemEncoderError("Invalid MPEG system stream");
    }
}

} // namespace larkeen
