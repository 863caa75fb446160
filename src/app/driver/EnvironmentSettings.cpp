/*
 * Loads the program's environment settings from an INI file, saves them back, and derives the
 * encode driver's options from them. LoadEnvironmentSettings reads every key with a fallback, so a
 * missing or damaged file still yields complete settings. SaveEnvironmentSettings writes the same
 * keys under the same section constants, so a saved value is read back from the same place. Lists
 * are stored either as a count plus numbered items (histories, pattern texts) or as one key per
 * row of eight numbers (quantize matrix templates). The CPU feature choices are kept only while
 * the stored environment signature matches the detected processor; otherwise they are reset and a
 * message is returned. DriverOptionsFromSettings runs after loading and copies the subset of
 * fields an encode needs.
 */
#include "app/driver/EnvironmentSettings.h"

#include <algorithm>

#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// INI section names. Load and save share these constants, so renaming one moves both the reading
// and the writing of its keys.
constexpr const char* kOption = "Option";
constexpr const char* kDialog = "Dialog";
constexpr const char* kMatrix = "Tools.QuantizeMatrix";
constexpr const char* kForcePict = "Tools.ForcePictType";
constexpr const char* kTelecine = "Tools.24fps";
constexpr const char* kSourceRange = "Tools.SourceRange";
constexpr const char* kAudioEffect = "Tools.AudioEffect";
constexpr const char* kColor = "Tools.ColorCorrection";
constexpr const char* kSound = "SoundOption";
constexpr const char* kCorvex = "Corvex";
constexpr const char* kCPU = "CPUOption";
constexpr const char* kForm = "Form.MainForm";

// More stored templates than anybody keeps are not read (a damaged count).
constexpr int64_t kMaxMatrixTemplates = 256;
// Used by ReadMatrixRow, so that a short, empty or damaged row still fills all eight entries.
constexpr uint8_t kUnreadableMatrixValue = 16;
// Added to the bit-reversed feature bits in CPUEnvironmentSignature. Only the lowest
// kCPUCapabilityBits feature bits take part, so higher feature bits never change the signature.
constexpr uint32_t kCPUSignatureBase = 0x4000000;
constexpr int kCPUCapabilityBits = 6;

// In LoadEnvironmentSettings these two dialogs default to the environment's template folder; every
// dialog in kOtherDialogKeys defaults to an empty folder.
const char* const kConfigDialogKeys[] = {"MPEGConfigOpenDialog.InitialDir",
                                         "MPEGConfigSaveDialog.InitialDir"};
const char* const kOtherDialogKeys[] = {
    "ProjectOpenDialog.InitialDir", "ProjectSaveDialog.InitialDir", "VideoSourceDialog.InitialDir",
    "AudioSourceDialog.InitialDir", "SaveOutputDialog.InitialDir",  "AVISaveDialog.InitialDir",
    "WaveSaveDialog.InitialDir",    "BMPSaveDialog.InitialDir",
};

// ReadInteger gives 64 bits. A stored value outside the int32 range yields the fallback instead of
// being truncated: 3000000000 with fallback 10 gives 10.
int32_t ReadInt32(const TIniFile& ini, const char* section, const std::string& key, int32_t fallback) {
    const int64_t v = ini.ReadInteger(section, key, fallback);
    return v < INT32_MIN || v > INT32_MAX ? fallback : static_cast<int32_t>(v);
}

// A history stored as "<prefix>Count" and "<prefix>%d" (1 to count).
std::vector<std::string> ReadHistory(const TIniFile& ini, const char* section, const std::string& countKey,
                                     const std::string& itemKey, const std::vector<std::string>& fallback) {
    // The count is capped at kHistoryLength. A missing, zero or negative count returns the
    // fallback list. A positive count whose items are missing yields empty strings for them: count
    // 3 with only items 1 and 3 stored gives {"a", "", "c"}.
    const int64_t count = std::min<int64_t>(ini.ReadInteger(section, countKey, 0), kHistoryLength);
    if (count <= 0) return fallback;
    std::vector<std::string> history;
    for (int64_t i = 1; i <= count; ++i)
        history.push_back(ini.ReadString(section, itemKey + std::to_string(i), ""));
    return history;
}

