/*
 * Implements a plugin reader that opens a project file as a source and serves that project's
 * output frames and audio samples. Open accepts only ".lkj" files and builds a TCXData_Project.
 * Its constructor records the project's canonical path on a thread-local chain, loads the job and
 * builds a data reader that opens the project's own sources. A path already on the chain is
 * refused, and the reason is kept in a thread-local string that the exported functions let callers
 * check, query or take.
 */
#include "app/job/ProjectReader.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "app/job/DataReader.h"
#include "app/job/MPEGEncodeJob.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "source/plugin/CXPluginList.h"
#include "source/plugin/CXReaderBase.h"

namespace larkeen {

namespace {

// The projects being opened on this thread, outermost first: a project open
// runs the plugin manager again (under its re-entrant lock) for the
// project's own sources.
thread_local std::vector<std::string> gOpenChain;
// Holds the reason for the last refusal on this thread. Only the outermost open clears it, so a
// refusal raised deep inside nested projects is still there for the outermost caller.
thread_local std::string gLastError;

// realpath resolves relative paths and links so that two spellings of one file compare equal. When
// resolution fails, the name is kept as given.
std::string CanonicalName(const char* fileName) {
    char resolved[PATH_MAX];
    return realpath(fileName, resolved) ? std::string(resolved) : std::string(fileName);
}

// For a chain a.lkj, b.lkj that meets a.lkj again, the message path reads "a.lkj -> b.lkj ->
// a.lkj". The message is stored before the throw, so it survives callers that report only failure.
void RefuseIfOpen(const std::string& name) {
    for (const std::string& open : gOpenChain)
        if (open == name) {
            std::string path;
            for (const std::string& p : gOpenChain) path += ExtractFileName(p) + " -> ";
            gLastError = Format("The project %s uses itself as a source (%s%s)", name.c_str(), path.c_str(),
                                ExtractFileName(name).c_str());
            throw Exception(gLastError);
        }
}

// Pairs each push onto the chain with exactly one pop. The check runs before the push, so a
// refused name is never pushed, and copying is deleted to prevent a second pop.
class TChainEntry {
public:
    explicit TChainEntry(const std::string& name) {
        RefuseIfOpen(name);
        gOpenChain.push_back(name);
    }
    ~TChainEntry() { gOpenChain.pop_back(); }
    TChainEntry(const TChainEntry&) = delete;
    TChainEntry& operator=(const TChainEntry&) = delete;
};

class TCXData_Project : public TCXReaderHandle {
public:
    explicit TCXData_Project(const char* fileName) {
        const std::string name = CanonicalName(fileName);
        // The entry lasts only until the constructor returns, so the chain covers loading and the
        // nested source opens done while building the reader, not later reads. If loading throws,
        // the destructor still pops it.
        TChainEntry entry(name);
        // A chain size of 1 means this is the outermost open on this thread.
        if (gOpenChain.size() == 1) gLastError.clear();
        job_.LoadFromFile(fileName);
        reader_ = std::make_unique<TMPEGEncodeJob_DataReader>(job_, DataReader_PrepareVideo |
                                                                        DataReader_PrepareAudio);
        const TMPEGConfig_OutputStreamType type = job_.MPEG.OutputStreamType;
        flags_ = (OutputStreamHasVideo(type) ? uint32_t{kCX_StreamType_Video} : 0u) |
                 (OutputStreamHasAudio(type) ? uint32_t{kCX_StreamType_Audio} : 0u);
    }

    uint32_t StreamFlags() const override { return flags_; }

