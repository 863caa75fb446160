// A 64 KiB write-back window over another stream. Many small reads and
// in-place patches (header parsing and fixing) become whole-window transfers.
#pragma once

#include <cstdint>
#include <memory>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

class TLargeCasheFilterStream : public TLargeRandomStream {
public:
    static constexpr int32_t kWindowSize = 65536;

    // The inner stream is borrowed and must outlive this one. Positions here
    // are positions in the inner stream, starting at 0.
    explicit TLargeCasheFilterStream(TLargeStream& inner);
    // Writes a dirty window back; an error there is lost, so callers that
    // care call Flush first.
    ~TLargeCasheFilterStream() override;
    TLargeCasheFilterStream(const TLargeCasheFilterStream&) = delete;
    TLargeCasheFilterStream& operator=(const TLargeCasheFilterStream&) = delete;

    int32_t Read(void* buffer, int32_t count) override;
    // Outside append mode a write patches bytes the inner stream already has.
    int32_t Write(const void* buffer, int32_t count) override;
    // Clamped to [0, max(known size, window end)]; leaves append mode.
    int64_t Seek(uint16_t origin, int64_t offset) override;
    // Includes window bytes not yet written back, without writing them.
    int64_t GetSize() override;

    // Writes a dirty window back now (EWriteError on failure); the logical
    // position is kept.
    void Flush();

private:
    void Fill();
    void WriteBack();
    // WriteBack for callers not at the window's end: a failure leaves the
    // window empty at fallback rather than at the old window end.
    void WriteBackAndResume(int64_t fallback);
    int64_t WindowEnd() const { return windowStart_ + validLength_; }

    TLargeStream& inner_;
    std::unique_ptr<uint8_t[]> window_;
    int32_t index_ = 0;
    int32_t validLength_ = 0;
    int64_t windowStart_ = 0;
    int64_t nextInnerPosition_ = 0;
    bool dirty_ = false;
    bool append_ = false;
    int64_t position_ = 0;
    int64_t knownSize_;
};

} // namespace larkeen