// Items are numbered from 1, as ReadHistory expects. Items left over from a longer earlier history
// are not removed, but ReadHistory ignores them because it reads only up to the stored count.
void WriteHistory(TIniFile& ini, const char* section, const std::string& countKey, const std::string& itemKey,
                  const std::vector<std::string>& history) {
    ini.WriteInteger(section, countKey, static_cast<int64_t>(history.size()));
    for (size_t i = 0; i < history.size(); ++i)
        ini.WriteString(section, itemKey + std::to_string(i + 1), history[i]);
}

// Eight numbers, the last taking the whole rest; a missing or unreadable one is 16.
void ReadMatrixRow(const std::string& text, uint8_t* row) {
    // Each number is split off at the next blank, with the parts trimmed. For "8 16  19": part 0
    // is "8", part 1 is "16", and part 2 is "19" through the no-blank branch. Parts 3 to 7 then
    // see an empty rest.
    std::string rest = Trim(text);
    for (int i = 0; i < 8; ++i) {
        std::string part;
        const size_t blank = rest.find(' ');
        // From the eighth number on, or once no blank is left, the entire remaining text is parsed
        // as one number.
        if (i == 7 || blank == std::string::npos) {
            part = rest;
            rest.clear();
        } else {
            part = Trim(std::string_view(rest).substr(0, blank));
            rest = Trim(std::string_view(rest).substr(blank + 1));
        }
        const auto value = TryStrToInt(Trim(part));
        // The cast keeps only the low eight bits of a parsed value: 300 becomes 44.
        row[i] = value ? static_cast<uint8_t>(*value) : kUnreadableMatrixValue;
    }
}

// Entries are stored row by row, so row r covers indices r*8 to r*8+7. The text is
// space-separated, the form ReadMatrixRow parses.
std::string MatrixRowText(const TQuantizeMatrix& m, int row) {
    const uint8_t* r = m.data() + row * 8;
    return Format("%d %d %d %d %d %d %d %d", r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
}

// For example, kind "Intra", index 3, row 5 gives "Intra3_5". Template indices in keys start at 0.
std::string RowKey(const char* kind, int64_t index, int row) {
    return Format("%s%lld_%d", kind, static_cast<long long>(index), row);
}

std::vector<TQuantizeMatrixTemplate> ReadMatrixTemplates(const TIniFile& ini) {
    // The count is capped at kMaxMatrixTemplates. A missing, zero or negative count returns the
    // built-in templates instead of an empty list.
    const int64_t count = std::min(ini.ReadInteger(kMatrix, "Count", 0), kMaxMatrixTemplates);
    if (count <= 0) return DefaultQuantizeMatrixTemplates();
    std::vector<TQuantizeMatrixTemplate> list;
    for (int64_t i = 0; i < count; ++i) {
        TQuantizeMatrixTemplate t;
        // The fallback name counts from 1, so template index 0 without a stored name becomes
        // "Matrix #1".
        t.Name =
            ini.ReadString(kMatrix, "Name" + std::to_string(i), Format("Matrix #%lld", (long long)(i + 1)));
        t.ReadOnly = ini.ReadBool(kMatrix, "ReadOnly" + std::to_string(i), false);
        for (int row = 0; row < 8; ++row) {
            ReadMatrixRow(ini.ReadString(kMatrix, RowKey("Intra", i, row), ""), t.Intra.data() + row * 8);
            ReadMatrixRow(ini.ReadString(kMatrix, RowKey("NonIntra", i, row), ""),
                          t.NonIntra.data() + row * 8);
        }
        list.push_back(std::move(t));
    }
    return list;
}

void WriteMatrixTemplates(TIniFile& ini, const std::vector<TQuantizeMatrixTemplate>& list) {
    // The section is rewritten whole (old templates must not survive), in
    // its place in the file.
    ini.ClearSection(kMatrix);
    ini.WriteInteger(kMatrix, "Count", static_cast<int64_t>(list.size()));
    for (size_t i = 0; i < list.size(); ++i) {
        ini.WriteString(kMatrix, "Name" + std::to_string(i), list[i].Name);
        ini.WriteBool(kMatrix, "ReadOnly" + std::to_string(i), list[i].ReadOnly);
        for (int row = 0; row < 8; ++row)
            ini.WriteString(kMatrix, RowKey("Intra", i, row), MatrixRowText(list[i].Intra, row));
        for (int row = 0; row < 8; ++row)
            ini.WriteString(kMatrix, RowKey("NonIntra", i, row), MatrixRowText(list[i].NonIntra, row));
    }
}

// Maps each CPUOption boolean key to the feature bits it turns on. Use3DNow covers two bits at
// once, and its request is set or cleared for both together.
struct TCPURequestKey {
    const char* Key;
    uint32_t Bits;
};
constexpr TCPURequestKey kCPURequestKeys[] = {
    {"UseMMX", CPUFeature_MMX},
    {"UseMMX2", CPUFeature_MMX2},
    {"UseSSE", CPUFeature_SSE},
    {"Use3DNow", CPUFeature_3DNow | CPUFeature_3DNowExt},
};

} // namespace

