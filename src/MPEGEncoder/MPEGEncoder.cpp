/*
 * Implements the base encoders' event helpers, which call a handler only when one is set, and the
 * phase checks of TMPEGVideoEncoderSteps. Each step checks the current phase, throws
 * EMPEGVideoEncoderError through Fail when the call is out of order, and otherwise advances phase_
 * from Created through Analysing and Analysed to Encoding and Finished.
 */
#include "MPEGEncoder/MPEGEncoder.h"

#include "MPEGEncoder/MPEGEncoderErrors.h"

namespace larkeen {

void TMPEGBaseEncoder::Log(const std::string& text) {
    if (OnLog) OnLog(*this, text);
}

void TMPEGBaseEncoder::Progress() {
    if (OnProgress) OnProgress(*this);
}

void TMPEGBaseVideoEncoder::PictureEncoded(const TPictureEncodedInfo& info) {
    if (OnPictureEncoded) OnPictureEncoded(*this, info);
}

// Asks the derived encoder for its format, then builds the image in it.
TMPEGVideoEncoder_YUVImage TMPEGBaseVideoEncoder::CreateImage() {
    TYUVImageFormat format;
    GetImageFormat(format);
    return TMPEGVideoEncoder_YUVImage(format);
}

// ---------------------------------------------------------------------------
// TMPEGVideoEncoderSteps

namespace {

[[noreturn]] void Fail(const char* message) {
    throw EMPEGVideoEncoderError(message);
}

} // namespace

// Encoders built without needsAnalysis reject every analysis call outright.
void TMPEGVideoEncoderSteps::CheckAnalysisStep() const {
    if (!needsAnalysis_) Fail("An analysis step is not necessary");
}

// Encoding needs a finished analysis when the encoder asked for one; an
// analysis that was never begun is just as incomplete as one left open.
void TMPEGVideoEncoderSteps::CheckAnalysisDone() const {
    if (needsAnalysis_ && !AnalysisComplete()) Fail("The analysis is not yet complete");
}

void TMPEGVideoEncoderSteps::BeginAnalysis() {
    CheckAnalysisStep();
    if (AnalysisComplete()) Fail("The analysis is already complete");
    phase_ = TMPEGVideoEncoderPhase::Analysing;
}

bool TMPEGVideoEncoderSteps::AnalyzeFrame() {
    CheckAnalysisStep();
    if (AnalysisComplete()) Fail("The analysis is already complete");
    // A frame arriving in Created returns true, so the caller runs its begin-analysis set-up
    // first; later frames return false.
    bool begin = phase_ == TMPEGVideoEncoderPhase::Created;
    phase_ = TMPEGVideoEncoderPhase::Analysing;
    return begin;
}

bool TMPEGVideoEncoderSteps::EndAnalysis() {
    CheckAnalysisStep();
    // From Analysed onwards this does nothing and returns false.
    if (AnalysisComplete()) return false;
    phase_ = TMPEGVideoEncoderPhase::Analysed;
    return true;
}

void TMPEGVideoEncoderSteps::Start() {
    CheckAnalysisDone();
    // A repeated Start while Encoding is allowed; only a finished encoding is rejected.
    if (phase_ == TMPEGVideoEncoderPhase::Finished) Fail("The encoding is already completed");
    phase_ = TMPEGVideoEncoderPhase::Encoding;
}

bool TMPEGVideoEncoderSteps::EncodePicture() {
    CheckAnalysisDone();
    if (phase_ == TMPEGVideoEncoderPhase::Finished) Fail("The encoding is already completed");
    // True from Created or Analysed, meaning Start was skipped; the phase moves to Encoding
    // regardless.
    bool start = phase_ != TMPEGVideoEncoderPhase::Encoding;
    phase_ = TMPEGVideoEncoderPhase::Encoding;
    return start;
}

bool TMPEGVideoEncoderSteps::Finish() {
    // Finish from Created still throws when an analysis is required.
    if (phase_ == TMPEGVideoEncoderPhase::Finished) return false;
    CheckAnalysisDone();
    phase_ = TMPEGVideoEncoderPhase::Finished;
    return true;
}

} // namespace larkeen
