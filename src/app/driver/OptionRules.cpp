/*
 * Holds the window-free rules of the global settings dialog: CPU feature toggling, which
 * multithreading controls are enabled, prefetch size conversions, the bit-rate edit step, and the
 * folder and encoder checks applied on OK.
 */
#include "app/driver/OptionRules.h"

#include <algorithm>

#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

constexpr int64_t kBytesPerMB = 1048576;
constexpr int32_t kKilobitStep = 1000;

// A blank folder name passes, and only a non-blank name that is not an existing directory gives a
// message.
std::optional<std::string> CheckFolder(const std::string& folder, const char* what) {
    if (Trim(folder).empty() || DirectoryExists(folder)) return std::nullopt;
    return Format("The %s folder %s does not exist", what, folder.c_str());
}

// An encoder that is switched off passes whatever its path. One that is switched on needs a
// non-blank path to an existing file.
std::optional<std::string> CheckEncoder(bool used, const std::string& program, const char* layer) {
    if (!used) return std::nullopt;
    if (Trim(program).empty()) return Format("No program file was given for the %s encoder", layer);
    if (!FileExists(program)) return Format("The %s encoder %s does not exist", layer, program.c_str());
    return std::nullopt;
}

} // namespace

uint32_t ToggleCPURequest(uint32_t requests, uint32_t bit, bool ticked, uint32_t available) {
    const uint32_t wanted = ticked ? requests | bit : requests & ~bit;
    return ResolveCPUFeatureRequest(wanted, available);
}

TMultithreadEnables MultithreadEnablesFor(bool multithreading, bool prefetch) {
    return {multithreading, multithreading, multithreading && prefetch};
}

// Whole megabytes, rounded down and clamped to 0 to 1024. For example, 1.5 MB shows as 1.
int FetchSizeMB(int64_t bytes) {
    return static_cast<int>(std::clamp<int64_t>(bytes / kBytesPerMB, 0, kMaxFetchSizeMB));
}

int64_t FetchSizeBytes(int megabytes) {
    return static_cast<int64_t>(std::clamp(megabytes, 0, kMaxFetchSizeMB)) * kBytesPerMB;
}

// In bps the spin step is 1; in kbps it is 1000. BitRateInBitsPerSecond maps the step back.
int32_t BitRateEditStepFor(bool bitsPerSecond) {
    return bitsPerSecond ? 1 : kKilobitStep;
}

bool BitRateInBitsPerSecond(int32_t editStep) {
    return editStep == 1;
}

// The checks run in a fixed order: output folder, temporary folder, Layer-2 encoder, Layer-3
// encoder. Only the first failure is reported.
std::optional<std::string> CheckEnvironmentOptions(const TEnvironmentSettings& s) {
    if (auto e = CheckFolder(s.OutputFolderName, "output")) return e;
    if (auto e = CheckFolder(s.TempFolderName, "temporary")) return e;
    if (auto e = CheckEncoder(s.UseMPEGAudioEncoder2, s.MPEGAudioEncoderFileName2, "Layer-2")) return e;
    if (auto e = CheckEncoder(s.UseMPEGAudioEncoder3, s.MPEGAudioEncoderFileName3, "Layer-3")) return e;
    return std::nullopt;
}

} // namespace larkeen
