// How larkeen-cli answers SIGINT, SIGTERM and SIGHUP while a command runs.
//
// The first signal asks the command to stop: an encode finishes its file as
// far as it got, a join writes nothing; the command then ends with 128 plus
// the signal's number (130, 143, 129). A second signal during that stop ends
// the program at once: the temporary files of unfinished outputs are
// removed, so every existing target stays as it was.
#pragma once

#include <signal.h>

namespace larkeen {

class TEncodeDriverHost;

class TCliStopGuard {
public:
    // graceful: the command polls StopRequested() (and host, when given,
    // gets RequestStop). Otherwise the command has no point to stop at and
    // the first signal already ends the program at once.
    explicit TCliStopGuard(bool graceful, TEncodeDriverHost* host = nullptr);
    ~TCliStopGuard();
    TCliStopGuard(const TCliStopGuard&) = delete;
    TCliStopGuard& operator=(const TCliStopGuard&) = delete;

    static bool StopRequested();
    // The signal that asked to stop, 0 when none did.
    static int StopSignal();
    // 128 + StopSignal(), or 130 when none was recorded.
    static int StopExitCode();
    // "SIGINT", "SIGTERM", "SIGHUP".
    static const char* StopSignalName();

private:
    struct sigaction oldInt_ {
    }, oldTerm_{}, oldHup_{};
};

} // namespace larkeen
