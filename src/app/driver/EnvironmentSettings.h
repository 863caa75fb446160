// The program's environment settings and their file: folders, processor use,
// prefetch, external audio encoders, preview, task priority, dialog folders,
// the user's quantiser-matrix templates, the reader plugins' order and the
// preferences of the settings dialogs. The file is "larkeen.ini" in the
// configuration folder (ini layout, see TIniFile).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "MPEGEncoder/MPEGEncoderTypes.h"
#include "app/driver/EncodeDriverHost.h"
#include "platform/IniFile.h"

namespace larkeen {

// A named pair of quantiser matrices offered by the matrix editors.
struct TQuantizeMatrixTemplate {
    std::string Name;
    bool ReadOnly = false;
    TQuantizeMatrix Intra{};
    TQuantizeMatrix NonIntra{};
    friend bool operator==(const TQuantizeMatrixTemplate&, const TQuantizeMatrixTemplate&) = default;
};

// "Default", "MPEG standard" and "CG/animation": the list when none is stored.
std::vector<TQuantizeMatrixTemplate> DefaultQuantizeMatrixTemplates();

// A reader plugin's place in the search order ("Corvex" section).
struct TPluginSetting {
    std::string KeyName;
    int32_t Priority = 0;
    bool Enabled = true;
    friend bool operator==(const TPluginSetting&, const TPluginSetting&) = default;
};

// The most recent text first, older different texts after it, at most five.
void AddToHistory(std::vector<std::string>& history, const std::string& text);
constexpr size_t kHistoryLength = 5;

// Task priority values (TaskPriority_Active / _NonActive).
enum TTaskPriority : int32_t { TaskPriority_Idle = 0, TaskPriority_Normal = 1, TaskPriority_High = 2 };

constexpr size_t kWindowPlacementSize = 44;

struct TEnvironmentSettings {
    // "Option"
    int32_t MPEGVideoBitRateEditStep = 1000; // 1 (bit/s) or 1000 (kbit/s)
    bool PowerOffMode = false;               // read, never written
    int32_t PreviewFrequency = 10;
    bool PreviewAutoResizeWindow = true;
    int32_t PreviewWidth = 0, PreviewHeight = 0;
    std::vector<std::string> PreviewSizeHistory; // "%d x %d", most recent first
    bool SaveEncodeLog = false;
    std::string OutputFolderName;
    std::string TempFolderName; // empty: the system's temporary folder
    bool EnableDVCodec411to444 = false;
    bool EnableDVCodecYUV = false;
    bool EnableDVCodec_dvsd = false; // read, never written
    bool EnableVideoPipeline = false;
    bool EnableVideoAnalyzePipeline = false;
    bool EnableFetchVideo = true;
    int64_t FetchSize = 16777216;
    bool FetchSizeVideoCheck = false;
    int64_t FetchSizeAudio = 4194304;
    bool EnableFetchAudio = true;
    bool EnableYUVSource = true; // YUV sources reach the encoder without RGB when no filter needs it
    bool UseMPEGAudioEncoder2 = false;
    std::string MPEGAudioEncoderFileName2;
    bool UseMPEGAudioEncoder3 = false;
    std::string MPEGAudioEncoderFileName3;
    int32_t AVIOutput_InterleaveFrames = 0;
    bool AVIOutput_EnableForceKeyFrame = false;
    bool AVIOutput_EnableForceCopyFrame = false;
    int32_t TaskPriority_Active = TaskPriority_Normal;
    int32_t TaskPriority_NonActive = TaskPriority_Idle;

    // "Dialog": the file dialogs' initial folders by key, and the proposed
    // picture-sequence file name.
    std::vector<std::pair<std::string, std::string>> DialogFolders;
    std::string BMPSaveFileName = "%.8d.bmp";

    std::vector<TQuantizeMatrixTemplate> MatrixTemplates = DefaultQuantizeMatrixTemplates();

    // "Tools.ForcePictType"
    bool ForcePict_FineZoomViewBox = false;
    bool ForcePict_StretchPreviewBox = true;
    int32_t SceneChangeSensitivity = 100;
    std::vector<std::string> ForcePictPatterns{"BBPBBPBBPBBI"};
    // "Tools.24fps"
    bool Telecine_FineZoomViewBox = false;
    bool CalcFlickerPower = false;
    int32_t TelecineType = 0;
    int32_t TelecineDeinterlaceType = 0;
    std::vector<std::string> TelecinePatterns{"1001010010"};
    // "Tools.SourceRange", "Tools.AudioEffect", "Tools.ColorCorrection"
    bool SourceRange_ShowAudio = true;
    int32_t AudioEffect_Normalize = 75;
    bool HistgramAuto = false;
    int32_t HistgramScale = 0;
    // "SoundOption"
    bool EnableEncodeFinish = true;
    std::string EncodeFinish;

    // "Corvex": every reader plugin's priority and switch.
    std::vector<TPluginSetting> Plugins;

    // "CPUOption": the processor options requested (CPUFeature_* bits),
    // already resolved against what the processor offers.
    uint32_t CPUFeatureRequests = 0;

    // "Form.MainForm"
    std::array<uint8_t, kWindowPlacementSize> WindowPlacement{};
    bool WindowPlacementStored = false;
    bool WindowVisible = true;

    // The video and audio prefetch budgets the data reader gets.
    int64_t VideoFetchBudget() const { return EnableFetchVideo ? FetchSize : 0; }
};

// What the settings need to know of the machine: the detected processor
// features and the reader plugins with their current settings.
struct TSettingsEnvironment {
    uint32_t DetectedCPUFeatures = 0;
    uint32_t AvailableCPUFeatures = 0;
    std::vector<TPluginSetting> Plugins;
    std::string TemplateFolder; // default of the configuration dialogs' folder
    std::string EncodeFinishSound;
};

struct TSettingsLoadResult {
    TEnvironmentSettings Settings;
    // Shown once: the processor changed since the settings were written.
    std::string CPUResetMessage;
};

// "PrevEnv": 0x4000000 plus the six capability bits in reversed order.
uint32_t CPUEnvironmentSignature(uint32_t detectedFeatures);

// Reads every setting, in the order of the file; a missing key or a
// malformed value gives its default.
TSettingsLoadResult LoadEnvironmentSettings(const TIniFile& ini, const TSettingsEnvironment& env);
// Writes every setting into ini; keys it does not know stay where they are.
void SaveEnvironmentSettings(const TEnvironmentSettings& settings, const TSettingsEnvironment& env,
                             TIniFile& ini);

// The encode driver's options from the settings (the processor options
// allowing multiprocessing or not).
TEncodeDriverOptions DriverOptionsFromSettings(const TEnvironmentSettings& settings,
                                               uint32_t enabledCPUFeatures);

} // namespace larkeen
