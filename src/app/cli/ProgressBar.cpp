/*
 * Turns a TCliProgress snapshot into text and writes it to one stream, either as a bar redrawn in
 * place or as plain lines. Counters builds the shared text, and the bar and line formatters wrap
 * it. TCliProgressBar chooses between the two by its terminal flag and throttles output: a
 * terminal is redrawn at most every 100 ms, other streams get one line per tenth of the work.
 */
#include "app/cli/ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/StrUtils.h"
#include "platform/Sync.h"

namespace larkeen {

namespace {

std::string Counters(const TCliProgress& p) {
    // Percent is clamped to 100 and is 0 when Total is 0, so an unknown total never divides by
    // zero; 120 of 300 gives 40.
    const int percent = p.Total > 0 ? static_cast<int>(std::min<int64_t>(100, p.Done * 100 / p.Total)) : 0;
    std::string text = p.Measure.empty()
                           ? Format("%lld/%lld  %3d%%  %.1f fps", static_cast<long long>(p.Done),
                                    static_cast<long long>(p.Total), percent, p.FramesPerSecond)
                           : Format("%3d%%  %s", percent, p.Measure.c_str());
    if (!p.Remaining.empty()) text += "  ETA " + p.Remaining;
    if (!p.Status.empty()) text += "  " + p.Status;
    return text;
}

} // namespace

std::string FormatProgressBar(const TCliProgress& p, int width) {
    const std::string counters = Counters(p);
    // The bar gets the width left after the counters, brackets and spaces, kept within 10..50:
    // width 80 with 40 characters of counters gives 35.
    const int barWidth = std::max(10, std::min(50, width - static_cast<int>(counters.size()) - 5));
    const int filled =
        p.Total > 0 ? static_cast<int>(std::min<int64_t>(barWidth, p.Done * barWidth / p.Total)) : 0;
    std::string line(1, '[');
    line.append(filled, '#');
    line.append(barWidth - filled, '.');
    line += "]  ";
    line += counters;
    // Cut to width-1 so the line never fills the last column.
    if (width > 1 && static_cast<int>(line.size()) >= width) line.resize(width - 1);
    return line;
}

std::string FormatProgressLine(const TCliProgress& p) {
    std::string line = (p.Measure.empty() ? "frames " : "") + Counters(p);
    if (!p.Elapsed.empty()) line += "  elapsed " + p.Elapsed;
    return line;
}

TCliProgressBar::TCliProgressBar(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {
    winsize ws{};
    if (terminal_ && ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) width_ = ws.ws_col;
}

void TCliProgressBar::Update(const TCliProgress& progress, bool force) {
    const uint64_t now = GetTickCount64();
    if (terminal_) {
        // Redraws at most every 100 ms; a forced update, or the first one after Clear or Finish,
        // is drawn at once.
        if (!force && drawn_ && now - lastDraw_ < 100) return;
        lastDraw_ = now;
        std::fprintf(out_, "\r%s\033[K", FormatProgressBar(progress, width_).c_str());
        std::fflush(out_);
        drawn_ = true;
        return;
    }
    const int tenth = progress.Total > 0 ? static_cast<int>(progress.Done * 10 / progress.Total) : 0;
    if (!force && tenth == lastTenth_) return;
    lastTenth_ = tenth;
    const std::string line = FormatProgressLine(progress);
    if (line == lastLine_) return;
    lastLine_ = line;
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

void TCliProgressBar::Clear() {
    if (terminal_ && drawn_) {
        std::fputs("\r\033[K", out_);
        drawn_ = false;
    }
}

void TCliProgressBar::Message(const std::string& line) {
    Clear();
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

void TCliProgressBar::Finish() {
    if (terminal_ && drawn_) std::fputc('\n', out_);
    drawn_ = false;
    std::fflush(out_);
}

} // namespace larkeen
