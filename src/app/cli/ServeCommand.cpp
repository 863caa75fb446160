/*
 * Parses the serve command line into server options and runs the encode server until a stop signal
 * arrives. RunEncodeServer installs SIGINT and SIGTERM handlers that write one byte into a pipe,
 * then starts the server and logs where it listens. It then blocks reading that pipe, and once a
 * byte arrives it stops the server. The old handlers come back when the function returns or
 * throws.
 */
#include "app/cli/ServeCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <ctime>

#include "app/cli/Command.h"
#include "network/ZOLPAccessList.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

int ParseNumber(const std::string& option, const std::string& text, int low, int high) {
    const std::optional<int> value = TryStrToInt(text);
    // Bounds are inclusive: --port takes 0..65535 and --max-clients takes 1..1000.
    if (!value || *value < low || *value > high)
        throw ECliUsageError(
            Format("%s needs a number from %d to %d, not \"%s\"", option.c_str(), low, high, text.c_str()));
    return *value;
}

void PrintLogLine(const std::string& text) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // Each log line is prefixed with the local time as "YYYY-MM-DD hh:mm:ss" and flushed at once.
    std::printf("%s %s\n", stamp, text.c_str());
    std::fflush(stdout);
}

} // namespace

TZOLPServerOptions ParseServeArgs(const std::vector<std::string>& args) {
    TZOLPServerOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw ECliUsageError(w + " needs a value");
            return args[++i];
        };
        if (w == "--port" || w == "-p")
            o.Port = static_cast<uint16_t>(ParseNumber(w, value(), 0, 65535));
        else if (w == "--bind")
            o.BindAddress = value();
        else if (w == "--access")
            o.AccessList = LoadZOLPAccessFile(value());
        else if (w == "--max-clients")
            o.MaxClients = ParseNumber(w, value(), 1, 1000);
        else if (w == "--temp")
            o.WorkFolder = value();
        else
            throw ECliUsageError("unknown argument \"" + w + "\"");
    }
    return o;
}

namespace {

// The stop signals write into a pipe that the main thread waits on: a handler
// works whichever thread the signal lands on (threads made before the server,
// by libraries for instance, do not block it).
int gStopPipe[2] = {-1, -1};
// Records which signal arrived, for the log line after the wait.
volatile sig_atomic_t gStopSignal = 0;

extern "C" void OnStopSignal(int signal) {
    gStopSignal = signal;
    const char byte = 1;
    // write() is async-signal-safe, so it may be called from the handler; its result is ignored.
    [[maybe_unused]] const ssize_t n = ::write(gStopPipe[1], &byte, 1);
}

} // namespace

int RunEncodeServer(TZOLPServerOptions options) {
    // The pipe is made once per process and reused by later calls.
    if (gStopPipe[0] < 0 && ::pipe2(gStopPipe, O_CLOEXEC) != 0) throw Exception("Unable to create a pipe");
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    struct sigaction oldInt {
    }, oldTerm{};
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    // Restores the previous handlers on every way out, including a throw from Start.
    struct TRestore {
        struct sigaction Int, Term;
        ~TRestore() {
            sigaction(SIGINT, &Int, nullptr);
            sigaction(SIGTERM, &Term, nullptr);
        }
    } restore{oldInt, oldTerm};

    if (!options.OnLog) options.OnLog = PrintLogLine;
    const bool open = ZOLPAccessIsOpen(options.AccessList);
    const std::string bind =
        options.BindAddress.empty() ? std::string("every interface") : options.BindAddress;
    TZOLPServer server(options);
    server.Start();
    PrintLogLine(
        Format("Larkeen encode server listening on %s, port %d", bind.c_str(), int(server.ListenPort())));
    if (open && options.BindAddress != "127.0.0.1")
        PrintLogLine("warning: the access list lets anyone who can reach this port encode without a "
                     "password; --access FILE or --bind 127.0.0.1 restricts it");
    char byte = 0;
    // Retries reads interrupted by a signal; a byte, end of file or any other error ends the wait.
    while (::read(gStopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    PrintLogLine(Format("stopping (%s)", gStopSignal == SIGTERM ? "SIGTERM" : "SIGINT"));
    server.Stop();
    return 0;
}

int RunServeCommand(const std::vector<std::string>& args) {
    return RunEncodeServer(ParseServeArgs(args));
}

} // namespace larkeen
