// The progress display of larkeen-cli: a bar redrawn in place on a terminal,
// plain lines (at every tenth of the work) when the output is a file or a pipe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace larkeen {

struct TCliProgress {
    int64_t Done = 0, Total = 0; // frames
    double FramesPerSecond = 0;
    std::string Elapsed, Remaining; // "hh:mm:ss"
    std::string Status;             // e.g. "Encoding MPEG-Audio file..."
    // For work not counted in frames: shown instead of "done/total" and the
    // frame rate (e.g. "41.2 MB/s"); Done/Total then only give the percentage.
    std::string Measure;
};

// The bar line for a terminal width: "[#####.....]  120/300  40%  55.2 fps  ETA 00:00:03".
std::string FormatProgressBar(const TCliProgress& p, int width);
// The line written without a terminal.
std::string FormatProgressLine(const TCliProgress& p);

class TCliProgressBar {
public:
    // terminal: draw in place (else plain lines); out is usually stderr.
    TCliProgressBar(std::FILE* out, bool terminal);
    void Update(const TCliProgress& progress, bool force = false);
    // A message between bar updates: the bar line is cleared first.
    void Message(const std::string& line);
    // Ends the bar's line.
    void Finish();

private:
    void Clear();
    std::FILE* out_;
    bool terminal_;
    bool drawn_ = false;
    uint64_t lastDraw_ = 0;
    int lastTenth_ = -1;
    std::string lastLine_;
    int width_ = 80;
};

} // namespace larkeen