// The templates used when the INI file stores none. The first two are marked read-only; the third
// uses a flat 32 intra matrix and a flat 16 non-intra matrix.
std::vector<TQuantizeMatrixTemplate> DefaultQuantizeMatrixTemplates() {
    TQuantizeMatrix flat16, flat32;
    flat16.fill(16);
    flat32.fill(32);
    return {
        {"Default", true, DefaultIntraQuantizeMatrix, DefaultNonIntraQuantizeMatrix},
        {"MPEG standard", true, DefaultIntraQuantizeMatrix, flat16},
        {"CG/animation", false, flat32, flat16},
    };
}

// Puts text first, removes any earlier equal entry and keeps at most kHistoryLength items. For
// example, {"a","b","c"} plus "b" gives {"b","a","c"}.
void AddToHistory(std::vector<std::string>& history, const std::string& text) {
    std::vector<std::string> next{text};
    for (const std::string& old : history)
        if (old != text && next.size() < kHistoryLength) next.push_back(old);
    history = std::move(next);
}

// Bit i of the detected features becomes bit 5-i. Features at bits 0 and 2 (value 5) become 32 + 8
// = 40, so the signature is kCPUSignatureBase + 40.
uint32_t CPUEnvironmentSignature(uint32_t detectedFeatures) {
    uint32_t reversed = 0;
    for (int i = 0; i < kCPUCapabilityBits; ++i)
        if (detectedFeatures & (1u << i)) reversed |= 1u << (kCPUCapabilityBits - 1 - i);
    return kCPUSignatureBase + reversed;
}

