// The commands of larkeen-cli. Each command gets the words after its name and
// returns the process exit code; errors escape as exceptions and are reported
// by the caller.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace larkeen {

struct TCliCommand {
    std::string Name;
    std::string Usage;   // e.g. "info FILE"
    std::string Summary; // one line for the command list
    std::string Help;    // further lines for "help COMMAND"; may be empty
    std::function<int(const std::vector<std::string>&)> Run;
};

// The commands larkeen-cli knows, in the order "help" lists them.
const std::vector<TCliCommand>& CliCommands();
const TCliCommand* FindCliCommand(const std::string& name);

// Thrown for a malformed command line; reported with the command's usage.
class ECliUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure reported with lines of advice: Before ahead of the message, After
// below it.
class ECliAdvisedError : public std::runtime_error {
public:
    ECliAdvisedError(const std::string& message, std::vector<std::string> before,
                     std::vector<std::string> after)
        : std::runtime_error(message), Before(std::move(before)), After(std::move(after)) {}
    std::vector<std::string> Before, After;
};

std::string CliUsageText();

} // namespace larkeen
