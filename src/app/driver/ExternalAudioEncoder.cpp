/*
 * Builds and runs external MPEG audio encoder programs. TIniLines reads the definition file into
 * upper-cased sections of trimmed lines. TExternalEncoderDefinition takes from it one program's
 * display name, its supported layers and its ":param" lines. BuildExternalEncoderCommandLine turns
 * those lines into an argument string by evaluating each line's condition against a
 * TExternalEncoderContext. TExternalAudioEncoderRun::Run then writes the input audio to a
 * temporary wave file, spawns the program with that string split into words, and hands back the
 * program's output file as a read stream. Both temporary files are registered as partial files
 * until they are deleted.
 */
#include "app/driver/ExternalAudioEncoder.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "MPEGEncoder/audio/AudioTables.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/TempFile.h"
#include "app/driver/EncodeDriverHost.h"
#include "app/job/EncodeAudioTarget.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "platform/PartialFiles.h"
#include "platform/StrUtils.h"

extern char** environ;

namespace larkeen {

// Returns the first existing file among the config folder, "../share/larkeen/" under the program
// folder, and the program folder itself. Empty folders are skipped, and the result is empty when
// none of them holds the file.
std::string FindExternalEncoderDefinitionFile() {
    // The user's own definitions win over the ones installed with the program
    // (in share/larkeen/ beside bin/, or in the program's folder).
    const std::string program = ProgramFolder();
    const std::string shared = program.empty() ? std::string() : program + "../share/larkeen/";
    for (const std::string& folder : {ConfigFolder(), shared, program}) {
        if (folder.empty()) continue;
        const std::string name = IncludeTrailingPathDelimiter(folder) + kExternalEncoderDefinitionFileName;
        if (FileExists(name)) return name;
    }
    return {};
}

// ---- Ini lines -------------------------------------------------------------------------

TIniLines TIniLines::FromText(const std::string& text) {
    // `current` points into `sections_`, so lines before the first "[...]" header have no section
    // and are dropped. Because `operator[]` is used, a header that repeats an earlier name (in any
    // case) appends to the same line list.
    TIniLines ini;
    std::vector<std::string>* current = nullptr;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Strips the '\r' of CRLF files before trimming, so headers and values never carry it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string trimmed = Trim(line);
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            current = &ini.sections_[UpperCase(Trim(trimmed.substr(1, trimmed.size() - 2)))];
            continue;
        }
        if (current && !trimmed.empty() && trimmed.front() != ';') current->push_back(trimmed);
    }
    return ini;
}

// An unopenable file yields an empty object, so every later lookup returns no lines or the
// fallback.
TIniLines TIniLines::FromFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return FromText(text.str());
}

std::vector<std::string> TIniLines::SectionLines(const std::string& section) const {
    auto it = sections_.find(UpperCase(section));
    return it == sections_.end() ? std::vector<std::string>{} : it->second;
}

// Scans the section's lines in file order and returns the first whose text before '=' matches the
// key without regard to case. Lines without '=' are skipped, and a value may itself contain '='.
std::string TIniLines::ReadString(const std::string& section, const std::string& key,
                                  const std::string& fallback) const {
    for (const std::string& line : SectionLines(section)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && SameText(Trim(line.substr(0, eq)), key))
            return Trim(line.substr(eq + 1));
    }
    return fallback;
}

// ---- Command line ----------------------------------------------------------------------

TExternalEncoderParamLine ParseExternalEncoderParamLine(const std::string& line) {
    TExternalEncoderParamLine result;
    // A colon after the last double quote starts the condition, while colons inside the quoted
    // format are text. For `"-o %s" : DestFileName`, the condition is "DestFileName" and the
    // format is `-o %s`. For `"a:b"`, there is no condition and the format is `a:b`.
    const size_t quote = line.rfind('"');
    const size_t colon = line.rfind(':');
    const bool conditionColon = colon != std::string::npos && (quote == std::string::npos || colon > quote);
    std::string format;
    if (conditionColon) {
        result.Condition = Trim(line.substr(colon + 1));
        format = line.substr(0, colon);
    } else {
        format = line;
    }
    // When the line has quotes, the format ends at the last quote whatever followed it, so text
    // between that quote and the colon is dropped.
    if (quote != std::string::npos) format = line.substr(0, quote + 1);
    format = Trim(format);
    if (!format.empty() && format.front() == '"') format.erase(0, 1);
    if (!format.empty() && format.back() == '"') format.pop_back();
    result.Format = format;
    // A leading '!' marks the line as kept only when the condition is false, e.g. "!CalcCRC".
    if (!result.Condition.empty() && result.Condition.front() == '!') {
        result.Negated = true;
        result.Condition = Trim(result.Condition.substr(1));
    }
    return result;
}

