// larkeen-cli encode: encodes a project, or a job made from source files and a
// configuration template, with a progress display; Ctrl-C stops the encode
// and leaves a finished (shorter) file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/driver/EncodeDriverHost.h"
#include "app/job/MPEGEncodeJob.h"
#include "app/job/SourceChoice.h"

namespace larkeen {

struct TCliEncodeArgs {
    std::string Project;               // a project file, or
    std::string Video;                 // source files with
    std::string Audio;                 //   (optional)
    std::string Template;              //   a template name ("VideoCD_NTSC", with or without ".mcf"), or
    std::string Config;                //   a configuration file
    std::string Output;                // -o; required with sources, overrides a project's
    int Width = 0, Height = 0;         // --size WxH: the MPEG frame size (0: as chosen)
    std::vector<std::string> Settings; // --set NAME=VALUE, in command-line order
    int32_t VideoBitRate = 0;          // --video-bitrate: bit/s (0: as configured)
    int Threads = 0;                   // --threads N: processor count (0: as the settings say)
    bool RGBSource = false;            // --rgb-source: YUV sources go through RGB too
    bool Strict = false;               // --strict: a warning of lost or made-up data fails the encode
    std::string TempFolder;            // --temp
    std::string AudioEncoder;          // --audio-encoder PROGRAM: external MPEG audio encoder
    std::string EncoderDefinition;     // --acf FILE: its definition file
    bool SaveLog = false;              // --save-log
    bool Info = false;                 // --info: print the output's information text
    bool Verbose = false;              // -v: print the encoders' log lines
    bool Quiet = false;                // -q: no progress display
    std::string Server;                // --server HOST[:PORT]: client mode
    std::string ServerUser;            // --server-user NAME
    std::string ServerPassword;        // --server-password PASS
    bool ServerPasswordGiven = false;
};

// Raises ECliUsageError for a malformed command line.
TCliEncodeArgs ParseCliEncodeArgs(const std::vector<std::string>& args);

// The configuration template file for a name: TemplateFolder() + name (+ ".mcf");
// a name with a folder is taken as it is.
std::string CliTemplateFile(const std::string& name);

// Describes an MPEG file read through the demultiplexer (for "mux://" sources).
std::optional<TSourceFileInfo> ProbeMPEGSourceFile(const std::string& fileName);

// The job the arguments describe; relative output names are made absolute.
// The frame size, the --set settings and the video bit rate are applied in
// that order, after the sources have adapted the configuration. `loaded`, when
// given, receives the configuration as the template, file or project held it.
TMPEGEncodeJob BuildCliEncodeJob(const TCliEncodeArgs& args, TMPEGConfig* loaded = nullptr);

// The driver options: those of the settings file, changed by the arguments.
TEncodeDriverOptions CliEncodeOptions(const TCliEncodeArgs& args, const TMPEGEncodeJob& job,
                                      const TEncodeDriverOptions& settings = {});

// "HOST[:PORT]" of --server: the host and the port (2731 when none is given).
void ParseServerAddress(const std::string& text, std::string& host, int& port);

int RunEncodeCommand(const std::vector<std::string>& args);

} // namespace larkeen
