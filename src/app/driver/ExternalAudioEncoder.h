// External MPEG audio encoder programs. A definition file ("Larkeen.acf", ini
// layout) names each program's definition, the layers it supports and how its
// command line is built; the driver writes the audio into a temporary wave
// file, runs the program on it and multiplexes the MPEG audio file it makes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MPEGEncoder/audio/AudioEncoder.h"
#include "platform/Exceptions.h"
#include "source/wave/WaveFormat.h"

namespace larkeen {

class TEncodeDriverHost;
class TLargeFileStream;

class EExternalAudioEncoderError : public Exception {
public:
    using Exception::Exception;
};

constexpr const char* kExternalEncoderDefinitionFileName = "Larkeen.acf";

// The definition file in use: "Larkeen.acf" in the user's configuration
// folder (~/.config/larkeen/), else the installed one (share/larkeen/ beside
// bin/), else beside the program; empty when none exists.
std::string FindExternalEncoderDefinitionFile();

// A minimal ini file: sections and their lines in file order. Section names
// and keys compare without regard to case.
class TIniLines {
public:
    static TIniLines FromText(const std::string& text);
    static TIniLines FromFile(const std::string& fileName); // missing file: empty

    // The section's lines, trimmed, without blank and ";" comment lines.
    std::vector<std::string> SectionLines(const std::string& section) const;
    // The value of "key=value" in the section (trimmed); fallback when missing.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& fallback = std::string()) const;

private:
    std::map<std::string, std::vector<std::string>> sections_; // key: upper-case name
};

// One ":param" line: format, condition and negation.
struct TExternalEncoderParamLine {
    std::string Format;
    std::string Condition;
    bool Negated = false;
};
TExternalEncoderParamLine ParseExternalEncoderParamLine(const std::string& line);

// What the conditions look at.
struct TExternalEncoderContext {
    TMPEGAudioEncoderParams Params;
    std::string SourceFileName; // the temporary wave file
    std::string DestFileName;   // the file the encoder writes
};
// The condition's truth value; value receives its value text.
bool EvaluateExternalEncoderCondition(const std::string& condition, const TExternalEncoderContext& context,
                                      std::string& value);
// The command line (program arguments only) from the ":param" lines.
std::string BuildExternalEncoderCommandLine(const std::vector<std::string>& paramLines,
                                            const TExternalEncoderContext& context);
// Splits a command line into words as a shell does for plain and double-quoted
// words: blanks separate words, a double-quoted stretch belongs to its word
// (blanks included) and the quotes are dropped. No other character is special.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// An encoder's definition from the definition file.
class TExternalEncoderDefinition {
public:
    // The definition of programFileName (its name without folder is the key in
    // section "info"). Raises "%s cannot be used as an external encoder" when
    // the program or its "SupportTypes" is missing.
    TExternalEncoderDefinition(const TIniLines& ini, const std::string& programFileName);

    const std::string& Name() const { return name_; }
    // Layers 1..3.
    bool SupportsLayer(int layer) const;
    const std::vector<int>& Layers() const { return layers_; }
    const std::vector<std::string>& ParamLines() const { return paramLines_; }

private:
    std::string name_;
    std::vector<int> layers_;
    std::vector<std::string> paramLines_;
};

// Layer 1..3 of a stream type.
int AudioLayerNumber(TMPEGAudioEncoder_StreamType type);

// Reads sample frames: (frames wanted, buffer, buffer bytes, first sample
// frame) -> frames delivered.
using TAudioSampleSource = std::function<int32_t(int32_t, void*, int32_t, int64_t)>;

// The audio of an encode as the external encoder gets it.
struct TExternalAudioInput {
    TWaveFormat Format = TWaveFormat::MakePCM(2, 44100, 16);
    TAudioSampleSource Read;
    int64_t FrameCount = 0;     // output video frames
    long double FrameRate = 30; // output frames per second
};

// One run of an external encoder. The output file (a temporary ".mpa") stays
// until the object goes away; the temporary wave file is gone once Run returns.
class TExternalAudioEncoderRun {
public:
    TExternalAudioEncoderRun(std::string programFileName, TExternalEncoderDefinition definition,
                             std::string tempFolder);
    ~TExternalAudioEncoderRun();

    // Writes the wave file, runs the program and checks its output; returns
    // the output stream, opened for reading. A stop raises EAbort. Errors:
    // "Could not start external encoder %s", "External encoder %s could not run".
    TLargeFileStream& Run(const TExternalAudioInput& input, const TMPEGAudioEncoderParams& params,
                          TEncodeDriverHost& host, const std::function<void()>& elapsed);

    const std::string& WaveFileName() const { return waveName_; }
    const std::string& OutputFileName() const { return outputName_; }

private:
    void WriteWaveFile(const TExternalAudioInput& input, TEncodeDriverHost& host,
                       const std::function<void()>& elapsed);
    void RunProgram(const std::string& commandLine, TEncodeDriverHost& host,
                    const std::function<void()>& elapsed);

    std::string program_;
    TExternalEncoderDefinition definition_;
    std::string tempFolder_;
    std::string waveName_, outputName_;
    std::unique_ptr<TLargeFileStream> output_;
};

} // namespace larkeen
