// The command line: options and plain arguments, and the run settings that
// the command-line modes decide (server port, client-mode server address).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace larkeen {

// True for a word that is an option: it starts with "-", or with "/" when it
// is not an absolute path (contains no further "/" and names no existing file).
bool IsOptionWord(const std::string& word);

class TParameter {
public:
    static constexpr int kMaxEntries = 20;

    TParameter() = default;
    // The words after the program name, as the platform split them. An option
    // word (IsOptionWord) is stored without its first character; empty words
    // are skipped; splitting stops once either list holds 20.
    explicit TParameter(const std::vector<std::string>& words);
    TParameter(int argc, const char* const* argv);

    int OptionCount() const { return static_cast<int>(options_.size()); }
    std::string Options(int index) const;
    bool HasOption(const std::string& name) const { return IndexOfOption(name) >= 0; }
    int IndexOfOption(const std::string& name) const;
    int IndexOfOptionPrefix(const std::string& prefix) const;
    int ArgumentCount() const { return static_cast<int>(arguments_.size()); }
    std::string Arguments(int index) const;

private:
    std::vector<std::string> options_;
    std::vector<std::string> arguments_;
};

// The process-wide instance, set once at start-up.
void InitParameter(int argc, const char* const* argv);
const TParameter& Parameter();

constexpr int kDefaultServerPort = 2731;
constexpr size_t kMaxClientModeHostLength = 255;

// Written only by RunCommandLineMode, before any window exists.
extern int ServerPort;
extern std::string ClientModeHost; // empty: not in client mode
extern int ClientModePort;

// Splits "text" at its first ":": returns the part before it and leaves the
// part after it in rest (empty when there is no ":"). Tokens are not trimmed.
std::string NextColonToken(std::string& rest);

enum class TCommandLineMode { MainWindow, Information, MPEGTool, Server, Client };

struct TCommandLineDecision {
    TCommandLineMode Mode = TCommandLineMode::MainWindow;
    std::string FileName; // information mode: plain argument 0
    int ServerPort = kDefaultServerPort;
    std::string ClientHost;
    int ClientPort = kDefaultServerPort;
};

// Which face the options ask for; "comment" wins over "mpegtool", which wins
// over "mode:". No side effects, so the decision can be tested on its own.
TCommandLineDecision DecideCommandLineMode(const TParameter& params);

// The faces a mode may show. A missing face is skipped.
struct TCommandLineFaces {
    // text, caption
    std::function<void(const std::string&, const std::string&)> ShowInformation;
    std::function<void()> RunMPEGTool;
    std::function<void(int port)> RunServer;
    // Builds the information text of an MPEG file; empty or throwing means
    // the file could not be described.
    std::function<std::string(const std::string&)> BuildInformationText;
};

// Runs the mode the command line asks for. True when a mode has shown its own
// window or box and the main window must not open. Sets ServerPort,
// ClientModeHost and ClientModePort.
bool RunCommandLineMode(const TParameter& params, const TCommandLineFaces& faces);

// Information mode's text and caption for a file (uses faces.BuildInformationText).
std::string InformationModeText(const std::string& fileName,
                                const std::function<std::string(const std::string&)>& build);
std::string InformationModeCaption(const std::string& fileName);

} // namespace larkeen
