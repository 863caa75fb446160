// The video half of a join: copies the chosen part of each piece's video
// elementary stream into one stream. Headers of its own replace the pieces':
// one sequence header for the whole join (written at the start, at every
// joint and wherever a piece had one), a group of pictures header before
// every I picture with running time codes and the right closed_gop flag,
// picture headers with renumbered temporal_reference and a vbv_delay of the
// joined stream. Picture data is copied as ranges of the source.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "MPEGEncoder/stream/BitStreamWriter.h"
#include "MPEGEncoder/system/Probe.h"
#include "tools/JoinSink.h"
#include "tools/VideoSyntax.h"

namespace larkeen {

// A piece's part in display time (clock units of kMPEGClockUnitsPerSecond,
// from the display time of its first picture).
struct TMPEGJoinRange {
    int64_t Start = 0;
    int64_t End = -1; // -1: to the end of the stream
};

// What one piece contributed.
struct TMPEGJoinVideoPiece {
    // Display time in the source of the first picture copied, and of the
    // source's first coded picture (both from the first group's start).
    int64_t SourceStart = 0;
    int64_t SourceFirstPicture = 0;
    // Where the piece lies in the output's display time.
    int64_t OutputStart = 0, OutputEnd = 0;
    int64_t Pictures = 0;
    // B pictures right after the piece's first I picture that refer to a
    // picture before the cut: they cannot be decoded and are left out.
    int64_t DroppedPictures = 0;
};

class TMPEGJoinVideo {
public:
    // Called every ten pictures walked.
    using TProgress = std::function<void(int64_t walked, bool copying)>;

    // header: the join's sequence header values (reference sizes, rates,
    // matrices and extensions, the join's bit rate and buffer size).
    TMPEGJoinVideo(TMPEGJoinSink& sink, const TMPEGVideoSequenceInfo& header);
    ~TMPEGJoinVideo();

    // Copies the range of one piece. video is read from position 0 and must
    // stay open while the sink's result is read; name is used in messages.
    // Raises EMPEGCutError for invalid or truncated video, matrices that
    // change midway, and a range with no I picture to start from.
    TMPEGJoinVideoPiece AddPiece(TLargeStream& video, const TMPEGJoinRange& range, const std::string& name,
                                 const TProgress& progress = {});
    // Ends the stream with a sequence end code.
    void Finish();

    int64_t Pictures() const { return pictures_; }
    int64_t OutputClock() const { return outClock_; }
    int64_t FramePeriod() const { return period_; }
    // The vbv_delay of every picture written, for checks.
    int32_t LastVBVDelay() const { return lastVBVDelay_; }

private:
    struct TPicture {
        int32_t TR = 0;
        int32_t Type = 0;
        bool Second = false; // the second field of a frame
        int32_t Structure = 3;
        bool RepeatFirstField = false;
        bool Copied = false;
        int32_t LastSlice = 0; // the largest slice start code seen
        TMPEGPictureHeader Header;
        TMPEGPictureCodingExtension Coding;
    };

    void FinishPicture();
    // Whether a stream that ends without a sequence end code ends with a whole
    // picture and a whole group.
    bool EndsComplete() const;
    // Whether the slice from `from` to `to` in the video (the last data of a
    // stream without a sequence end code) runs to the last macroblock of the
    // current picture.
    bool LastSliceWhole(TLargeStream& video, int64_t from, int64_t to) const;
    void SourceNewGroup();
    void ResolveStart();
    void WriteSequenceHeader();
    void WriteGroupHeader(bool closed);
    void WritePictureHeader(const uint8_t* p, int32_t tr);
    int32_t NextVBVDelay();
    void Flush();

    TMPEGJoinSink& sink_;
    std::unique_ptr<TMPEGJoinSinkStream> sinkStream_;
    std::unique_ptr<TLargeBitStreamWriter> writer_;
    TMPEGVideoSequenceInfo header_;
    int64_t period_;
    int32_t roundedRate_;
    bool variableRate_;
    int64_t bitRate_;    // bit/s
    int64_t bufferBits_; // VBV buffer

    // The whole output.
    int64_t pictures_ = 0;
    int64_t outClock_ = 0;
    int64_t outFields_ = 0;
    bool firstPicture_ = true;
    int64_t vbvClock_ = 0;
    int64_t lastInterval_ = 0;
    int32_t lastVBVDelay_ = 0;
    bool finished_ = false;

    // The piece being walked.
    TMPEGJoinVideoPiece piece_;
    bool copying_ = false;
    bool sequencePending_ = false;
    bool inPicture_ = false;
    bool havePicture_ = false;
    TPicture current_;
    bool fieldPending_ = false;
    bool lastFrameCopied_ = false;
    int32_t trOffset_ = 0;
    bool dropLeading_ = false;
    int32_t leadingTR_ = 0;
    int64_t groupStart_ = 0; // display time of the source group's first picture
    int64_t groupSum_ = 0;   // durations of the group's pictures so far
    int32_t codingPosition_ = 0;
    int32_t maxTR_ = -1;
    std::array<int64_t, 1024> groupDurations_{};
    std::array<bool, 1024> groupSeen_{};
    bool startPending_ = false;
    int64_t startGroupStart_ = 0;
    int32_t startTR_ = 0;
};

} // namespace larkeen