    // Any stream type other than video is answered with the audio fields.
    void GetStreamInfo(int32_t streamType, TCX_StreamInfo& info) override {
        const int64_t frames = reader_->OutputFrameCount();
        const long double rate = reader_->OutputFrameRate();
        if (streamType == kCX_StreamType_Video) {
            info.Length = static_cast<uint64_t>(frames);
            // The rate is kept to six decimals as Rate/Scale: 29.97002997 fps gives 29970029 /
            // 1000000.
            info.Rate = static_cast<uint32_t>(std::trunc(rate * 1000000));
            info.Scale = 1000000;
            info.Width = job_.MPEG.Video.Width;
            info.Height = job_.MPEG.Video.Height;
            info.BitCount = 24;
            return;
        }
        const TWaveFormat& f = reader_->TargetAudioFormat();
        // Audio length is the video duration in samples: 300 frames at 30 fps and 48000 Hz gives
        // 480000. A rate that is not positive gives 0, which avoids dividing by zero.
        info.Length = rate > 0 ? static_cast<uint64_t>(std::trunc(frames / rate * f.SamplesPerSec())) : 0;
        info.Rate = f.SamplesPerSec();
        info.Scale = 1;
        info.Channels = f.Channels();
        info.BitsPerSample = f.BitsPerSample();
        info.BlockAlign = f.BlockAlign();
    }

    bool ReadVideo(const TCX_ReadVideo& request, const TCX_ReadOption&) override {
        // bitmap_ is shared by all reads of this handle, which is why it is locked.
        std::lock_guard guard(lock_);
        if (request.Frame < 0 || request.Frame >= reader_->OutputFrameCount()) return false;
        TMPEGEncodeJob_FrameRecord record;
        // The frame lands in bitmap_ first, then each 24-bit row (Width*3 bytes) is copied to the
        // caller's buffer at the caller's pitch. The buffer must therefore hold Height rows.
        reader_->ReadFrame(&bitmap_, record, request.Frame);
        const size_t rowBytes = static_cast<size_t>(bitmap_.Width()) * 3;
        auto* out = static_cast<uint8_t*>(request.Buffer);
        for (int32_t y = 0; y < bitmap_.Height(); ++y)
            std::memcpy(out + static_cast<ptrdiff_t>(y) * request.Pitch, bitmap_.ScanLine(y), rowBytes);
        return true;
    }

    bool ReadAudio(TCX_ReadAudio& request) override {
        std::lock_guard guard(lock_);
        // The data reader takes int32 sizes, so larger requests are clamped to INT32_MAX.
        const auto count = static_cast<int32_t>(std::min<uint32_t>(request.Count, INT32_MAX));
        const auto bytes = static_cast<int32_t>(std::min<uint32_t>(request.BufferSize, INT32_MAX));
        request.Read = static_cast<uint32_t>(reader_->ReadAudio(count, request.Buffer, bytes, request.Start));
        // Always succeeds. How much was actually read is reported only through request.Read.
        return true;
    }

private:
    TMPEGEncodeJob job_;
    std::unique_ptr<TMPEGEncodeJob_DataReader> reader_;
    uint32_t flags_ = 0;
    TDIB bitmap_;
};

struct TProjectReaderTraits {
    static constexpr uint32_t kStreamTypes = kCX_StreamType_Video | kCX_StreamType_Audio;
    static constexpr bool kReadDataEx = false;
    static constexpr const char* kName = "Larkeen Project File Reader \xC3\x9F"
                                         "12a";
    static constexpr const char* kFileType = "Larkeen project (*.lkj)|*.lkj";
    static std::unique_ptr<TCXReaderHandle> Open(const char* fileName) {
        // Only project files: any other file would be parsed as a text project.
        if (!SameText(ExtractFileExt(fileName), ".lkj")) return nullptr;
        // Construction can throw, either a cycle refusal or a load error from the project.
        return std::make_unique<TCXData_Project>(fileName);
    }
};

using TProjectReaderPlugin = TCXReaderPlugin<TProjectReaderTraits>;

} // namespace

const TCX_PluginClass kCXPluginClass_Lark = {
    &TProjectReaderPlugin::GetPluginInfo, &TProjectReaderPlugin::GetPluginFunc, nullptr, 0, 0, "Lark"};

void RegisterProjectReader(TCXPluginList& list) {
    list.RegisterClass(kCXPluginClass_Lark);
}

void RefuseProjectCycle(const std::string& fileName) {
    // Outside any project open, nothing is resolved and nothing is thrown.
    if (!gOpenChain.empty()) RefuseIfOpen(CanonicalName(fileName.c_str()));
}

bool InsideProjectSource() {
    return !gOpenChain.empty();
}

std::string TakeProjectReaderError() {
    // Returns the reason and leaves the string empty in one step.
    return std::exchange(gLastError, std::string());
}

} // namespace larkeen