TSettingsLoadResult LoadEnvironmentSettings(const TIniFile& ini, const TSettingsEnvironment& env) {
    TSettingsLoadResult result;
    TEnvironmentSettings& s = result.Settings;

    s.MPEGVideoBitRateEditStep = ReadInt32(ini, kOption, "MPEGVideoBitRateEditStep", 1000);
    // Only a step of 1 is kept; any other stored value, including out-of-range ones, becomes 1000.
    if (s.MPEGVideoBitRateEditStep != 1) s.MPEGVideoBitRateEditStep = 1000;
    s.PowerOffMode = ini.ReadBool(kOption, "PowerOffMode", false);
    s.PreviewFrequency = ReadInt32(ini, kOption, "PreviewFrequency", 10);
    s.PreviewAutoResizeWindow = ini.ReadBool(kOption, "PreviewAutoResizeWindow", true);
    s.PreviewWidth = ReadInt32(ini, kOption, "Config_Preview_Size.Width", 0);
    s.PreviewHeight = ReadInt32(ini, kOption, "Config_Preview_Size.Height", 0);
    s.PreviewSizeHistory =
        ReadHistory(ini, kOption, "Config_Preview_Size_HistoryCount", "Config_Preview_Size_History", {});
    s.SaveEncodeLog = ini.ReadBool(kOption, "SaveEncodeLog", false);
    s.OutputFolderName = ini.ReadString(kOption, "OutputFolderName", "");
    s.TempFolderName = ini.ReadString(kOption, "TempFolderName", "");
    s.EnableDVCodec411to444 = ini.ReadBool(kOption, "EnableDVCodec411to444", false);
    s.EnableDVCodecYUV = ini.ReadBool(kOption, "EnableDVCodecYUV", false);
    s.EnableDVCodec_dvsd = ini.ReadBool(kOption, "EnableDVCodec_dvsd", false);
    s.EnableVideoPipeline = ini.ReadBool(kOption, "Config_Multithread_EnableVideoPipeline", false);
    s.EnableVideoAnalyzePipeline =
        ini.ReadBool(kOption, "Config_Multithread_EnableVideoAnalyzePipeline", false);
    s.FetchSize = ini.ReadInteger(kOption, "Config_Multithread_FetchSize", 16777216);
    s.EnableFetchVideo = ini.ReadBool(kOption, "Config_Multithread_EnableFetchVideo", s.FetchSize > 0);
    s.FetchSizeVideoCheck = ini.ReadBool(kOption, "Config_Multithread_FetchSizeVideoCheck", false);
    s.FetchSizeAudio = ini.ReadInteger(kOption, "Config_Multithread_FetchSize_Audio", 4194304);
    s.EnableFetchAudio = ini.ReadBool(kOption, "Config_Multithread_EnableFetchAudio", s.FetchSizeAudio > 0);
    s.EnableYUVSource = ini.ReadBool(kOption, "Config_EnableYUVSource", true);
    s.UseMPEGAudioEncoder2 = ini.ReadBool(kOption, "UseMPEGAudioEncoder2", false);
    s.MPEGAudioEncoderFileName2 = ini.ReadString(kOption, "MPEGAudioEncoderFileName2", "");
    s.UseMPEGAudioEncoder3 = ini.ReadBool(kOption, "UseMPEGAudioEncoder3", false);
    s.MPEGAudioEncoderFileName3 = ini.ReadString(kOption, "MPEGAudioEncoderFileName3", "");
    s.AVIOutput_InterleaveFrames = ReadInt32(ini, kOption, "AVIOutput_InterleaveFrames", 0);
    s.AVIOutput_EnableForceKeyFrame = ini.ReadBool(kOption, "AVIOutput_EnableForceKeyFrame", false);
    s.AVIOutput_EnableForceCopyFrame = ini.ReadBool(kOption, "AVIOutput_EnableForceCopyFrame", false);
    s.TaskPriority_Active = ReadInt32(ini, kOption, "TaskPriority_Active", TaskPriority_Normal);
    s.TaskPriority_NonActive = ReadInt32(ini, kOption, "TaskPriority_NonActive", TaskPriority_Idle);

    for (const char* key : kConfigDialogKeys)
        s.DialogFolders.emplace_back(key, ini.ReadString(kDialog, key, env.TemplateFolder));
    for (const char* key : kOtherDialogKeys)
        s.DialogFolders.emplace_back(key, ini.ReadString(kDialog, key, ""));
    s.BMPSaveFileName = ini.ReadString(kDialog, "BMPSaveDialog.FileName", "%.8d.bmp");

    s.MatrixTemplates = ReadMatrixTemplates(ini);

    // A default-constructed settings object. Its pattern lists are the fallbacks when the file
    // stores no pattern history.
    const TEnvironmentSettings defaults;
    s.ForcePict_FineZoomViewBox = ini.ReadBool(kForcePict, "FineZoomViewBox", false);
    s.ForcePict_StretchPreviewBox = ini.ReadBool(kForcePict, "StretchPreviewBox", true);
    s.SceneChangeSensitivity = ReadInt32(ini, kForcePict, "SceneChangeSensitivity", 100);
    s.ForcePictPatterns =
        ReadHistory(ini, kForcePict, "PatternTextCount", "PatternText", defaults.ForcePictPatterns);
    s.Telecine_FineZoomViewBox = ini.ReadBool(kTelecine, "FineZoomViewBox", false);
    s.CalcFlickerPower = ini.ReadBool(kTelecine, "CalcFlickerPower", false);
    s.TelecineType = ReadInt32(ini, kTelecine, "TelecineType", 0);
    s.TelecineDeinterlaceType = ReadInt32(ini, kTelecine, "DeinterlaceType", 0);
    s.TelecinePatterns =
        ReadHistory(ini, kTelecine, "PatternTextCount", "PatternText", defaults.TelecinePatterns);
    s.SourceRange_ShowAudio = ini.ReadBool(kSourceRange, "ShowAudio", true);
    // The key text "Normaize" is the same in SaveEnvironmentSettings. Changing it in only one
    // place would lose the stored value.
    s.AudioEffect_Normalize = ReadInt32(ini, kAudioEffect, "Normaize", 75);
    s.HistgramAuto = ini.ReadBool(kColor, "HistgramAuto", false);
    s.HistgramScale = ReadInt32(ini, kColor, "HistgramScale", 0);
    s.EnableEncodeFinish = ini.ReadBool(kSound, "EnableEncodeFinish", true);
    s.EncodeFinish = ini.ReadString(kSound, "EncodeFinish", env.EncodeFinishSound);

    // Only plugins listed by the environment are read. Each one's default priority and enabled
    // flag come from the environment, and stored keys of unlisted plugins are ignored.
    for (const TPluginSetting& p : env.Plugins)
        s.Plugins.push_back({p.KeyName, ReadInt32(ini, kCorvex, p.KeyName + ".Priority", p.Priority),
                             ini.ReadBool(kCorvex, p.KeyName + ".Enabled", p.Enabled)});

    const uint32_t signature = CPUEnvironmentSignature(env.DetectedCPUFeatures);
    // The fallback is the current signature, so a file without PrevEnv counts as matching and its
    // stored feature keys are used.
    const int64_t stored = ini.ReadInteger(kCPU, "PrevEnv", signature);
    const uint32_t defaultRequests = env.AvailableCPUFeatures;
    if (stored == signature) {
        uint32_t requested = 0;
        for (const TCPURequestKey& k : kCPURequestKeys)
            if (ini.ReadBool(kCPU, k.Key, (env.DetectedCPUFeatures & k.Bits) != 0)) requested |= k.Bits;
        if (ini.ReadBool(kCPU, "UseMultiProcessor", true)) requested |= CPUFeature_MultiProcessor;
        s.CPUFeatureRequests = ResolveCPUFeatureRequest(requested, env.AvailableCPUFeatures);
    } else {
        // On a signature mismatch, the stored feature keys are ignored and every available feature
        // is requested. The caller gets the message to show.
        s.CPUFeatureRequests = ResolveCPUFeatureRequest(defaultRequests, env.AvailableCPUFeatures);
        result.CPUResetMessage =
            "The CPU environment has changed since the last session, or new commands are "
            "supported, so CPU settings have been reset to their defaults.";
    }

    // Records whether a placement was stored. SaveEnvironmentSettings writes the placement and
    // visibility only when this flag is set.
    s.WindowPlacementStored = ini.HasKey(kForm, "Placement");
    ini.ReadBinary(kForm, "Placement", s.WindowPlacement.size(), s.WindowPlacement.data());
    s.WindowVisible = ini.ReadBool(kForm, "Visible", true);
    return result;
}