// Stream types not listed give 0, which makes every "Layer_n" condition false and "BitRate_index"
// fail.
int AudioLayerNumber(TMPEGAudioEncoder_StreamType type) {
    switch (type) {
    case MPEGAudioEncoder_StreamType_MPEG1_Layer1:
        return 1;
    case MPEGAudioEncoder_StreamType_MPEG1_Layer2:
        return 2;
    case MPEGAudioEncoder_StreamType_MPEG1_Layer3:
        return 3;
    }
    return 0;
}

// Returns true and fills `value` for the value conditions, and returns the flag for the test
// conditions. An empty condition is true with an empty value. Unknown names are false.
bool EvaluateExternalEncoderCondition(const std::string& condition, const TExternalEncoderContext& context,
                                      std::string& value) {
    const TMPEGAudioEncoderParams& p = context.Params;
    value.clear();
    auto is = [&](const char* name) { return SameText(condition, name); };
    if (condition.empty()) return true;
    if (is("SrcFileName")) {
        // File names are wrapped in double quotes so that SplitCommandLine keeps a name with
        // blanks as one word and drops the quotes.
        value = "\"" + context.SourceFileName + "\"";
        return true;
    }
    if (is("DestFileName")) {
        value = "\"" + context.DestFileName + "\"";
        return true;
    }
    const int layer = AudioLayerNumber(p.StreamType);
    if (is("Layer_1")) return layer == 1;
    if (is("Layer_2")) return layer == 2;
    if (is("Layer_3")) return layer == 3;
    if (is("BitRate_bps")) {
        value = std::to_string(p.BitRate);
        return true;
    }
    if (is("BitRate_kbps")) {
        value = std::to_string(p.BitRate / 1000);
        return true;
    }
    if (is("BitRate_index")) {
        if (layer < 1 || layer > 3) return false;
        // Searches table indexes 1 through 14 for the entry whose kbps rate times 1000 equals the
        // bit rate in bps. A rate not in the table makes the condition false, so its line is left
        // out.
        const auto& rates = mpegaudio::kLayerInfo[layer - 1].BitRates;
        for (int i = 1; i <= 14; ++i) {
            if (static_cast<int64_t>(rates[i]) * 1000 == p.BitRate) {
                value = std::to_string(i);
                return true;
            }
        }
        return false;
    }
    if (is("ChannelMode_Stereo")) return p.ChannelMode == 0;
    if (is("ChannelMode_JointStereo")) return p.ChannelMode == 1;
    if (is("ChannelMode_DualChannel")) return p.ChannelMode == 2;
    if (is("ChannelMode_Mono")) return p.ChannelMode == 3;
    if (is("EmphasisType_None")) return p.EmphasisType == 0;
    if (is("EmphasisType_50_15ms")) return p.EmphasisType == 1;
    if (is("EmphasisType_CCITTj17")) return p.EmphasisType == 3;
    if (is("CalcCRC")) return p.CalcCRC;
    if (is("OriginalFlag")) return p.OriginalFlag;
    if (is("CopyrightFlag")) return p.CopyrightFlag;
    if (is("PrivateFlag")) return p.PrivateFlag;
    return false;
}

std::string BuildExternalEncoderCommandLine(const std::vector<std::string>& paramLines,
                                            const TExternalEncoderContext& context) {
    std::string commandLine;
    for (const std::string& line : paramLines) {
        const TExternalEncoderParamLine param = ParseExternalEncoderParamLine(line);
        std::string value;
        const bool truth = EvaluateExternalEncoderCondition(param.Condition, context, value);
        // A line is kept when the condition's truth differs from its negation, so a plain line
        // needs a true condition and a "!" line a false one.
        if (truth == param.Negated) continue;
        // Every "%s" takes the value; the format is the user's text, never a printf format.
        std::string piece = param.Format;
        // The search resumes after the inserted value, so a value containing "%s" is not expanded
        // again. Pieces are joined with no separator, so each format must carry its own leading
        // blank.
        for (size_t at = piece.find("%s"); at != std::string::npos; at = piece.find("%s", at + value.size()))
            piece.replace(at, 2, value);
        commandLine += piece;
    }
    return commandLine;
}

// Example: `-o "a b.mpa" x` gives the three words "-o", "a b.mpa" and "x". A quote marks a word as
// started, so `""` yields one empty word.
std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && static_cast<unsigned char>(c) <= ' ') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// ---- Definition ------------------------------------------------------------------------

