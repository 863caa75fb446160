#include <algorithm>
#include <cstdio>

#include "app/cli/Command.h"
#include "app/cli/EncodeCommand.h"
#include "app/cli/ServeCommand.h"
#include "app/cli/SystemCommands.h"
#include "app/driver/Version.h"

namespace larkeen {

namespace {

int RunHelp(const std::vector<std::string>& args) {
    if (args.size() > 1) throw ECliUsageError("too many arguments");
    if (args.empty()) {
        std::fputs(CliUsageText().c_str(), stdout);
        return 0;
    }
    const TCliCommand* c = FindCliCommand(args[0]);
    if (!c) throw ECliUsageError("unknown command \"" + args[0] + "\"");
    std::printf("usage: larkeen-cli %s\n\n%s\n", c->Usage.c_str(), c->Summary.c_str());
    if (!c->Help.empty()) std::printf("\n%s\n", c->Help.c_str());
    return 0;
}

int RunVersion(const std::vector<std::string>& args) {
    if (!args.empty()) throw ECliUsageError("no arguments expected");
    std::printf("Larkeen %s\n", kLarkeenVersion);
    return 0;
}

std::vector<TCliCommand> MakeCommands() {
    return {
        {"help", "help [COMMAND]", "Lists the commands, or describes one.", "", RunHelp},
        {"version", "version", "Prints the program version.", "", RunVersion},
        {"info", "info FILE", "Describes an MPEG file: its comment and its streams.", "", RunInfoCommand},
        {"demux", "demux [--list] FILE [OUTPUT_BASE]", "Writes every stream of an MPEG file to its own file.",
         "--list only lists the streams. Output files are OUTPUT_BASE (default: FILE without its\n"
         "extension) with the stream's extension, e.g. movie.m1v, movie.mp2, movie-01.mp2.",
         RunDemuxCommand},
        {"encode", "encode PROJECT.lkj | --video V [--audio A] -t NAME -o OUT",
         "Encodes a project, or source files with a configuration template, into an MPEG file.",
         "Forms:\n"
         "  encode [OPTIONS] PROJECT.lkj [-o OUT.mpg]\n"
         "  encode [OPTIONS] --video FILE [--audio FILE] (--template NAME | --config FILE.mcf) -o OUT.mpg\n"
         "NAME is a template of the template folder, e.g. VideoCD_NTSC, VideoCD_PAL,\n"
         "SuperVideoCD_NTSC, DVD_NTSC, MPEG1 or MPEG2 (with or without \".mcf\"). Without\n"
         "--audio the video file's own sound is used. -o overrides a project's output file.\n"
         "Options:\n"
         "  --info                 print the output's information text when done\n"
         "  -v, --verbose          print the encoders' log lines\n"
         "  -q, --quiet            no progress display\n"
         "  --size WxH             MPEG frame size (the source's size otherwise, unless\n"
         "                         the configuration fixes it); the picture is fitted\n"
         "  --temp DIR             folder for temporary files\n"
         "  --save-log             write the log beside the output (OUT.log)\n"
         "  --audio-encoder PROG   encode the audio with an external MPEG audio encoder\n"
         "  --acf FILE             its definition file (default: Larkeen.acf in\n"
         "                         ~/.config/larkeen/, else beside the program)\n"
         "  --server HOST[:PORT]   encode the video and audio on an encode server\n"
         "                         (\"larkeen-cli serve\"; default port 2731); reading,\n"
         "                         filtering and multiplexing stay here\n"
         "  --server-user NAME     log in to the server as NAME (default: anonymous)\n"
         "  --server-password PASS the password for that login (default: none)\n"
         "Ctrl-C stops the encode and leaves a finished, shorter file (exit code 130);\n"
         "a second Ctrl-C ends the program at once.",
         RunEncodeCommand},
        {"mux", "mux [--type TYPE] [--two-pass] [--temp DIR] -o OUTPUT STREAM...",
         "Multiplexes MPEG video, MPEG audio and AC-3 streams into a system stream.",
         "TYPE is mpeg1 (default; MPEG-1 System, padded for constant rates), mpeg1vbr,\n"
         "vcd, vcd-nonstandard, program (MPEG-2 program stream), svcd or es (one stream\n"
         "unchanged). --two-pass buffers every stream in a temporary file (in DIR) first.",
         RunMuxCommand},
        {"serve", "serve [--port N] [--bind ADDRESS] [--access FILE] [--max-clients N]",
         "Runs the network encode server until Ctrl-C or SIGTERM.",
         "Clients (\"larkeen-cli encode --server HOST[:PORT]\", \"larkeen -mode:Client:HOST\")\n"
         "hand their video and audio encoding to it. One log line for each connection,\n"
         "login, stream and error goes to standard output.\n"
         "Options:\n"
         "  --port N          TCP port (default 2731; 0 picks a free one and logs it)\n"
         "  --bind ADDRESS    listen on this IPv4 address only (default: every interface)\n"
         "  --access FILE     who may log in: one entry a line, SIGN,USER,PASSWORD,ADDRESS\n"
         "                    (\"+\" allows, \"-\" denies; \"*\" or a missing field matches\n"
         "                    anything; ADDRESS is four dot-separated parts, each a number\n"
         "                    or \"*\"; the last matching entry decides, no match denies;\n"
         "                    \"#\" starts a comment line). Default: \"+,anonymous,*,*\",\n"
         "                    anyone from anywhere, with a warning at start-up.\n"
         "  --max-clients N   connections served at once (default 64)\n"
         "  --temp DIR        folder for the encoders' temporary files",
         RunServeCommand},
    };
}

} // namespace

const std::vector<TCliCommand>& CliCommands() {
    static const std::vector<TCliCommand> commands = MakeCommands();
    return commands;
}

const TCliCommand* FindCliCommand(const std::string& name) {
    for (const TCliCommand& c : CliCommands())
        if (c.Name == name) return &c;
    return nullptr;
}

std::string CliUsageText() {
    std::string text = "Larkeen, an MPEG-1/MPEG-2 encoder: every job without a display.\n\n"
                       "usage: larkeen-cli COMMAND [ARGUMENTS]\n\ncommands:\n";
    size_t width = 0;
    for (const TCliCommand& c : CliCommands()) width = std::max(width, c.Usage.size());
    for (const TCliCommand& c : CliCommands())
        text += "  " + c.Usage + std::string(width - c.Usage.size() + 2, ' ') + c.Summary + "\n";
    text += "\n\"larkeen-cli help COMMAND\" describes a command.\n";
    return text;
}

} // namespace larkeen