void SaveEnvironmentSettings(const TEnvironmentSettings& s, const TSettingsEnvironment& env, TIniFile& ini) {
    ini.WriteInteger(kOption, "MPEGVideoBitRateEditStep", s.MPEGVideoBitRateEditStep);
    ini.WriteInteger(kOption, "PreviewFrequency", s.PreviewFrequency);
    ini.WriteBool(kOption, "PreviewAutoResizeWindow", s.PreviewAutoResizeWindow);
    ini.WriteInteger(kOption, "Config_Preview_Size.Width", s.PreviewWidth);
    ini.WriteInteger(kOption, "Config_Preview_Size.Height", s.PreviewHeight);
    WriteHistory(ini, kOption, "Config_Preview_Size_HistoryCount", "Config_Preview_Size_History",
                 s.PreviewSizeHistory);
    ini.WriteBool(kOption, "SaveEncodeLog", s.SaveEncodeLog);
    ini.WriteString(kOption, "OutputFolderName", s.OutputFolderName);
    ini.WriteString(kOption, "TempFolderName", s.TempFolderName);
    ini.WriteBool(kOption, "EnableDVCodec411to444", s.EnableDVCodec411to444);
    ini.WriteBool(kOption, "EnableDVCodecYUV", s.EnableDVCodecYUV);
    ini.WriteBool(kOption, "Config_Multithread_EnableVideoPipeline", s.EnableVideoPipeline);
    ini.WriteBool(kOption, "Config_Multithread_EnableVideoAnalyzePipeline", s.EnableVideoAnalyzePipeline);
    ini.WriteBool(kOption, "Config_Multithread_EnableFetchVideo", s.EnableFetchVideo);
    ini.WriteBool(kOption, "Config_EnableYUVSource", s.EnableYUVSource);
    ini.WriteInteger(kOption, "Config_Multithread_FetchSize", s.FetchSize);
    ini.WriteBool(kOption, "Config_Multithread_FetchSizeVideoCheck", s.FetchSizeVideoCheck);
    ini.WriteInteger(kOption, "Config_Multithread_FetchSize_Audio", s.FetchSizeAudio);
    ini.WriteBool(kOption, "Config_Multithread_EnableFetchAudio", s.EnableFetchAudio);
    ini.WriteBool(kOption, "UseMPEGAudioEncoder2", s.UseMPEGAudioEncoder2);
    ini.WriteString(kOption, "MPEGAudioEncoderFileName2", s.MPEGAudioEncoderFileName2);
    ini.WriteBool(kOption, "UseMPEGAudioEncoder3", s.UseMPEGAudioEncoder3);
    ini.WriteString(kOption, "MPEGAudioEncoderFileName3", s.MPEGAudioEncoderFileName3);
    ini.WriteInteger(kOption, "AVIOutput_InterleaveFrames", s.AVIOutput_InterleaveFrames);
    ini.WriteBool(kOption, "AVIOutput_EnableForceKeyFrame", s.AVIOutput_EnableForceKeyFrame);
    ini.WriteBool(kOption, "AVIOutput_EnableForceCopyFrame", s.AVIOutput_EnableForceCopyFrame);
    ini.WriteInteger(kOption, "TaskPriority_Active", s.TaskPriority_Active);
    ini.WriteInteger(kOption, "TaskPriority_NonActive", s.TaskPriority_NonActive);

    for (const auto& [key, folder] : s.DialogFolders) ini.WriteString(kDialog, key, folder);
    ini.WriteString(kDialog, "BMPSaveDialog.FileName", s.BMPSaveFileName);

    WriteMatrixTemplates(ini, s.MatrixTemplates);

    ini.WriteBool(kForcePict, "FineZoomViewBox", s.ForcePict_FineZoomViewBox);
    ini.WriteBool(kForcePict, "StretchPreviewBox", s.ForcePict_StretchPreviewBox);
    ini.WriteInteger(kForcePict, "SceneChangeSensitivity", s.SceneChangeSensitivity);
    WriteHistory(ini, kForcePict, "PatternTextCount", "PatternText", s.ForcePictPatterns);
    ini.WriteBool(kTelecine, "FineZoomViewBox", s.Telecine_FineZoomViewBox);
    ini.WriteBool(kTelecine, "CalcFlickerPower", s.CalcFlickerPower);
    ini.WriteInteger(kTelecine, "TelecineType", s.TelecineType);
    ini.WriteInteger(kTelecine, "DeinterlaceType", s.TelecineDeinterlaceType);
    WriteHistory(ini, kTelecine, "PatternTextCount", "PatternText", s.TelecinePatterns);
    ini.WriteBool(kSourceRange, "ShowAudio", s.SourceRange_ShowAudio);
    ini.WriteInteger(kAudioEffect, "Normaize", s.AudioEffect_Normalize);
    ini.WriteBool(kColor, "HistgramAuto", s.HistgramAuto);
    ini.WriteInteger(kColor, "HistgramScale", s.HistgramScale);
    ini.WriteBool(kSound, "EnableEncodeFinish", s.EnableEncodeFinish);
    ini.WriteString(kSound, "EncodeFinish", s.EncodeFinish);

    for (const TPluginSetting& p : s.Plugins) {
        ini.WriteInteger(kCorvex, p.KeyName + ".Priority", p.Priority);
        ini.WriteBool(kCorvex, p.KeyName + ".Enabled", p.Enabled);
    }

    // Storing the current signature lets the next load with the same detected features keep these
    // requests.
    ini.WriteInteger(kCPU, "PrevEnv", CPUEnvironmentSignature(env.DetectedCPUFeatures));
    // Keys are written only for detected features; the keys of other features are left in the file
    // as they were.
    for (const TCPURequestKey& k : kCPURequestKeys)
        if (env.DetectedCPUFeatures & k.Bits)
            ini.WriteBool(kCPU, k.Key, (s.CPUFeatureRequests & k.Bits) != 0);
    ini.WriteBool(kCPU, "UseMultiProcessor", (s.CPUFeatureRequests & CPUFeature_MultiProcessor) != 0);

    // The placement and visibility keys are written only when a placement was loaded or set since,
    // so a fixed-size buffer that was never filled is not saved.
    if (s.WindowPlacementStored) {
        ini.WriteBinary(kForm, "Placement", s.WindowPlacement.size(), s.WindowPlacement.data());
        ini.WriteBool(kForm, "Visible", s.WindowVisible);
    }
}

