// A stream spliced from literal bytes and ranges of other streams. It is
// written once (Write, AddRange) and then read and sought as one continuous
// stream; the pieces are kept as records in a temporary file, so cutting a
// huge file costs one 16 KiB buffer of memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "MPEGEncoder/stream/LargeCacheFilterStream.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

class TLargeCutStream : public TLargeRandomStream {
public:
    static constexpr int32_t kLiteralBufferSize = 16384;
    enum : uint8_t {
        CutRecord_None = 0,
        CutRecord_Literal = 1,
        CutRecord_Range = 2,
        CutRecord_End = 3,
    };

    // The record file ("cutstrm_<n>.dat") goes to dir, or to the system
    // temporary folder when dir is empty or missing.
    explicit TLargeCutStream(const std::string& dir);
    ~TLargeCutStream() override;
    TLargeCutStream(const TLargeCutStream&) = delete;
    TLargeCutStream& operator=(const TLargeCutStream&) = delete;

    // Writing phase. After the first Read or Seek both raise EWriteError.
    int32_t Write(const void* buffer, int32_t count) override;
    // Refers to length bytes of source from offset on; the source is borrowed
    // and must stay open while this stream is read. Contiguous ranges of one
    // source merge into one record.
    void AddRange(TLargeStream& source, int64_t length, int64_t offset);

    // Reading phase. Bytes a source cannot deliver read as zeros, so the
    // stream always yields its declared size.
    int32_t Read(void* buffer, int32_t count) override;
    // Not clamped at the top: the position reached is returned.
    int64_t Seek(uint16_t origin, int64_t offset) override;
    int64_t GetSize() override { return totalSize_; }

    const std::string& RecordFileName() const { return recordFile_->FileName(); }

private:
    void CloseRecord();
    void BeginRecord(uint8_t kind);
    void FinishWriting();
    void Restart();
    void NextRecord();
    uint32_t SourceIndex(TLargeStream& source);
    int32_t ReadRange(uint8_t* out, int32_t count);

    // Declared in this order so that the cache writes back before the file goes.
    std::unique_ptr<TLargeTempFileStream> recordFile_;
    std::unique_ptr<TLargeCasheFilterStream> records_;

    // Records store a 4-byte index into this table, not the stream's address.
    std::vector<TLargeStream*> sources_;
    std::unordered_map<TLargeStream*, uint32_t> sourceIndex_;

    uint8_t recordKind_ = CutRecord_None;
    int64_t recordLength_ = 0;
    int64_t bytesLeft_ = 0;
    std::unique_ptr<uint8_t[]> literal_;
    TLargeStream* rangeSource_ = nullptr;
    int64_t rangeOffset_ = 0;
    int64_t position_ = 0;
    bool endOfRecords_ = false;
    bool writingFinished_ = false;
    int64_t totalSize_ = 0;
};

} // namespace larkeen
