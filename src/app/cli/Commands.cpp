/*
 * Holds the command table of the program. Each entry gives a command's name, usage line, one-line
 * summary, further help text and run function, and the table is built once, on first use. Lookup
 * is a linear search by exact name. The help command prints either the aligned list of every
 * command or one command's usage, summary and help, and the version command prints the version
 * constant. The entries' order is the order of the list.
 */
#include <algorithm>
#include <cstdio>

#include "app/cli/AnalyzeCommand.h"
#include "app/cli/BatchCommand.h"
#include "app/cli/CliSettings.h"
#include "app/cli/Command.h"
#include "app/cli/EncodeCommand.h"
#include "app/cli/ExportCommand.h"
#include "app/cli/JoinCommands.h"
#include "app/cli/ProjectCommand.h"
#include "app/cli/ServeCommand.h"
#include "app/cli/SystemCommands.h"
#include "app/cli/TemplatesCommand.h"
#include "app/driver/Version.h"

namespace larkeen {

namespace {

// Takes at most one word. None prints the full command list to standard output (with no command at
// all, CliMain prints the same text to standard error and exits with 2). One word describes that
// command. A help redirect in CliMain always passes exactly one name that exists.
int RunHelp(const std::vector<std::string>& args) {
    // For example, "help encode mux" is a usage error, which CliMain reports with help's own usage
    // line.
    if (args.size() > 1) throw ECliUsageError("too many arguments");
    if (args.empty()) {
        std::fputs(CliUsageText().c_str(), stdout);
        return 0;
    }
    // The word must match a name exactly. Aliases such as "-V" are translated only for the first
    // word in CliMain, so "help -V" reports an unknown command.
    const TCliCommand* c = FindCliCommand(args[0]);
    if (!c) throw ECliUsageError("unknown command \"" + args[0] + "\"");
    // Prints the usage line, a blank line and the summary. The help text follows after another
    // blank line only when it is not empty, so "help help" and "help version" print just the first
    // two parts.
    std::printf("usage: larkeen-cli %s\n\n%s\n", c->Usage.c_str(), c->Summary.c_str());
    if (!c->Help.empty()) std::printf("\n%s\n", c->Help.c_str());
    return 0;
}

int RunVersion(const std::vector<std::string>& args) {
    // Any word after "version" is a usage error, even "--help" in a later position. CliMain turns
    // that into help before this runs.
    if (!args.empty()) throw ECliUsageError("no arguments expected");
    // The version comes from kLarkeenVersion in Version.h, and the line goes to standard output so
    // scripts can capture it.
    std::printf("Larkeen %s\n", kLarkeenVersion);
    return 0;
}

// The Help field of the export entry. RunHelp prints it unchanged below the summary, so its lines
// are wrapped by hand and must stay within the terminal width without reflowing. It ends without a
// newline because RunHelp adds one.
const char* const kExportHelp =
    "The output's extension chooses the kind: .avi (video through --vcodec, sound through\n"
    "--acodec), .wav (sound through --acodec), .bmp or .ppm (one picture a frame, numbered\n"
    "by the name: frame0100.bmp counts on from 0100, a name with % is the number format).\n"
    "The frames are those an encode of the project would get (filters, crop, resize); with\n"
    "source files the template (default MPEG2) gives the frame size and rates.\n"
    "Options:\n"
    "  --vcodec FOURCC        DIB (uncompressed, default), MJPG, FFV1, HFYU, XVID, FMP4, H264\n"
    "  --acodec NAME          pcm (default), ima-adpcm, ms-adpcm, alaw, mulaw, mp2, mp3, ac3\n"
    "  --quality Q            compressor quality 0..100 (quantiser for MJPG and MPEG-4,\n"
    "                         constant-quality factor for H264)\n"
    "  --bitrate RATE         video data rate in kbit/s (8000) or Mbit/s (8M) instead\n"
    "  --audio-bitrate RATE   for mp2, mp3 and ac3 (default 224, 192, 192 kbit/s)\n"
    "  --keyframes N          at most N frames between key frames (0: every frame)\n"
    "  --codec-options OPTS   libavcodec options of the compressor, name=value:name=value\n"
    "  --interleave N         audio every N frames (default 1; 0: in one piece at the end)\n"
    "  --no-video, --no-audio leave that stream out of an AVI file\n"
    "  -t NAME, --config FILE, --size WxH   as for encode\n"
    "  --list-codecs          lists the compressors and formats this build has\n"
    "  -q, --quiet            no progress display\n"
    "Files beyond 1 GiB become OpenDML AVI files, wave files beyond 4 GiB RF64. The\n"
    "output appears only when complete; Ctrl-C stops and keeps what was written (exit 130).";

// Builds the table as brace-initialised TCliCommand values in field order {Name, Usage, Summary,
// Help, Run}. The run functions of help and version are defined above, and the others are declared
// in the included command headers. Every Usage begins with the command's name, because CliMain and
// RunHelp print it after "larkeen-cli ".
std::vector<TCliCommand> MakeCommands() {
    // The names here are unique. FindCliCommand returns the first match, so a name added twice
    // would never reach its second entry. Two entries, help and version, have empty Help texts.
    return {
        {"help", "help [COMMAND]", "Lists the commands, or describes one.", "", RunHelp},
        {"version", "version", "Prints the program version.", "", RunVersion},
        {"info", "info [--json] FILE", "Describes an MPEG file: its comment and its streams.",
         "--json prints the description as JSON: the comment and, for every stream, its\n"
         "id, kind, packets, bytes and format (picture size, frame rate, bit rate,\n"
         "sampling rate, channels).",
         RunInfoCommand},
        {"templates", "templates", "Lists the configuration templates with their summaries.",
         "The names are what encode --template and project new -t take.", RunTemplatesCommand},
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
         "SuperVideoCD_NTSC, DVD_NTSC, MPEG1, MPEG2, or MPEG2_HD720 and MPEG2_HD1080 for\n"
         "high definition (with or without \".mcf\"). Without --audio the video file's\n"
         "own sound is used. -o overrides a project's output file.\n"
         "Options:\n"
         "  --info                 print the output's information text when done\n"
         "  -v, --verbose          print the encoders' log lines\n"
         "  -q, --quiet            no progress display\n"
         "  --size WxH             MPEG frame size, multiples of 8 from 8 to 4088 (the\n"
         "                         source's size otherwise, unless\n"
         "                         the configuration fixes it); the picture is fitted\n"
         "  --set NAME=VALUE       one setting of the configuration by its name in .mcf\n"
         "                         files, e.g. --set Video.Level=6 (High-1440 Level);\n"
         "                         may be repeated\n"
         "  --video-bitrate RATE   video bit rate of the configured rate-control mode,\n"
         "                         in kbit/s (12000) or Mbit/s (12M)\n"
         "  --audio-bitrate RATE   audio bit rate in kbit/s (224); Audio.BitRate\n"
         "  --rate-mode MODE       cbr, vbr2pass, mvbr, avbr, cq, rt-cbr or rt-cq;\n"
         "                         Video.RateControlMode\n"
         "  --speed SPEED          motion search: fast, fast-wide, normal, slow or\n"
         "                         high-cq; Video.MotionSearchSpeed\n"
         "  --rate-model MODEL     standard or adaptive (bits shared by the measured\n"
         "                         complexity of each picture type); Video.RateModel\n"
         "  --threads N            processors the video encoder uses (1: no encoder\n"
         "                         threads; the sound and the multiplexing run on a\n"
         "                         thread of their own unless the settings file's\n"
         "                         Config_Multithread_EnableFetchAudio=0)\n"
         "  --strict               fail (exit code 1, the old output kept) instead of\n"
         "                         warning when a source delivers less than it\n"
         "                         promises (frames or sound that cannot be read)\n"
         "  --rgb-source           take every source picture through 24-bit RGB, as\n"
         "                         before YUV sources went to the encoder as they are\n"
         "                         (the settings file's Config_EnableYUVSource=0)\n"
         "  --temp DIR             folder for temporary files\n"
         "  --save-log             write the log beside the output (OUT.log)\n"
         "  --audio-encoder PROG   encode the audio with an external MPEG audio encoder\n"
         "                         (looked up in PATH; twolame and lame are defined)\n"
         "  --acf FILE             its definition file (default: Larkeen.acf in\n"
         "                         ~/.config/larkeen/, else beside the program)\n"
         "  --server HOST[:PORT]   encode the video and audio on an encode server\n"
         "                         (\"larkeen-cli serve\"; default port 2731); reading,\n"
         "                         filtering and multiplexing stay here\n"
         "  --server-user NAME     log in to the server as NAME (default: anonymous)\n"
         "  --server-password PASS the password for that login (default: none)\n"
         "Ctrl-C, SIGTERM and SIGHUP stop the encode and leave a finished, shorter file\n"
         "(exit code 130, 143, 129); a second one ends the program at once and leaves\n"
         "an existing output file as it was. The output appears under its name only\n"
         "when the encode ended or was stopped; after a failure an old file stays.",
         RunEncodeCommand},
        {"export", "export PROJECT.lkj | --video V [--audio A] -o OUT.avi|.wav|NAME%04d.bmp|.ppm",
         "Writes the filtered sources as an AVI file, a wave file or a BMP/PPM picture sequence.",
         kExportHelp, RunExportCommand},
        {"mux", "mux [--type TYPE] [--two-pass] [--all] [--temp DIR] -o OUTPUT STREAM...",
         "Multiplexes MPEG video, MPEG audio and AC-3 streams into a system stream.",
         "TYPE is mpeg1 (default; MPEG-1 System, padded for constant rates), mpeg1vbr,\n"
         "vcd, vcd-nonstandard, program (MPEG-2 program stream), svcd or es (one stream\n"
         "unchanged). --two-pass buffers every stream in a temporary file (in DIR) first.\n"
         "A STREAM that is a multiplexed file with several streams gives all of them\n"
         "(so does --all for every file), each keeping its stream id; --two-pass takes\n"
         "elementary streams only. The output appears only when the multiplex succeeded;\n"
         "after a failure or a signal an existing file stays as it was.",
         RunMuxCommand},
        {"batch",
         "batch LIST.lkb [OPTIONS] | --add LIST.lkb PROJECT... | --list LIST.lkb | --remove LIST.lkb N",
         "Encodes the jobs of a batch list one after another, or edits the list.",
         "Runs every job of the list that is not marked encoded, with a progress bar per job,\n"
         "prints the results and writes them to the result log. The exit code is 1 when a\n"
         "job failed or was not run, 130 when stopped with Ctrl-C.\n"
         "Options:\n"
         "  --continue-on-error   go on after a failing job (otherwise the rest is not run)\n"
         "  --rerun               run the jobs marked encoded too\n"
         "  --shard K/N           run only jobs K, K+N, K+2N, ... (for several machines)\n"
         "  --result-log FILE     where the results go (default: ResultLog.txt in\n"
         "                        ~/.config/larkeen/, ResultLog-K-of-N.txt for a shard)\n"
         "  --shutdown            power the computer off after a run in which every job\n"
         "                        succeeded, after a 30-second countdown (Ctrl-C cancels);\n"
         "                        the command is \"systemctl poweroff\" unless\n"
         "                        LARKEEN_SHUTDOWN_COMMAND names another\n"
         "  -q, -v                no progress display / the encoders' log lines\n"
         "--add appends copies of the projects (a new list is made), --list shows the jobs,\n"
         "--remove N takes job N (from 1) out.",
         RunBatchCommand},
        {"project",
         "project new -o P.lkj --video V [--audio A] (-t NAME | --config C.mcf) | show P.lkj | set P.lkj "
         "KEY=VALUE...",
         "Makes, shows or changes a project file.",
         "new     makes a project of source files and a configuration template or file;\n"
         "        --output OUT.mpg names its output (default: the project's name with .mpg),\n"
         "        --text writes the text form\n"
         "show    prints the project in the text form\n"
         "set     changes properties, named as in the text form: MPEG.Video.CBR_BitRate=2000000,\n"
         "        OutputFileName=/srv/out.mpg, "
         "SourceList[0].Video.Deinterlace=VideoFilter_Deinterlace_Double\n"
         "        (a leading \"Job.\" may be given); the file keeps its form",
         RunProjectCommand},
        {"analyze", "analyze telecine|scenes|peak PROJECT.lkj [--write]",
         "Analyses a project's sources: inverse-telecine pattern, scene changes, audio peak.",
         "telecine  finds the 3:2 pulldown pattern of the video (with a progress bar) and\n"
         "          prints it; --write stores the inverse-telecine list in the project.\n"
         "          --method stripes|motion|30fps|fixed (default: the settings' choice),\n"
         "          --deinterlace N for positions that still comb (a type 0..16).\n"
         "          Measures are kept in $XDG_CACHE_HOME/larkeen/Cache/.\n"
         "scenes    finds the scene changes; --write makes them the forced I pictures.\n"
         "          --sensitivity N (0..150, default 100 or the settings' value).\n"
         "peak      measures the audio peak and the volume that normalises it;\n"
         "          --percent P (0..100, default 75 or the settings' value); --write\n"
         "          switches the volume effect on with that volume.\n"
         "-q, --quiet  no progress display",
         RunAnalyzeCommand},
        {"settings", "settings [--list | --get KEY | --set KEY=VALUE...]",
         "Shows or changes the settings file.",
         "KEY is SECTION/NAME (e.g. Option/SaveEncodeLog, CPUOption/UseSSE), or NAME alone\n"
         "when one section holds it. --list prints every setting with its value (defaults\n"
         "included). The file is larkeen.ini in $XDG_CONFIG_HOME/larkeen/ (~/.config/larkeen/);\n"
         "a damaged file is left alone and the defaults apply until a setting is changed.",
         RunSettingsCommand},
        {"join", "join [--type TYPE] [--temp DIR] -o OUTPUT PIECE...",
         "Joins parts of MPEG files into one system stream.",
         "A PIECE is FILE (all of it) or FILE@START-END. START and END are times from the\n"
         "file's first picture, hh:mm:ss[.ff] (mm:ss and ss work too; .ff is a decimal\n"
         "fraction of a second), or frame numbers #N counted from 0 in display order;\n"
         "START may be empty (from the start), END may be empty (to the end):\n"
         "  larkeen-cli join -o all.mpg a.mpg b.mpg@00:01:10-00:02:30 c.mpg@#120-\n"
         "A piece starts at its first I picture at or after START (B pictures that\n"
         "depend on pictures before it are left out) and ends before the first I or P\n"
         "picture shown at or after END. The pieces' video must agree in kind, picture\n"
         "size, frame rate, aspect ratio and quantization matrices; their audio (MPEG-1\n"
         "Layer I or II) in layer, sampling frequency, bit rate and channel count. A\n"
         "piece without audio gets encoded silence. The video is copied, not re-encoded.\n"
         "Options:\n"
         "  --type TYPE   output type as for mux: mpeg1, mpeg1vbr, vcd, vcd-nonstandard,\n"
         "                program or svcd (default: Video-CD or Super Video CD when the\n"
         "                first piece is one, else mpeg1 or program by its video)\n"
         "  --temp DIR    folder for temporary files (default: $TMPDIR)\n"
         "  --correct     leave out pieces that cannot be joined instead of stopping\n"
         "  -q, --quiet   no progress display\n"
         "The output appears only when the join succeeds; Ctrl-C stops it (exit code\n"
         "130) and nothing is written.",
         RunJoinCommand},
        {"cut", "cut FILE START END -o OUTPUT", "Writes a part of an MPEG file as a file of its own.",
         "START and END as for join (END may be \"end\"); --type, --temp and -q as for\n"
         "join. The same as \"join -o OUTPUT FILE@START-END\".",
         RunCutCommand},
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

// Built on the first call and never changed afterwards, so the pointers FindCliCommand hands out
// stay valid for the whole program.
const std::vector<TCliCommand>& CliCommands() {
    static const std::vector<TCliCommand> commands = MakeCommands();
    return commands;
}

// Compares names exactly and case-sensitively, in table order, and returns nullptr when nothing
// matches. CliMain and RunHelp turn that into their "unknown command" messages.
const TCliCommand* FindCliCommand(const std::string& name) {
    for (const TCliCommand& c : CliCommands())
        if (c.Name == name) return &c;
    return nullptr;
}

// Lines up the summaries in one column. The width is the longest usage line, and each line gets
// that width minus its own length plus two spaces, so the widest usage is followed by exactly two.
// For example, with a widest usage of 30 characters, "version" (7 characters) gets 30 - 7 + 2 = 25
// spaces.
std::string CliUsageText() {
    // The same text serves both callers: CliMain without arguments writes it to standard error,
    // and "help" without arguments to standard output.
    std::string text = "Larkeen, an MPEG-1/MPEG-2 encoder: every job without a display.\n\n"
                       "usage: larkeen-cli COMMAND [ARGUMENTS]\n\ncommands:\n";
    size_t width = 0;
    for (const TCliCommand& c : CliCommands()) width = std::max(width, c.Usage.size());
    // width is at least every usage's size, so the unsigned subtraction cannot wrap around.
    for (const TCliCommand& c : CliCommands())
        text += "  " + c.Usage + std::string(width - c.Usage.size() + 2, ' ') + c.Summary + "\n";
    // The closing hint points to the per-command help that RunHelp prints.
    text += "\n\"larkeen-cli help COMMAND\" describes a command.\n";
    return text;
}

} // namespace larkeen
