/*
 * Splices literal bytes and ranges of other streams into one readable stream through a record
 * file. Write gathers literal bytes in a 16 KiB buffer and AddRange keeps one pending range,
 * merging contiguous pieces; CloseRecord turns the pending piece into a record in the cached
 * temporary file. The first Read or Seek calls FinishWriting, which stores the last record and an
 * end marker, flushes and rewinds. Reading then walks the records forward one at a time with
 * NextRecord; literal records are loaded back into the same buffer, and ranges are read from their
 * source on demand. position_ and bytesLeft_ track progress within the current record.
 */
#include "MPEGEncoder/stream/LargeCutStream.h"

#include <algorithm>
#include <cstring>

#include "MPEGEncoder/stream/TempFile.h"

namespace larkeen {

namespace {

// Record fields are little-endian whatever the host.
void PutLE(uint8_t* p, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLE(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
    return value;
}

// After the kind byte a range record holds its length, the source's table index and the source
// offset, so it takes 21 bytes in all.
constexpr int kRangeFieldsSize = 8 + 4 + 8;

} // namespace

TLargeCutStream::TLargeCutStream(const std::string& dir)
    : recordFile_(std::make_unique<TLargeTempFileStream>(MakeTempFileName(dir, "cutstrm", "dat"))),
      records_(std::make_unique<TLargeCasheFilterStream>(*recordFile_)),
      literal_(new uint8_t[kLiteralBufferSize]) {}

TLargeCutStream::~TLargeCutStream() = default;

// Indices follow first appearance: sources A, B, A get 0, 1, 0, so each source is listed once.
uint32_t TLargeCutStream::SourceIndex(TLargeStream& source) {
    auto [it, added] = sourceIndex_.try_emplace(&source, static_cast<uint32_t>(sources_.size()));
    if (added) sources_.push_back(&source);
    return it->second;
}

void TLargeCutStream::BeginRecord(uint8_t kind) {
    recordKind_ = kind;
    recordLength_ = 0;
    rangeSource_ = nullptr;
    rangeOffset_ = 0;
}

// The pending state is copied and reset before anything is written, so a write that throws leaves
// no pending record behind; records of length 0 are dropped.
void TLargeCutStream::CloseRecord() {
    uint8_t kind = recordKind_;
    int64_t length = recordLength_;
    TLargeStream* source = rangeSource_;
    int64_t offset = rangeOffset_;
    BeginRecord(CutRecord_None);
    if (length <= 0) return;
    if (kind == CutRecord_Literal) {
        // The kind byte, then a 2-byte length, which is enough because a literal record never
        // exceeds 16384 bytes.
        uint8_t head[3] = {CutRecord_Literal};
        PutLE(head + 1, static_cast<uint64_t>(length), 2);
        records_->WriteBuffer(head, sizeof head);
        records_->WriteBuffer(literal_.get(), static_cast<int32_t>(length));
    } else if (kind == CutRecord_Range) {
        uint8_t rec[1 + kRangeFieldsSize] = {CutRecord_Range};
        PutLE(rec + 1, static_cast<uint64_t>(length), 8);
        // A source enters the index table only when one of its ranges is actually stored.
        PutLE(rec + 9, SourceIndex(*source), 4);
        PutLE(rec + 13, static_cast<uint64_t>(offset), 8);
        records_->WriteBuffer(rec, sizeof rec);
    }
}

int32_t TLargeCutStream::Write(const void* buffer, int32_t count) {
    if (writingFinished_) throw EWriteError("Error writing to stream");
    if (count <= 0) return 0;
    // A pending range must be stored first so that records keep the order in which data was given.
    if (recordKind_ != CutRecord_Literal) {
        CloseRecord();
        BeginRecord(CutRecord_Literal);
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        int32_t n = std::min<int32_t>(count - done, kLiteralBufferSize - static_cast<int32_t>(recordLength_));
        std::memcpy(literal_.get() + recordLength_, in + done, static_cast<size_t>(n));
        recordLength_ += n;
        done += n;
        // A full buffer becomes a record at once, so a 20000-byte write into an empty buffer
        // stores 16384 bytes and leaves 3616 pending.
        if (recordLength_ == kLiteralBufferSize) {
            CloseRecord();
            BeginRecord(CutRecord_Literal);
        }
    }
    position_ += count;
    totalSize_ += count;
    return count;
}

void TLargeCutStream::AddRange(TLargeStream& source, int64_t length, int64_t offset) {
    if (writingFinished_) throw EWriteError("Error writing to stream");
    if (length <= 0) return;
    if (recordKind_ != CutRecord_Range) {
        CloseRecord();
        BeginRecord(CutRecord_Range);
    }
    // Ranges merge only when they are of the same source and continue each other without overflow:
    // offset 100 length 50, then offset 150 length 30, gives one record at 100 of length 80.
    if (recordLength_ > 0) {
        int64_t pendingEnd;
        bool contiguous = rangeSource_ == &source &&
                          !__builtin_add_overflow(rangeOffset_, recordLength_, &pendingEnd) &&
                          pendingEnd == offset && !__builtin_add_overflow(recordLength_, length, &pendingEnd);
        if (contiguous) {
            recordLength_ += length;
        } else {
            CloseRecord();
            BeginRecord(CutRecord_Range);
        }
    }
    // Reached with an empty record both at the start and after a non-contiguous range was just
    // stored.
    if (recordLength_ == 0) {
        rangeSource_ = &source;
        rangeOffset_ = offset;
        recordLength_ = length;
    }
    position_ += length;
    totalSize_ += length;
}

void TLargeCutStream::FinishWriting() {
    // Set first, so that Write and AddRange refuse data even when storing fails below.
    writingFinished_ = true;
    try {
        CloseRecord();
        uint8_t end = CutRecord_End;
        records_->WriteBuffer(&end, 1);
        // Written back now, so that a full disk is reported here rather than
        // lost in a destructor.
        records_->Flush();
        Restart();
    } catch (...) {
        // Records that could not be stored cannot be read back either.
        endOfRecords_ = true;
        bytesLeft_ = 0;
        throw;
    }
}

void TLargeCutStream::Restart() {
    if (records_->Seek(soFromBeginning, 0) != 0) throw EReadError("Error reading from stream");
    BeginRecord(CutRecord_None);
    bytesLeft_ = 0;
    position_ = 0;
    endOfRecords_ = false;
}

void TLargeCutStream::NextRecord() {
    BeginRecord(CutRecord_None);
    bytesLeft_ = 0;
    uint8_t kind = CutRecord_End;
    // A short read here counts as the end record.
    if (records_->Read(&kind, 1) != 1) kind = CutRecord_End;
    if (kind == CutRecord_Literal) {
        uint8_t head[2];
        records_->ReadBuffer(head, sizeof head);
        auto n = static_cast<int32_t>(GetLE(head, 2));
        // A length outside 1..16384 cannot come from CloseRecord and ends reading.
        if (n > 0 && n <= kLiteralBufferSize) {
            records_->ReadBuffer(literal_.get(), n);
            recordKind_ = CutRecord_Literal;
            recordLength_ = bytesLeft_ = n;
            return;
        }
    } else if (kind == CutRecord_Range) {
        uint8_t rec[kRangeFieldsSize];
        records_->ReadBuffer(rec, sizeof rec);
        auto length = static_cast<int64_t>(GetLE(rec, 8));
        // Offsets are one less than when writing because the kind byte was already read.
        auto index = static_cast<uint32_t>(GetLE(rec + 8, 4));
        if (length > 0 && index < sources_.size()) {
            recordKind_ = CutRecord_Range;
            recordLength_ = bytesLeft_ = length;
            rangeSource_ = sources_[index];
            rangeOffset_ = static_cast<int64_t>(GetLE(rec + 12, 8));
            return;
        }
    }
    // The end record, or a record this run cannot have written.
    endOfRecords_ = true;
}

int32_t TLargeCutStream::ReadRange(uint8_t* out, int32_t count) {
    // The source position is the record offset plus what this record has already delivered: offset
    // 1000, length 500 with 200 left seeks to 1300.
    int64_t done = recordLength_ - bytesLeft_;
    int64_t at;
    int32_t got = 0;
    if (!__builtin_add_overflow(rangeOffset_, done, &at) && rangeSource_->Seek(soFromBeginning, at) == at)
        got = rangeSource_->Read(out, count);
    // A failed seek or a read of nothing fills the whole request with zeros; a short positive read
    // is returned as is and the rest follows in the next loop pass.
    if (got <= 0) {
        // A source that fails still yields the declared length.
        std::memset(out, 0, static_cast<size_t>(count));
        got = count;
    }
    return std::min(got, count);
}

int32_t TLargeCutStream::Read(void* buffer, int32_t count) {
    if (!writingFinished_) FinishWriting();
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        if (bytesLeft_ == 0) {
            if (endOfRecords_) break;
            NextRecord();
            // If NextRecord hit the end, bytesLeft_ stays 0 and the next pass breaks.
            continue;
        }
        auto n = static_cast<int32_t>(std::min<int64_t>(count - done, bytesLeft_));
        if (recordKind_ == CutRecord_Literal)
            std::memcpy(out + done, literal_.get() + (recordLength_ - bytesLeft_), static_cast<size_t>(n));
        else
            n = ReadRange(out + done, n);
        bytesLeft_ -= n;
        position_ += n;
        done += n;
    }
    return done;
}

int64_t TLargeCutStream::Seek(uint16_t origin, int64_t offset) {
    int64_t base;
    switch (origin) {
    case soFromBeginning:
        base = 0;
        break;
    case soFromCurrent:
        base = position_;
        break;
    case soFromEnd:
        base = totalSize_;
        break;
    default:
        AbstractSeekOrigin();
    }
    int64_t target;
    // A positive overflow aims at INT64_MAX, which the loop below stops at the last record's end.
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : INT64_MAX;
    target = std::max<int64_t>(target, 0);
    if (!writingFinished_) FinishWriting();
    // Records can only be read forward, so moving back rewinds to the first record and skips
    // forward again.
    if (target < position_) Restart();
    // Skipping touches no data, so range sources are not read or sought while seeking.
    while (position_ < target) {
        if (bytesLeft_ == 0) {
            if (endOfRecords_) break;
            NextRecord();
            continue;
        }
        int64_t n = std::min(target - position_, bytesLeft_);
        bytesLeft_ -= n;
        position_ += n;
    }
    return position_;
}

} // namespace larkeen
