// The packetizers of the three stream kinds.
#pragma once

#include <array>

#include "MPEGEncoder/system/Packetizer.h"

namespace larkeen {

// MPEG-1/MPEG-2 video: one access unit per coded frame (both fields of a
// field-coded frame form one unit).
class TMPEGPacketizerStream_MPEGVideo final : public TMPEGPacketizerStream {
public:
    TMPEGPacketizerStream_MPEGVideo(TMPEGPacketizerHost* host, TLargeStream* source, uint8_t substreamId,
                                    uint8_t streamId);

    std::bitset<256> StreamIdSet() const override;
    int32_t StreamKind() const override { return 2; }
    TMPEGStreamKind Kind() const override { return MPEGStreamKind_Video; }
    void Prescan() override;

    bool MPEG2() const { return mpeg2_; }
    // Pictures seen so far (frames; a second field does not count).
    int64_t PictureCount() const { return pictureCount_; }

protected:
    void ParseBlock(TParseBlock& block) override;
    void ResetParser() override;
    void FinishParsing() override;
    [[noreturn]] void RaiseInvalid() const override;

private:
    // Handles the start code at i; returns where scanning goes on.
    int32_t StartCode(TParseBlock& block, int32_t i);
    void SequenceHeader(const uint8_t* p);
    void SequenceExtension(const uint8_t* p);
    void UserData(const uint8_t* p, int64_t pos);
    int32_t Picture(TParseBlock& block, int32_t i);
    int32_t Slice(TParseBlock& block, int32_t i);
    // Presentation times: the table of durations by temporal_reference.
    void ResolvePending();
    void NewGroup();
    void AssignPTS(int64_t serial, int64_t start);

    bool sequenceSeen_ = false;
    bool firstSequence_ = false; // inside the stream's first sequence header's scope
    bool mpeg2_ = false;
    bool pictureSeen_ = false;
    int32_t frameRateCode_ = 0;
    int32_t seqBitRate_ = 0;
    int32_t seqVBVSize_ = 0;
    int64_t period_ = 0;        // one frame, clock units
    int64_t decodingClock_ = 0; // clock units
    int64_t anchorPeriod_ = 0;
    int64_t groupStart_ = 0;
    bool groupStarted_ = false;
    bool fieldPending_ = false;  // a first field waits for its second
    uint8_t pictureType_ = 0;    // of the open picture
    bool awaitingSlice_ = false; // no slice of the open picture yet
    int64_t pictureCount_ = 0;

    std::array<int64_t, 1024> durations_{};
    std::array<int64_t, 1024> pending_{}; // unit serial + 1; 0 none
    int32_t walkTR_ = 0;
    int64_t walkSum_ = 0;
    int32_t maxTR_ = -1;
};

// MPEG audio (Layers I to III, MPEG-1 and the MPEG-2 low sampling rates).
class TMPEGPacketizerStream_MPEGAudio final : public TMPEGPacketizerStream {
public:
    TMPEGPacketizerStream_MPEGAudio(TMPEGPacketizerHost* host, TLargeStream* source, uint8_t substreamId,
                                    uint8_t streamId);

    std::bitset<256> StreamIdSet() const override;
    int32_t StreamKind() const override { return 1; }
    TMPEGStreamKind Kind() const override { return MPEGStreamKind_Audio; }
    void Prescan() override;

protected:
    void ParseBlock(TParseBlock& block) override;
    void ResetParser() override { framesSeen_ = 0; }
    [[noreturn]] void RaiseInvalid() const override;

private:
    int64_t framesSeen_ = 0;
};

// Dolby AC-3 in private stream 1, substreams 0x80..0x89.
class TMPEGPacketizerStream_AC3 final : public TMPEGPacketizerStream {
public:
    TMPEGPacketizerStream_AC3(TMPEGPacketizerHost* host, TLargeStream* source, uint8_t substreamId,
                              uint8_t streamId);

    std::bitset<256> StreamIdSet() const override;
    std::bitset<256> SubstreamIdSet() const override;
    int32_t StreamKind() const override { return 1; }
    TMPEGStreamKind Kind() const override { return MPEGStreamKind_AC3; }
    void Prescan() override;
    int32_t PrivateHeaderLength() const override { return 3; }
    // Frames starting in the payload, then the offset (from 0, big-endian)
    // of the 0x77 byte of the first one's sync word; 0 when none starts.
    void FillPrivateHeader(uint8_t* header, int32_t payloadLength) override;

protected:
    void ParseBlock(TParseBlock& block) override;
    void ResetParser() override { framesSeen_ = 0; }
    [[noreturn]] void RaiseInvalid() const override;

private:
    int64_t framesSeen_ = 0;
};

} // namespace larkeen
