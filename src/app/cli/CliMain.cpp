/*
 * Entry point of the command-line program. It starts the modules, takes the first word as the
 * command name (with --help/-h and --version/-V as aliases), and turns a help request after that
 * name into the help command for it. It then runs the command and turns each kind of exception
 * into a message on standard error and an exit code: 2 for usage errors, 130 for an abort, 1 for
 * other failures.
 */
#include "app/cli/CliMain.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/cli/Command.h"
#include "app/driver/AppInit.h"
#include "app/driver/Param.h"
#include "network/NetworkEncode_Client.h"
#include "platform/Exceptions.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Adds a full stop through WithFullStop and returns exit code 1, so callers can return its result
// directly.
int Fail(const std::string& message) {
    std::fprintf(stderr, "larkeen-cli: %s\n", WithFullStop(message).c_str());
    return 1;
}

} // namespace

int CliMain(int argc, char** argv) {
    InitializeModules(argc, argv);
    InstallNetworkEncodeClient();
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        std::fputs(CliUsageText().c_str(), stderr);
        return 2;
    }
    std::string name = words.front();
    if (name == "--help" || name == "-h") name = "help";
    if (name == "--version" || name == "-V") name = "version";
    const TCliCommand* command = FindCliCommand(name);
    if (!command)
        return Fail("unknown command \"" + name + "\"; \"larkeen-cli help\" lists the commands") + 1;
    words.erase(words.begin());
    // "larkeen-cli COMMAND --help" is "larkeen-cli help COMMAND" for every command.
    const bool askedForHelp = std::find(words.begin(), words.end(), "--help") != words.end() ||
                              (!words.empty() && words.front() == "-h");
    // --help counts anywhere among the words, -h only as the first one. For example, "encode -h"
    // becomes help with the single word "encode".
    if (askedForHelp) {
        words = {command->Name};
        command = FindCliCommand("help");
    }
    try {
        return command->Run(words);
    } catch (const ECliUsageError& e) {
        std::fprintf(stderr, "larkeen-cli %s: %s\nusage: larkeen-cli %s\n", command->Name.c_str(), e.what(),
                     command->Usage.c_str());
        return 2;
    } catch (const EAbort&) {
        return 130;
    } catch (const ECliAdvisedError& e) {
        for (const std::string& line : e.Before) std::fprintf(stderr, "larkeen-cli: %s\n", line.c_str());
        const int code = Fail(e.what());
        for (const std::string& line : e.After) std::fprintf(stderr, "  %s\n", line.c_str());
        return code;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

} // namespace larkeen
