// RIFF WAVE files: the format record and the place of the sample data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "MPEGEncoder/stream/LargeStream.h"
#include "platform/Exceptions.h"
#include "platform/Sync.h"
#include "source/wave/WaveFormat.h"

namespace larkeen {

class EWaveFileError : public Exception {
    using Exception::Exception;
};

class TWaveFileReader {
public:
    // Borrows the stream, which must outlive the reader.
    explicit TWaveFileReader(TLargeStream& stream);
    // Both raise EWaveFileError for a file that is not a readable wave file
    // (no "fmt " or "data" chunk, a format record that is too short or has
    // no block alignment), the second also EFOpenError.
    explicit TWaveFileReader(const std::string& fileName);
    ~TWaveFileReader();
    TWaveFileReader(const TWaveFileReader&) = delete;
    TWaveFileReader& operator=(const TWaveFileReader&) = delete;

    const TWaveFormat& Format() const { return *format_; }
    int64_t DataPosition() const { return dataPosition_; }
    // The bytes of the data chunk that the file holds, whatever its header says.
    int64_t DataSize() const { return dataSize_; }

    // Reads up to count bytes from offset within the data; the bytes read.
    int32_t ReadData(int64_t offset, void* buffer, int32_t count);

private:
    void Parse();

    std::unique_ptr<TLargeStream> ownStream_;
    TLargeStream& stream_;
    std::unique_ptr<TWaveFormat> format_;
    int64_t dataPosition_ = 0;
    int64_t dataSize_ = 0;
    TCriticalSection lock_;
};

} // namespace larkeen
