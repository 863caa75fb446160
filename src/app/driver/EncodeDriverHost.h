// What the encode driver needs from the program that runs it: the progress
// display, the log window, the preview, the message loop and the stop
// request. The desktop window and the command line each supply one; the
// driver itself never touches a window.
//
// The display hooks are called on the main thread only. Encoder threads reach
// the host through two lock-guarded queues (log lines and preview pictures);
// the main thread drains them in RunPending(), which the driver calls between
// frames and a window may also call when PendingWork() tells it to.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MPEGEncoder/YUVImage.h"

namespace larkeen {

// The environment settings an encode uses (folders, processor use, prefetch,
// external audio encoders, log saving, preview).
struct TEncodeDriverOptions {
    std::string TempFolderName;    // empty: the system's temporary folder
    bool SaveEncodeLog = false;    // write "<output>.log" beside the output
    int32_t PreviewFrequency = 10; // 0 none, 10 I pictures only, 1 every picture

    bool UseMultiProcessor = true; // processor option: allow threads
    bool EnableVideoPipeline = false;
    bool EnableVideoAnalyzePipeline = false;
    int32_t ProcessorCount = 0; // 0: the machine's
    bool EnableFetchVideo = true;
    int64_t FetchSize = 16777216;
    bool FetchSizeVideoCheck = false;
    // The audio is read and encoded, and the streams are multiplexed, on a
    // thread beside the video (same bytes); false: between frames on the
    // driver's thread.
    bool EnableFetchAudio = true;
    int64_t FetchSizeAudio = 4194304;
    // Frames of a YUV source reach the video encoder as the decoder's planes
    // when no filter needs RGB; false: through 24-bit RGB as every source.
    bool YUVSource = true;

    bool UseMPEGAudioEncoder2 = false; // external Layer II encoder
    std::string MPEGAudioEncoderFileName2;
    bool UseMPEGAudioEncoder3 = false; // external Layer III encoder
    std::string MPEGAudioEncoderFileName3;
    // The definition file of the external encoders; empty: looked up
    // (FindExternalEncoderDefinitionFile).
    std::string ExternalEncoderDefinitionFile;
    // Something was silently made up (black pictures for frames that could
    // not be read): with Strict the encode fails instead of being kept.
    bool Strict = false;
};

class TEncodeDriverHost {
public:
    TEncodeDriverHost() : mainThread_(std::this_thread::get_id()) {}
    TEncodeDriverHost(const TEncodeDriverHost&) = delete;
    TEncodeDriverHost& operator=(const TEncodeDriverHost&) = delete;
    virtual ~TEncodeDriverHost() = default;

    TEncodeDriverOptions Options;

    // ---- Display (main thread) ----------------------------------------------
    virtual void ShowGauge(int64_t /*position*/, int64_t /*maximum*/) {}
    // "%d/%d": frames done and the frame total.
    virtual void ShowFrames(int64_t /*done*/, int64_t /*total*/) {}
    // "%.2d:%.2d:%.2d" texts.
    virtual void ShowSourceTime(const std::string& /*text*/) {}
    virtual void ShowElapsedTime(const std::string& /*text*/) {}
    virtual void ShowRemainingTime(const std::string& /*text*/) {}
    // The status bar; an empty text restores the usual one.
    virtual void ShowStatus(const std::string& /*text*/) {}
    // One line for the log window (which keeps the last 301).
    virtual void ShowLogLine(const std::string& /*line*/) {}
    // Something the user must hear of although the encode goes on (what was
    // expected and what was delivered). The default puts it into the log.
    virtual void ShowWarning(const std::string& text) { AddLogLine("Warning: " + text); }
    // A coded picture for the preview; the host may keep the handle.
    virtual void ShowPreview(const TMPEGVideoEncoder_YUVImage& /*picture*/, int64_t /*frameNumber*/) {}
    // The preview becomes a black width x height picture.
    virtual void ResetPreview(int32_t /*width*/, int32_t /*height*/) {}
    // Lets the message loop run once.
    virtual void ProcessMessages() {}
    // A stop was requested while an external encoder runs: "Please close the
    // external encoder." True (OK) keeps waiting for it; false stops the encode.
    virtual bool ConfirmExternalEncoderStop() { return false; }
    // From an encoder thread: something was queued. A window posts itself a
    // message whose handler calls RunPending(); the default leaves it to the
    // driver's next call.
    virtual void PendingWork() {}

    // ---- Stop request (any thread, also from a signal handler) --------------
    void RequestStop() { stop_.store(true); }
    void ClearStopRequest() { stop_.store(false); }
    bool StopRequested() const { return stop_.load(); }

    // ---- Threads --------------------------------------------------------------
    // The thread that runs the driver (the one that made the host, unless set).
    void SetMainThread() { mainThread_ = std::this_thread::get_id(); }
    bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

    // ---- Log lines (any thread) ----------------------------------------------
    void AddLogLine(const std::string& line) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            logLines_.push_back(line);
        }
        if (OnMainThread())
            DrainLogLines();
        else
            PendingWork();
    }
    // Main thread: every pending line goes to the log file (when one is open)
    // and to the log window, in order.
    void DrainLogLines() {
        std::lock_guard<std::mutex> lock(lock_);
        for (const std::string& line : logLines_) {
            if (logFile_) {
                std::fputs(line.c_str(), logFile_);
                std::fputs("\r\n", logFile_);
                std::fflush(logFile_);
            }
            ShowLogLine(line);
        }
        logLines_.clear();
    }
    // The driver's open log file during an encode; null otherwise.
    void SetLogFile(std::FILE* file) {
        std::lock_guard<std::mutex> lock(lock_);
        logFile_ = file;
    }

    // ---- Preview records (any thread) ----------------------------------------
    struct TPreviewRecord {
        int64_t FrameNumber = 0;
        long double FrameRate = 0;
        TMPEGVideoEncoder_YUVImage Picture; // a copy; empty when there was none
    };
    void QueuePreview(TPreviewRecord record) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            previews_.push_back(std::move(record));
        }
        PendingWork();
    }
    // Main thread: handles the queued work. The driver installs the handler of
    // preview records for the duration of an encode.
    void RunPending() {
        DrainLogLines();
        for (;;) {
            TPreviewRecord record;
            {
                std::lock_guard<std::mutex> lock(lock_);
                if (previews_.empty()) break;
                record = std::move(previews_.front());
                previews_.pop_front();
            }
            if (previewHandler_) previewHandler_(record);
        }
    }
    void SetPreviewHandler(std::function<void(const TPreviewRecord&)> handler) {
        std::lock_guard<std::mutex> lock(lock_);
        previewHandler_ = std::move(handler);
        if (!previewHandler_) previews_.clear();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread::id mainThread_;
    std::mutex lock_;
    std::vector<std::string> logLines_;
    std::deque<TPreviewRecord> previews_;
    std::function<void(const TPreviewRecord&)> previewHandler_;
    std::FILE* logFile_ = nullptr;
};

// The host of runs without a display: nothing is shown unless a hook is set.
class THeadlessEncodeDriverHost : public TEncodeDriverHost {
public:
    std::function<void(int64_t done, int64_t total)> OnFrames;
    std::function<void(const std::string&)> OnLogLine;
    std::function<void(const std::string&)> OnStatus;

    void ShowFrames(int64_t done, int64_t total) override {
        if (OnFrames) OnFrames(done, total);
    }
    void ShowLogLine(const std::string& line) override {
        if (OnLogLine) OnLogLine(line);
    }
    void ShowStatus(const std::string& text) override {
        if (OnStatus) OnStatus(text);
    }
};

} // namespace larkeen
