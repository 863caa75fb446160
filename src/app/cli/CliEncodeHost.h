// How larkeen-cli hosts the encode driver: a progress bar on a terminal
// (plain lines otherwise), the encoders' log lines with -v, and Ctrl-C: the
// first one asks the driver to stop (it finishes the file), a second one
// ends the program at once.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "app/cli/CliSignals.h"
#include "app/cli/ProgressBar.h"
#include "app/driver/EncodeDriverHost.h"

namespace larkeen {

class TCliEncodeHost : public TEncodeDriverHost {
public:
    TCliEncodeHost(bool quiet, bool verbose);

    void ShowFrames(int64_t done, int64_t total) override;
    void ShowElapsedTime(const std::string& text) override { progress_.Elapsed = text; }
    void ShowRemainingTime(const std::string& text) override { progress_.Remaining = text; }
    void ShowStatus(const std::string& text) override;
    void ShowLogLine(const std::string& line) override;
    // "larkeen-cli: warning: ..." whatever -q and -v say.
    void ShowWarning(const std::string& text) override;
    void ProcessMessages() override { Draw(false); }

    // A line of its own above the bar (or a plain line).
    void Message(const std::string& text);
    // Draws the final state and leaves the bar's line.
    void Done();

private:
    void Draw(bool force);

    TCliProgressBar bar_;
    TCliProgress progress_;
    bool quiet_, verbose_;
    uint64_t startTick_;
};

// Routes Ctrl-C, SIGTERM and SIGHUP to host while it lives (TCliStopGuard).
class TInterruptGuard {
public:
    explicit TInterruptGuard(TEncodeDriverHost& host) : guard_(true, &host) {}

private:
    TCliStopGuard guard_;
};

} // namespace larkeen
