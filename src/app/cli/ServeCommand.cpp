#include "app/cli/ServeCommand.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <ctime>

#include "app/cli/Command.h"
#include "network/ZOLPAccessList.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

int ParseNumber(const std::string& option, const std::string& text, int low, int high) {
    const std::optional<int> value = TryStrToInt(text);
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

int RunEncodeServer(TZOLPServerOptions options) {
    // SIGINT and SIGTERM are taken by this thread alone (sigwait): the
    // server's threads, which inherit the mask, are never interrupted.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &stop, &old);
    struct TRestoreMask {
        sigset_t mask;
        ~TRestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{old};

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
    int signal = 0;
    sigwait(&stop, &signal);
    PrintLogLine(Format("stopping (%s)", signal == SIGTERM ? "SIGTERM" : "SIGINT"));
    server.Stop();
    return 0;
}

int RunServeCommand(const std::vector<std::string>& args) {
    return RunEncodeServer(ParseServeArgs(args));
}

} // namespace larkeen
