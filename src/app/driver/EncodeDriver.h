// The encode driver: runs one job to completion on the calling (main) thread.
// It creates the job data reader, the system encoder and the elementary
// encoders, pumps frames and samples through them, keeps the host's progress
// display and log current, honours the stop request and cleans up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "MPEGEncoder/MPEGEncoder.h"
#include "MPEGEncoder/video/VideoEncoder.h"
#include "MPEGEncoder/video/VideoEncoderParams.h"
#include "app/driver/EncodeDriverHost.h"
#include "app/job/MPEGEncodeJob.h"
#include "platform/Exceptions.h"

namespace larkeen {

class TDIB;
class TLargeStream;
struct TMPEGEncodeJob_FrameRecord;

// The driver's own refusals ("No output file name was specified", ...).
class EMPEGEncodeDriverError : public Exception {
public:
    using Exception::Exception;
};

// Runs the driver of the output type (MPEG, AVI, WAVE, picture sequence).
// Returns normally on completion and after a stop; any other failure is
// raised after the clean-up (an output or log file that is still empty is
// removed). The host's options give the environment settings.
void EncodeJob(const TMPEGEncodeJob& job, TMPEGEncodeJob_OutputFileType outputFileType,
               TEncodeDriverHost& host);

// ---- Network encoding --------------------------------------------------------------
// In client mode (ClientModeHost not empty) the elementary encoders run on an
// encode server. The network client installs these factories; each makes the
// remote encoder writing into the system encoder's stream.
struct TEncodeClientFactories {
    std::function<std::unique_ptr<TMPEGBaseVideoEncoder>(TLargeStream& output, const TMPEGVideoEncoderParams&,
                                                         int64_t frameTotal)>
        CreateVideoEncoder;
    std::function<std::unique_ptr<TMPEGBaseAudioEncoder>(TLargeStream& output, const TMPEGAudioEncoderParams&,
                                                         int64_t sampleTotal)>
        CreateAudioEncoder;
};
void SetEncodeClientFactories(TEncodeClientFactories factories);

// ---- The driver's rules on their own -------------------------------------------------

// "%.2d:%.2d:%.2d" of whole seconds.
std::string FormatClockTime(int64_t seconds);
// Seconds left: ceil(e / p x (maximum - p)) with e = whole seconds elapsed + 1.
int64_t RemainingSeconds(int64_t elapsedMs, int64_t position, int64_t maximum);
// False for the Video-CD and Super Video CD system streams, whose video user
// data holds only the fields the disc formats define: the comment and
// "encoded by" are left out there.
bool StreamTypeAllowsFreeUserData(uint8_t systemStreamType);
// "encoded by Larkeen <version>".
std::string EncodedByText();
// The driver's changes to the reader's parameter record: pipeline words from
// the processor options, the user data ended by EncodedByText.
void ApplyDriverVideoParams(TMPEGVideoEncoderParams& params, const TEncodeDriverOptions& options);
// Output frame n as the video encoder gets it: the picture the prefetch
// thread made, or the bitmap described as 24-bit pixels; plus the frame's
// forced type, copy flag and manual-VBR section.
TFrameSource DescribeFrame(const TMPEGEncodeJob_FrameRecord& record, const TDIB& bitmap, bool fullRange);

} // namespace larkeen
