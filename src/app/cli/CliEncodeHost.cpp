/*
 * Connects the encode driver's callbacks to the terminal. Frame counts, times and status text go
 * into a TCliProgress record, and the bar draws that record: forced on a status change and at
 * Done, unforced from ProcessMessages so the bar itself decides whether to redraw. With -q the bar
 * is never drawn, and messages and warnings become plain standard-error lines.
 */
#include "app/cli/CliEncodeHost.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/Sync.h"

namespace larkeen {

// The bar is told whether standard error is a terminal, so it can choose between drawing in place
// and writing plain lines.
TCliEncodeHost::TCliEncodeHost(bool quiet, bool verbose)
    : bar_(stderr, isatty(fileno(stderr)) != 0), quiet_(quiet), verbose_(verbose),
      startTick_(GetTickCount64()) {}

void TCliEncodeHost::ShowFrames(int64_t done, int64_t total) {
    progress_.Done = done;
    progress_.Total = total;
    // Frame 0 restarts the clock, so the setup time before encoding does not lower the rate. For
    // example, 250 frames 10 s after frame 0 give 25 frames per second.
    if (done == 0) startTick_ = GetTickCount64();
    const double seconds = static_cast<double>(GetTickCount64() - startTick_) / 1000;
    // Before a measurable time has passed the rate is 0, which avoids a division by zero.
    progress_.FramesPerSecond = seconds > 0 ? done / seconds : 0;
}

void TCliEncodeHost::ShowStatus(const std::string& text) {
    progress_.Status = text;
    Draw(true);
}

void TCliEncodeHost::ShowLogLine(const std::string& line) {
    if (!verbose_) return;
    // Log lines may hold several lines ending in CR LF.
    std::string text = line;
    std::erase(text, '\r');
    Message(text);
}

void TCliEncodeHost::ShowWarning(const std::string& text) {
    AddLogLine("Warning: " + text); // the log file keeps it too
    if (!quiet_)
        bar_.Message("larkeen-cli: warning: " + text);
    else
        std::fprintf(stderr, "larkeen-cli: warning: %s\n", text.c_str());
}

void TCliEncodeHost::Message(const std::string& text) {
    if (!quiet_)
        bar_.Message(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

void TCliEncodeHost::Done() {
    Draw(true);
    if (!quiet_) bar_.Finish();
}

void TCliEncodeHost::Draw(bool force) {
    if (!quiet_) bar_.Update(progress_, force);
}

} // namespace larkeen