TExternalEncoderDefinition::TExternalEncoderDefinition(const TIniLines& ini,
                                                       const std::string& programFileName) {
    const std::string program = ExtractFileName(programFileName);
    auto refuse = [&] {
        return EExternalAudioEncoderError(
            Format("%s cannot be used as an external encoder", program.c_str()));
    };
    // The key in [info] is the program's file name without its folder, and its value names the
    // sections "<name>:info" and "<name>:param".
    name_ = ini.ReadString("info", program);
    if (name_.empty()) throw refuse();
    const std::string types = ini.ReadString(name_ + ":info", "SupportTypes");
    std::string rest = types;
    // Splits "SupportTypes" at commas; only integers from 1 to 3 are kept. "2, 3, x" gives the
    // layers 2 and 3.
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string item = Trim(rest.substr(0, comma));
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        if (const auto layer = TryStrToInt(item); layer && *layer >= 1 && *layer <= 3)
            layers_.push_back(*layer);
    }
    // Raises only when the list is blank; a non-blank list with no usable item leaves `layers_`
    // empty.
    if (Trim(types).empty()) throw refuse();
    paramLines_ = ini.SectionLines(name_ + ":param");
}

bool TExternalEncoderDefinition::SupportsLayer(int layer) const {
    return std::find(layers_.begin(), layers_.end(), layer) != layers_.end();
}

// ---- Running ---------------------------------------------------------------------------

namespace {

void PutLE16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
    PutLE16(out, v & 0xFFFF);
    PutLE16(out, v >> 16);
}

// RIFF header of a wave file with dataBytes of samples; PCM formats get the
// 16-byte format record, the others the 18-byte one and their extra bytes.
std::vector<uint8_t> WaveHeader(const TWaveFormat& format, uint32_t dataBytes) {
    std::vector<uint8_t> fmt = format.Bytes();
    if (format.FormatTag() == 1) fmt.resize(16);
    std::vector<uint8_t> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    PutLE32(out, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + dataBytes));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLE32(out, static_cast<uint32_t>(fmt.size()));
    out.insert(out.end(), fmt.begin(), fmt.end());
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutLE32(out, dataBytes);
    return out;
}

} // namespace

TExternalAudioEncoderRun::TExternalAudioEncoderRun(std::string programFileName,
                                                   TExternalEncoderDefinition definition,
                                                   std::string tempFolder)
    : program_(std::move(programFileName)), definition_(std::move(definition)),
      tempFolder_(std::move(tempFolder)) {}

// The output stream is closed before its file is deleted. Names are unregistered so the
// partial-file list no longer holds them.
TExternalAudioEncoderRun::~TExternalAudioEncoderRun() {
    output_.reset();
    for (const std::string& name : {waveName_, outputName_}) {
        if (name.empty()) continue;
        DeleteFile(name);
        UnregisterPartialFile(name);
    }
}

TLargeFileStream& TExternalAudioEncoderRun::Run(const TExternalAudioInput& input,
                                                const TMPEGAudioEncoderParams& params,
                                                TEncodeDriverHost& host,
                                                const std::function<void()>& elapsed) {
    // Both names are created and registered before any writing, so an exception at any later step
    // still leaves them for the destructor to delete.
    waveName_ = MakeTempFileName(tempFolder_, "mpa", "wav");
    outputName_ = MakeTempFileName(tempFolder_, "mpa", "mpa");
    if (waveName_.empty() || outputName_.empty())
        throw EExternalAudioEncoderError("Could not create a temporary file for the external encoder");
    // An abrupt end (a second signal) removes them too.
    RegisterPartialFile(waveName_);
    RegisterPartialFile(outputName_);
    // Runs on both return and exception: it clears the status text and deletes the wave file. It
    // also empties `waveName_` so that the destructor skips that file.
    struct TRestore {
        TEncodeDriverHost& Host;
        std::string& Wave;
        ~TRestore() {
            Host.ShowStatus(std::string());
            DeleteFile(Wave);
            UnregisterPartialFile(Wave);
            Wave.clear();
        }
    } restore{host, waveName_};

    WriteWaveFile(input, host, elapsed);
    TExternalEncoderContext context;
    context.Params = params;
    context.SourceFileName = waveName_;
    context.DestFileName = outputName_;
    RunProgram(BuildExternalEncoderCommandLine(definition_.ParamLines(), context), host, elapsed);

    // The output file stays open in `output_` and lives until this object is destroyed; the
    // returned reference is valid only that long. An empty file means the program produced
    // nothing, whatever its exit code.
    output_ = std::make_unique<TLargeFileStream>(outputName_, fmOpenRead | fmShareDenyWrite);
    if (output_->GetSize() == 0)
        throw EExternalAudioEncoderError(
            Format("External encoder %s could not run", ExtractFileName(program_).c_str()));
    return *output_;
}

