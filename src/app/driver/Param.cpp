/*
 * Parses the command line into options (words starting with '-' or, when not a path, '/') and
 * plain arguments. It then chooses the start-up mode: information, MPEG tool, server, client or
 * the main window. A process-wide TParameter is built by InitParameter, or empty on first use of
 * Parameter(). RunCommandLineMode acts through caller-supplied callbacks, and it stores the server
 * port and client host and port in the globals below.
 */
#include "app/driver/Param.h"

#include <memory>

#include "platform/Files.h"
#include "platform/StrUtils.h"

namespace larkeen {

// Written by RunCommandLineMode for the server and client modes.
int ServerPort = 0;
std::string ClientModeHost;
int ClientModePort = 0;

bool IsOptionWord(const std::string& word) {
    if (word.empty()) return false;
    if (word[0] == '-') return true;
    // "/" also starts an option, unless the word is an absolute path: one with a
    // further "/" in it, or a file or folder that exists.
    if (word[0] != '/') return false;
    // "/mpegtool" is an option when no such file or folder exists; "/home/a.mpg" is an argument
    // because it has a second '/'.
    return word.find('/', 1) == std::string::npos && !FileExists(word) && !DirectoryExists(word);
}

// Options are stored without their leading character. Empty words are skipped. Reading stops once
// either list reaches kMaxEntries.
TParameter::TParameter(const std::vector<std::string>& words) {
    for (const std::string& w : words) {
        if (w.empty()) continue;
        if (IsOptionWord(w))
            options_.push_back(w.substr(1));
        else
            arguments_.push_back(w);
        if (OptionCount() >= kMaxEntries || ArgumentCount() >= kMaxEntries) break;
    }
}

// Starts at index 1 to skip the program name, and a null entry becomes an empty word, which the
// constructor skips.
static std::vector<std::string> WordsOf(int argc, const char* const* argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");
    return words;
}

TParameter::TParameter(int argc, const char* const* argv) : TParameter(WordsOf(argc, argv)) {}

std::string TParameter::Options(int index) const {
    return index >= 0 && index < OptionCount() ? options_[index] : std::string();
}

std::string TParameter::Arguments(int index) const {
    return index >= 0 && index < ArgumentCount() ? arguments_[index] : std::string();
}

int TParameter::IndexOfOption(const std::string& name) const {
    for (int i = 0; i < OptionCount(); ++i)
        if (SameText(options_[i], name)) return i;
    return -1;
}

int TParameter::IndexOfOptionPrefix(const std::string& prefix) const {
    for (int i = 0; i < OptionCount(); ++i)
        if (StartsWithText(options_[i], prefix)) return i;
    return -1;
}

static std::unique_ptr<TParameter> g_parameter;

void InitParameter(int argc, const char* const* argv) {
    g_parameter = std::make_unique<TParameter>(argc, argv);
}

// Without a prior InitParameter, this returns an empty parameter set that later InitParameter
// calls replace.
const TParameter& Parameter() {
    if (!g_parameter) g_parameter = std::make_unique<TParameter>();
    return *g_parameter;
}

// Removes and returns the text up to the first ':' and the colon itself; with no colon, it takes
// the whole rest and leaves it empty.
std::string NextColonToken(std::string& rest) {
    size_t p = rest.find(':');
    std::string token;
    if (p == std::string::npos) {
        token = rest;
        rest.clear();
    } else {
        token = rest.substr(0, p);
        rest.erase(0, p + 1);
    }
    return token;
}

static int PortOrDefault(const std::string& token) {
    // Leading/trailing blanks are not part of a decimal integer here.
    if (token.empty() || Trim(token) != token) return kDefaultServerPort;
    return StrToIntDef(token, kDefaultServerPort);
}

// "comment" wins over "mpegtool", which wins over "mode:". Without any of them, or with an unknown
// mode kind, the decision keeps its default values.
TCommandLineDecision DecideCommandLineMode(const TParameter& params) {
    TCommandLineDecision d;
    if (params.IndexOfOption("comment") != -1) {
        d.Mode = TCommandLineMode::Information;
        d.FileName = params.Arguments(0);
        return d;
    }
    if (params.IndexOfOption("mpegtool") != -1) {
        d.Mode = TCommandLineMode::MPEGTool;
        return d;
    }
    int i = params.IndexOfOptionPrefix("mode:");
    if (i != -1) {
        // Strips the "mode:" prefix. For "mode:Client:host:8000", the kind is "Client", the host
        // is "host" and the port is 8000, while "mode:Server" alone gets kDefaultServerPort.
        std::string rest = Trim(params.Options(i).substr(5));
        std::string kind = NextColonToken(rest);
        if (SameText(kind, "Server")) {
            d.Mode = TCommandLineMode::Server;
            d.ServerPort = PortOrDefault(NextColonToken(rest));
        } else if (SameText(kind, "Client")) {
            d.Mode = TCommandLineMode::Client;
            d.ClientHost = NextColonToken(rest).substr(0, kMaxClientModeHostLength);
            d.ClientPort = PortOrDefault(NextColonToken(rest));
        }
    }
    return d;
}

// A missing builder, a thrown exception or an empty text all produce "Invalid MPEG file".
std::string InformationModeText(const std::string& fileName,
                                const std::function<std::string(const std::string&)>& build) {
    std::string text;
    try {
        if (build) text = build(fileName);
    } catch (...) {
        text.clear();
    }
    return text.empty() ? std::string("Invalid MPEG file") : text;
}

std::string InformationModeCaption(const std::string& fileName) {
    return Format("Information on %s", ExtractFileName(fileName).c_str());
}

// Returns true when the mode was handled here. Client mode only stores its host and port and, like
// the main window, returns false.
bool RunCommandLineMode(const TParameter& params, const TCommandLineFaces& faces) {
    TCommandLineDecision d = DecideCommandLineMode(params);
    switch (d.Mode) {
    case TCommandLineMode::Information:
        if (faces.ShowInformation)
            faces.ShowInformation(InformationModeText(d.FileName, faces.BuildInformationText),
                                  InformationModeCaption(d.FileName));
        return true;
    case TCommandLineMode::MPEGTool:
        if (faces.RunMPEGTool) faces.RunMPEGTool();
        return true;
    case TCommandLineMode::Server:
        ServerPort = d.ServerPort;
        if (faces.RunServer) faces.RunServer(ServerPort);
        return true;
    case TCommandLineMode::Client:
        ClientModeHost = d.ClientHost;
        ClientModePort = d.ClientPort;
        return false;
    case TCommandLineMode::MainWindow:
        break;
    }
    return false;
}

} // namespace larkeen