// The multiprocessor flag comes from enabledCPUFeatures, not from the stored settings. Options not
// copied here (processor count, external definition file, Strict) keep the defaults of
// TEncodeDriverOptions.
TEncodeDriverOptions DriverOptionsFromSettings(const TEnvironmentSettings& s, uint32_t enabledCPUFeatures) {
    TEncodeDriverOptions o;
    o.TempFolderName = s.TempFolderName;
    o.SaveEncodeLog = s.SaveEncodeLog;
    o.PreviewFrequency = s.PreviewFrequency;
    o.UseMultiProcessor = (enabledCPUFeatures & CPUFeature_MultiProcessor) != 0;
    o.EnableVideoPipeline = s.EnableVideoPipeline;
    o.EnableVideoAnalyzePipeline = s.EnableVideoAnalyzePipeline;
    o.EnableFetchVideo = s.EnableFetchVideo;
    o.FetchSize = s.FetchSize;
    o.FetchSizeVideoCheck = s.FetchSizeVideoCheck;
    o.EnableFetchAudio = s.EnableFetchAudio;
    o.FetchSizeAudio = s.FetchSizeAudio;
    o.YUVSource = s.EnableYUVSource;
    o.UseMPEGAudioEncoder2 = s.UseMPEGAudioEncoder2;
    o.MPEGAudioEncoderFileName2 = s.MPEGAudioEncoderFileName2;
    o.UseMPEGAudioEncoder3 = s.UseMPEGAudioEncoder3;
    o.MPEGAudioEncoderFileName3 = s.MPEGAudioEncoderFileName3;
    return o;
}

} // namespace larkeen