void TExternalAudioEncoderRun::WriteWaveFile(const TExternalAudioInput& input, TEncodeDriverHost& host,
                                             const std::function<void()>& elapsed) {
    host.ShowStatus("Creating temporary wave file...");
    TLargeFileStream wave(waveName_, fmCreate);
    const int64_t n = input.FrameCount;
    // The data size is the sample-frame target for all n video frames times the block size. It is
    // capped so the RIFF size field still fits in 32 bits.
    const int64_t totalFrames = EncodeAudioTarget(n, input.FrameRate, input.Format.SamplesPerSec());
    const int64_t blockAlign = std::max<int64_t>(1, input.Format.BlockAlign());
    const int64_t dataBytes = std::min<int64_t>(totalFrames * blockAlign, 0xFFFFFFFFLL - 64);
    const std::vector<uint8_t> header = WaveHeader(input.Format, static_cast<uint32_t>(dataBytes));
    wave.WriteBuffer(header.data(), static_cast<int32_t>(header.size()));

    constexpr int32_t kBufferBytes = 16384;
    std::vector<uint8_t> buffer(kBufferBytes);
    // The number of whole sample frames that fit in the 16 KB buffer, and at least one. For a
    // 4-byte block, that is 4096 frames.
    const int32_t maxFrames = static_cast<int32_t>(std::max<int64_t>(1, kBufferBytes / blockAlign));
    int64_t done = 0;
    // Audio is written in steps of ten video frames, and on the last one. Each step tops `done` up
    // to the sample-frame target for min(n, i + 10) frames. The max with `done` keeps `want`
    // non-negative. If the target rises by 14700 frames with 4096 frames per read, the reads are
    // 4096, 4096, 4096 and 2412.
    for (int64_t i = 0; i < n; ++i) {
        if (i % 10 == 0 || i == n - 1) {
            const int64_t t = std::min(n, i + 10);
            int64_t want =
                std::max(EncodeAudioTarget(t, input.FrameRate, input.Format.SamplesPerSec()), done) - done;
            while (want > 0) {
                const int32_t ask = static_cast<int32_t>(std::min<int64_t>(want, maxFrames));
                int32_t got = input.Read ? input.Read(ask, buffer.data(), kBufferBytes, done) : 0;
                // Eight-bit samples are unsigned with their zero level at 0x80, while wider ones
                // use zero bytes.
                if (got <= 0) { // the source ended early: the rest is silence
                    std::fill(buffer.begin(), buffer.end(), input.Format.BitsPerSample() == 8 ? 0x80 : 0);
                    got = ask;
                }
                wave.WriteBuffer(buffer.data(), static_cast<int32_t>(got * blockAlign));
                done += got;
                want -= got;
            }
            // Progress, the elapsed callback and the stop check run once per step. A stop raises
            // EAbort, and TRestore in Run then deletes the partial wave file.
            host.ShowStatus(Format("Creating temporary wave file... %d%%", static_cast<int>(i * 100 / n)));
            if (elapsed) elapsed();
            if (host.StopRequested()) throw EAbort();
        }
    }
}

void TExternalAudioEncoderRun::RunProgram(const std::string& commandLine, TEncodeDriverHost& host,
                                          const std::function<void()>& elapsed) {
    host.ShowStatus("Encoding MPEG-Audio file...");
    const std::string programName = ExtractFileName(program_);
    std::vector<std::string> words = SplitCommandLine(commandLine);
    // The program path becomes argv[0]. The argv pointers refer to the strings in `words`, which
    // stay unchanged until the spawn returns.
    words.insert(words.begin(), program_);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string folder = ExtractFilePath(program_);
    // The child starts in the program's own folder, which is also where relative paths in its
    // arguments resolve.
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    // The program's own name resolves against the working folder it gets, so
    // a relative name is made absolute first.
    const std::string path = program_.find('/') != std::string::npos ? AbsoluteFileName(program_) : program_;
    // A bare name without '/' is searched along PATH. A name with '/' is used as a path.
    const int rc = path.find('/') == std::string::npos
                       ? posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ)
                       : posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0 || pid <= 0)
        throw EExternalAudioEncoderError(Format("Could not start external encoder %s", programName.c_str()));

    int status = 0;
    for (;;) {
        // Polls every 50 ms, keeping the host responsive. A return of 0 means the child is still
        // running. EINTR retries the poll. Any other error ends the wait with status 0, which is
        // not treated as a failure below.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (elapsed) elapsed();
        host.ProcessMessages();
        if (host.StopRequested()) {
            // When the host confirms waiting for the program, the stop request is withdrawn and
            // polling resumes.
            if (host.ConfirmExternalEncoderStop()) {
                host.ClearStopRequest();
                continue;
            }
            // Nobody is left to close it by hand: end the program with the encode.
            kill(pid, SIGTERM);
            // Reaps the child after SIGTERM so it leaves no zombie before EAbort unwinds.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            throw EAbort();
        }
    }
    // exec failures show as exit code 127 from the spawned child.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        throw EExternalAudioEncoderError(Format("Could not start external encoder %s", programName.c_str()));
}

} // namespace larkeen
