/*
 * Handles SIGINT, SIGTERM and SIGHUP for commands. A guard stores its mode and host in atomics,
 * installs one handler for all three signals, and restores the previous handlers when it ends. The
 * handler counts signals. In graceful mode the first one records the signal and asks the host to
 * stop. A later one, or the first one in the other mode, removes the partial outputs and exits
 * with 128 plus the signal number.
 */
#include "app/cli/CliSignals.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "app/driver/EncodeDriverHost.h"
#include "platform/PartialFiles.h"

namespace larkeen {

namespace {

std::atomic<TEncodeDriverHost*> gHost{nullptr};
std::atomic<bool> gGraceful{false};
std::atomic<bool> gStop{false};
std::atomic<int> gSignal{0};
std::atomic<int> gCount{0};

void Say(const char* text) {
    // Only write(2) is allowed here; a lost message is no reason to fail.
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

extern "C" void OnCliStopSignal(int signal) {
    // fetch_add returns the count before the increment, so only the very first signal sees 0.
    if (gCount.fetch_add(1) > 0 || !gGraceful.load()) {
        RemovePartialFilesNow();
        Say("\nlarkeen-cli: stopped at once; unfinished output removed, existing files left as they were.\n");
        ::_exit(128 + signal);
    }
    gSignal.store(signal);
    gStop.store(true);
    if (TEncodeDriverHost* host = gHost.load()) host->RequestStop();
}

} // namespace

TCliStopGuard::TCliStopGuard(bool graceful, TEncodeDriverHost* host) {
    // The shared state is reset, so a new guard starts counting from zero.
    gCount = 0;
    gSignal = 0;
    gStop = false;
    gGraceful = graceful;
    gHost = host;
    struct sigaction sa {};
    sa.sa_handler = OnCliStopSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
    sigaction(SIGHUP, &sa, &oldHup_);
}

TCliStopGuard::~TCliStopGuard() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    sigaction(SIGHUP, &oldHup_, nullptr);
    // Only the host is cleared. The stop flag and the recorded signal stay readable after the
    // guard ends, e.g. for StopExitCode.
    gHost = nullptr;
}

bool TCliStopGuard::StopRequested() {
    return gStop.load();
}

int TCliStopGuard::StopSignal() {
    return gSignal.load();
}

int TCliStopGuard::StopExitCode() {
    const int signal = gSignal.load();
    // For example, SIGTERM (15) gives 143, and no recorded signal gives the SIGINT code, 130.
    return 128 + (signal != 0 ? signal : SIGINT);
}

const char* TCliStopGuard::StopSignalName() {
    switch (gSignal.load()) {
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "SIGINT";
    }
}

} // namespace larkeen
