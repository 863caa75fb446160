/*
 * Turns command-line settings into changes to an encoder configuration. A NAME=VALUE assignment is
 * looked up as a configuration property, refused when a matching read-only flag is set, and
 * converted according to the property's kind. The short options for rate mode, speed and rate
 * model become such assignments, and bit rates and thread counts are checked against their ranges.
 * Every refusal is raised as a usage error.
 */
#include "app/cli/CliConfigSettings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/cli/Command.h"
#include "app/persist/Persistent.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

constexpr std::string_view kConfigPrefix = "MPEG.";
constexpr std::string_view kLockSuffix = "_ReadOnly";

[[noreturn]] void Refuse(const std::string& text) {
    throw ECliUsageError(text);
}

// Accepts an optional leading '+', which from_chars would reject, and refuses trailing text and
// values outside the int64 range: " +42 " gives 42, and "4x" gives no value.
std::optional<int64_t> WholeNumber(std::string_view text) {
    std::string t = Trim(text);
    std::string_view v = t;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value, 10);
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return value;
}

std::optional<double> RealNumber(const std::string& text) {
    const std::string t = Trim(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(t.c_str(), &end);
    // strtod must consume the whole trimmed text, and infinities and NaN are refused.
    if (end != t.c_str() + t.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

void SetValue(TPersistent& owner, const TPropInfo& info, const std::string& name, const std::string& text) {
    auto notA = [&](const char* what) {
        Refuse(Format("%s needs %s, not \"%s\"", name.c_str(), what, text.c_str()));
    };
    try {
        switch (info.Kind()) {
        case TPropKind::Integer:
        case TPropKind::Int64:
        case TPropKind::Cardinal:
            if (auto n = WholeNumber(text))
                info.SetOrdinal(owner, *n);
            else
                notA("a whole number");
            break;
        case TPropKind::Boolean:
            // Booleans take True or False in any letter case, or 1 or 0.
            if (SameText(Trim(text), "True") || Trim(text) == "1")
                info.SetOrdinal(owner, 1);
            else if (SameText(Trim(text), "False") || Trim(text) == "0")
                info.SetOrdinal(owner, 0);
            else
                notA("True or False");
            break;
        case TPropKind::Enumeration:
            // An enumeration takes either its ordinal number or its name.
            if (auto n = WholeNumber(text))
                info.SetOrdinal(owner, *n);
            else
                info.SetEnumName(owner, Trim(text));
            break;
        case TPropKind::Double:
            if (auto x = RealNumber(text))
                info.SetFloat(owner, *x);
            else
                notA("a number");
            break;
        // Strings are stored untrimmed, so spaces around the value are kept.
        case TPropKind::String:
            info.SetString(owner, text);
            break;
        case TPropKind::Object:
        case TPropKind::Collection:
            Refuse(Format("%s is a group of settings, not one", name.c_str()));
        }
    } catch (const EPropertyError&) {
        Refuse(Format("%s cannot be \"%s\"", name.c_str(), text.c_str()));
    }
}

} // namespace

void ApplyCliSetting(TMPEGConfig& config, const std::string& assignment) {
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos) Refuse("--set needs NAME=VALUE, not \"" + assignment + "\"");
    std::string name = Trim(std::string_view(assignment).substr(0, equals));
    const std::string value = assignment.substr(equals + 1);
    // Names may carry the "MPEG." prefix: "MPEG.Video.RateModel" is looked up as
    // "Video.RateModel".
    if (StartsWithText(name, kConfigPrefix)) name.erase(0, kConfigPrefix.size());
    const TPropertyRef property = FindProperty(config, name);
    if (!property) Refuse("there is no setting \"" + name + "\"");
    // A setting is locked when a sibling Boolean named with "_ReadOnly" appended is true.
    const TPropertyRef lock = FindProperty(config, name + std::string(kLockSuffix));
    if (lock && lock.Info->Kind() == TPropKind::Boolean && lock.Info->GetOrdinal(*lock.Instance) != 0)
        Refuse("this configuration locks " + name);
    SetValue(*property.Instance, *property.Info, name, value);
}

int32_t ParseCliBitRate(const std::string& text) {
    std::string t = Trim(text);
    // Plain numbers and a k suffix mean kbit/s and an M suffix Mbit/s. The result is in bits per
    // second, so "12000" and "12M" both give 12000000.
    double scale = 1000;
    if (!t.empty() && (t.back() == 'M' || t.back() == 'm')) {
        scale = 1000000;
        t.pop_back();
    } else if (!t.empty() && (t.back() == 'k' || t.back() == 'K')) {
        t.pop_back();
    }
    const std::optional<double> value = RealNumber(t);
    const double bits = value ? std::round(*value * scale) : 0;
    // The rounded bit count must lie between 1 and the int32 maximum.
    if (!value || bits < 1 || bits > std::numeric_limits<int32_t>::max())
        Refuse("--video-bitrate needs kbit/s (12000) or Mbit/s (12M), not \"" + text + "\"");
    return static_cast<int32_t>(bits);
}

namespace {

struct TShortName {
    const char* Word;
    const char* Value;
};

constexpr TShortName kRateModes[] = {
    {"cbr", "MPEGVideoEncoder_RateControlMode_CBR"},
    {"vbr2pass", "MPEGVideoEncoder_RateControlMode_VBR_2PASS"},
    {"mvbr", "MPEGVideoEncoder_RateControlMode_VBR_Manual"},
    {"avbr", "MPEGVideoEncoder_RateControlMode_VBR_Auto"},
    {"cq", "MPEGVideoEncoder_RateControlMode_CQ"},
    {"rt-cbr", "MPEGVideoEncoder_RateControlMode_Realtime_CBR"},
    {"rt-cq", "MPEGVideoEncoder_RateControlMode_Realtime_CQ"},
};

constexpr TShortName kSpeeds[] = {
    {"fast", "MPEGVideoEncoder_MotionSearchSpeed_Fast"},
    {"fast-wide", "MPEGVideoEncoder_MotionSearchSpeed_FastWide"},
    {"normal", "MPEGVideoEncoder_MotionSearchSpeed_Normal"},
    {"slow", "MPEGVideoEncoder_MotionSearchSpeed_Slow"},
    {"high-cq", "MPEGVideoEncoder_MotionSearchSpeed_HighCQ"},
};

constexpr TShortName kRateModels[] = {
    {"standard", "MPEGVideoEncoder_RateModel_Standard"},
    {"adaptive", "MPEGVideoEncoder_RateModel_Adaptive"},
};

// Returns an assignment of the full enumeration name in the NAME=VALUE form that ApplyCliSetting
// takes, matching words in any letter case; when nothing matches, the refusal lists every known
// word.
template <size_t N>
std::string ShortNameSetting(const char* option, const char* property, const TShortName (&names)[N],
                             const std::string& text) {
    std::string known;
    for (const TShortName& n : names) {
        if (SameText(Trim(text), n.Word)) return std::string(property) + "=" + n.Value;
        known += known.empty() ? n.Word : std::string(", ") + n.Word;
    }
    Refuse(Format("%s needs one of %s, not \"%s\"", option, known.c_str(), text.c_str()));
}

} // namespace

std::string CliAudioBitRateSetting(const std::string& text) {
    int32_t bits = 0;
    try {
        bits = ParseCliBitRate(text);
    } catch (const ECliUsageError&) {
        // The error is reworded for the audio option. The value is in bits per second, so "224"
        // gives Audio.BitRate=224000.
        Refuse("--audio-bitrate needs kbit/s (224), not \"" + text + "\"");
    }
    return Format("Audio.BitRate=%d", bits);
}

std::string CliRateModeSetting(const std::string& text) {
    return ShortNameSetting("--rate-mode", "Video.RateControlMode", kRateModes, text);
}

std::string CliSpeedSetting(const std::string& text) {
    return ShortNameSetting("--speed", "Video.MotionSearchSpeed", kSpeeds, text);
}

std::string CliRateModelSetting(const std::string& text) {
    return ShortNameSetting("--rate-model", "Video.RateModel", kRateModels, text);
}

int ParseCliThreads(const std::string& text) {
    const std::optional<int64_t> n = WholeNumber(text);
    if (!n || *n < 1 || *n > 256) Refuse("--threads needs a number from 1 to 256, not \"" + text + "\"");
    return static_cast<int>(*n);
}

void ApplyCliVideoBitRate(TMPEGVideoConfig& video, int32_t bitRate) {
    // The limit is compared in bits per second and shown in kbit/s.
    if (bitRate > video.EffectiveMaxBitRate())
        Refuse(Format("this configuration allows at most %d kbit/s", video.EffectiveMaxBitRate() / 1000));
    // The mode decides which field takes the rate: the average for two-pass VBR, the maximum for
    // manual VBR, automatic VBR and CQ, and the constant rate for CBR.
    switch (video.RateControlMode) {
    case MPEGVideoEncoder_RateControlMode_CBR:
    case MPEGVideoEncoder_RateControlMode_Realtime_CBR:
        video.CBR_BitRate = bitRate;
        break;
    case MPEGVideoEncoder_RateControlMode_VBR_2PASS:
        video.VBR_AvgBitRate = bitRate;
        // A maximum below the new average would be raised to it by the encoder.
        break;
    case MPEGVideoEncoder_RateControlMode_VBR_Manual:
        video.MVBR_MaxBitRate = bitRate;
        break;
    case MPEGVideoEncoder_RateControlMode_VBR_Auto:
        video.AVBR_MaxBitRate = bitRate;
        break;
    case MPEGVideoEncoder_RateControlMode_CQ:
    case MPEGVideoEncoder_RateControlMode_Realtime_CQ:
        video.CQ_MaxBitRate = bitRate;
        break;
    }
}

} // namespace larkeen
