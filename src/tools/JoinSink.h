// Where a join puts an elementary stream: bytes it writes itself (headers,
// silence) and ranges it copies unchanged from a source.
#pragma once

#include <cstdint>
#include <vector>

#include "MPEGEncoder/stream/LargeCutStream.h"
#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

class TMPEGJoinSink {
public:
    virtual ~TMPEGJoinSink() = default;
    void Write(const void* data, int32_t count) {
        if (count <= 0) return;
        Put(data, count);
        size_ += count;
    }
    // The source is borrowed and must stay open until the result is read.
    void CopyRange(TLargeStream& source, int64_t offset, int64_t length) {
        if (length <= 0) return;
        PutRange(source, offset, length);
        size_ += length;
    }
    int64_t Size() const { return size_; }

protected:
    virtual void Put(const void* data, int32_t count) = 0;
    virtual void PutRange(TLargeStream& source, int64_t offset, int64_t length) = 0;

private:
    int64_t size_ = 0;
};

// Into a cut stream: the result costs a record file, not a copy of the data.
class TMPEGCutStreamSink final : public TMPEGJoinSink {
public:
    explicit TMPEGCutStreamSink(TLargeCutStream& stream) : stream_(stream) {}

protected:
    void Put(const void* data, int32_t count) override { stream_.WriteBuffer(data, count); }
    void PutRange(TLargeStream& source, int64_t offset, int64_t length) override {
        stream_.AddRange(source, length, offset);
    }

private:
    TLargeCutStream& stream_;
};

// Keeps what it is given as a list, for tests and fuzzing: literal bytes as
// they are, ranges as references to be read afterwards (Materialize).
class TMPEGRecordingSink final : public TMPEGJoinSink {
public:
    struct TPiece {
        std::vector<uint8_t> Bytes; // a literal piece, or
        TLargeStream* Source = nullptr;
        int64_t Offset = 0, Length = 0;
    };
    const std::vector<TPiece>& Pieces() const { return pieces_; }
    // Every byte, ranges read from their sources (which are sought).
    std::vector<uint8_t> Materialize() const;

protected:
    void Put(const void* data, int32_t count) override;
    void PutRange(TLargeStream& source, int64_t offset, int64_t length) override;

private:
    std::vector<TPiece> pieces_;
};

// A stream view of a sink, so that a bit writer can write into it.
class TMPEGJoinSinkStream final : public TLargeStream {
public:
    explicit TMPEGJoinSinkStream(TMPEGJoinSink& sink) : sink_(sink) {}
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        sink_.Write(buffer, count);
        return count;
    }
    int64_t Seek(uint16_t origin, int64_t offset) override { return sink_.Size(); }

private:
    TMPEGJoinSink& sink_;
};

} // namespace larkeen
