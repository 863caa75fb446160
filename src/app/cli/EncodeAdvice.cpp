/*
 * Turns the video encoder's refusals and a mismatched configuration into short hints that name a
 * level, template or option. VideoStreamFacts asks the encoder for the stream's size, coded frame
 * rate, bit rate and buffer with the profile and level check turned off. SmallestLevelAdmitting
 * then walks the levels from Low upward against those values. AdviseOnRefusal recognises a refusal
 * by its exact wording and returns Before and After lines. EncodeWarnings and StreamTypeNotice
 * compare the configuration as loaded with the one that is encoded. The helpers return an empty
 * string for "no advice", and AddLine drops it.
 */
#include "app/cli/EncodeAdvice.h"

#include <algorithm>
#include <cmath>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/video/FrameRateCodes.h"
#include "MPEGEncoder/video/VideoParamCheck.h"
#include "app/job/EncoderParamsFromConfig.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// The encoder's refusals this advice answers, as it words them.
constexpr const char* kSizeRefusal = "This image size is not allowed at the selected level";
// These texts must match the encoder's messages exactly: AdviseOnRefusal compares them with == or
// as a prefix, so a changed wording means the refusal gets no advice.
constexpr const char* kSampleRateRefusal = "This image sampling rate is not allowed at the selected level";
constexpr const char* kHighFrameRateRefusal = "The specified level cannot handle frame rates above 30fps";
constexpr const char* kCombinationRefusal = "This combination of profile and level is not defined";
// A bit-rate refusal has the rate between these two parts, so it is recognised by its start plus a
// search for its end.
constexpr const char* kBitRateRefusalStart = "This bit rate (";
constexpr const char* kBitRateRefusalEnd = "is too large for the selected level";
constexpr const char* kLevelVBVRefusal = "This VBV buffer size is too large for the selected level";
constexpr const char* kVBVRangeRefusalStart = "The VBV buffer size is invalid.";

// Levels from the most to the least restrictive.
constexpr int32_t kLevelsUpward[] = {MPEGLevel_Low, MPEGLevel_Main, MPEGLevel_High1440, MPEGLevel_High};

// Frame sizes offered with --size, largest first: the high-definition and the
// television sizes.
struct TFrameSize {
    int Width, Height;
};
// The order matters: LargestSizeAtLevel returns the first entry that a level admits, so the list
// must run from largest to smallest.
constexpr TFrameSize kStandardSizes[] = {{1920, 1080}, {1440, 1080}, {1280, 720}, {720, 576},
                                         {720, 480},   {352, 288},   {352, 240}};

// The high-definition templates, smallest first.
struct THDTemplate {
    const char* Name;
    int Width, Height;
    int32_t Level;
};
// HighDefinitionChoice picks entry 0 for pictures within 1280x720 and falls back to it, so the
// smaller template must stay first.
constexpr THDTemplate kHDTemplates[] = {{"MPEG2_HD720", 1280, 720, MPEGLevel_High1440},
                                        {"MPEG2_HD1080", 1920, 1080, MPEGLevel_High}};

// MPEG-1 pictures above this size are beyond what its generic template is
// meant for; at or below it no bit-rate warning is given.
constexpr int kMPEG1TypicalWidth = 352;
constexpr int kMPEG1TypicalHeight = 288;
// The largest MPEG-1 video bit rate, in kbit/s.
constexpr int64_t kMaxMPEG1KBitRate = 104857;
// Suggested bit rates are rounded up to this many kbit/s.
constexpr int64_t kSuggestedRateStepKBit = 100;

// rfind with position 0 only looks for a match that begins at the first character, so this is a
// prefix test that never scans the rest of the text.
bool StartsWith(const std::string& text, const char* start) {
    return text.rfind(start, 0) == 0;
}

// All four limits must hold. For example, 720x576 at 25fps is 10,368,000 samples per second, which
// is checked against MaxSampleRate. Any rate above 30fps also needs AllowsHighFrameRates.
bool SizeAdmitted(const TMPEGProfileLevelInfo& level, int width, int height, double fps) {
    return width <= level.MaxWidth && height <= level.MaxHeight &&
           fps * width * height <= static_cast<double>(level.MaxSampleRate) &&
           (fps <= 30 || level.AllowsHighFrameRates);
}

// Gives the "WxH at Rfps" text that LevelAdvice puts into its sentences, using the coded frame
// rate.
std::string StreamText(const TVideoStreamFacts& f) {
    return Format("%dx%d at %sfps", f.Width, f.Height, FrameRateText(f.CodedFrameRate).c_str());
}

// The largest standard size the level takes at the stream's frame rate.
std::optional<TFrameSize> LargestSizeAtLevel(int32_t profile, int32_t level, double fps) {
    // No Defined check is made here, so an undefined profile and level combination is judged only
    // by its size limits.
    const TMPEGProfileLevelInfo info = LookupProfileLevel(profile, level);
    for (const TFrameSize& s : kStandardSizes)
        if (SizeAdmitted(info, s.Width, s.Height, fps)) return s;
    return std::nullopt;
}

// "--template MPEG2_HD720" (with the level the frame rate needs, when it is
// above the template's own), for a picture of the stream's size and rate.
std::optional<std::string> HighDefinitionChoice(const TVideoStreamFacts& stream) {
    auto choiceFor = [&](const THDTemplate& t) -> std::optional<std::string> {
        TVideoStreamFacts facts;
        facts.Width = t.Width;
        facts.Height = t.Height;
        facts.CodedFrameRate = stream.CodedFrameRate;
        facts.VBVBufferSizeAuto = true;
        const std::optional<int> level = SmallestLevelAdmitting(MPEGProfile_Main, facts);
        if (!level) return std::nullopt;
        std::string text = Format("--template %s", t.Name);
        // Smaller level numbers are the higher levels.
        if (*level < t.Level) text += Format(" --set Video.Level=%d", *level);
        return text;
    };
    // Pictures within 1280x720 take the 720 template, and anything larger takes the 1080 one.
    const THDTemplate& fitting =
        stream.Width <= kHDTemplates[0].Width && stream.Height <= kHDTemplates[0].Height ? kHDTemplates[0]
                                                                                         : kHDTemplates[1];
    if (auto choice = choiceFor(fitting)) return choice;
    return choiceFor(kHDTemplates[0]); // a frame rate the larger one cannot carry
}

// The line below a refusal that a higher level answers.
std::string LevelAdvice(const TMPEGVideoConfig& v, const TVideoStreamFacts& facts, const std::string& what) {
    // Returns nothing when the configured level already is the smallest level that admits the
    // stream, because then the refusal has another cause.
    const std::optional<int> level = SmallestLevelAdmitting(v.Profile, facts);
    if (level && *level == v.Level) return {}; // nothing the level can change
    if (!level) {
        std::string text = Format("No level of the %s admits %s",
                                  LookupProfileLevel(v.Profile, v.Level).ProfileName.c_str(), what.c_str());
        // The hint to turn off the check is left out when the configuration locks that setting.
        if (!v.CheckProfile_and_Level_ReadOnly)
            text += "; --set Video.CheckProfile_and_Level=False encodes it without the level check";
        return text + ".";
    }
    const std::string name = LookupProfileLevel(v.Profile, *level).LevelName;
    if (v.Level_ReadOnly)
        return Format("%s is the smallest level that admits %s, but this configuration locks the level.",
                      name.c_str(), what.c_str());
    return Format("%s is the smallest level that admits %s: add --set Video.Level=%d.", name.c_str(),
                  what.c_str(), *level);
}

// "--size WxH fits the picture into Main Level." when the size is free.
std::string SizeAdvice(const TMPEGVideoConfig& v, const TVideoStreamFacts& facts) {
    // A configuration that fixes either side gets no --size hint.
    if (v.Width_ReadOnly || v.Height_ReadOnly) return {};
    const std::optional<TFrameSize> size = LargestSizeAtLevel(v.Profile, v.Level, facts.CodedFrameRate);
    if (!size) return {};
    return Format("--size %dx%d fits the picture into %s.", size->Width, size->Height,
                  LookupProfileLevel(v.Profile, v.Level).LevelName.c_str());
}

std::string VBVAdvice(const TMPEGVideoConfig& v) {
    // An empty string tells AddLine to drop the line.
    if (v.VBVBufferSize_ReadOnly) return {};
    return "--set Video.VBVBufferSize=0 lets the encoder choose the buffer size.";
}

void AddLine(std::vector<std::string>& lines, std::string line) {
    if (!line.empty()) lines.push_back(std::move(line));
}

} // namespace

std::optional<TVideoStreamFacts> VideoStreamFacts(const TMPEGConfig& config) {
    // The profile and level check is switched off so that CheckParams refuses only for other
    // reasons. A level refusal therefore still yields facts.
    TMPEGVideoEncoderParams params = MakeVideoEncoderParams(config, false);
    params.CheckProfile_and_Level = false;
    TMPEGVideoStreamValues values;
    try {
        values = CheckParams(params);
    } catch (const EMPEGVideoEncoderError&) {
        return std::nullopt;
    }
    TVideoStreamFacts f;
    f.Width = params.Width;
    f.Height = params.Height;
    // After these assignments the level rules can be tested here without running the encoder
    // again.
    f.CodedFrameRate = static_cast<double>(values.CodedFrameRate);
    f.NominalBitRate = values.NominalBitRate;
    f.VBVBufferSize = values.VBVBufferSize;
    f.VBVBufferSizeAuto = values.VBVBufferSizeAuto;
    return f;
}

std::optional<int> SmallestLevelAdmitting(int profile, const TVideoStreamFacts& facts) {
    for (int32_t level : kLevelsUpward) {
        const TMPEGProfileLevelInfo info = LookupProfileLevel(profile, level);
        if (!info.Defined || !SizeAdmitted(info, facts.Width, facts.Height, facts.CodedFrameRate)) continue;
        // The cast comes before the multiplication so that Mbps times 1,000,000 is done in 64
        // bits.
        if (facts.NominalBitRate > int64_t(info.MaxBitRateMbps) * 1000000) continue;
        // A buffer the encoder chose is cut down to the level's own.
        if (!facts.VBVBufferSizeAuto && facts.VBVBufferSize > info.MaxVBVKB * 1024) continue;
        return level;
    }
    return std::nullopt;
}

namespace {

const char* StreamTypeText(TMPEGConfig_OutputStreamType type) {
    switch (type) {
    case MPEG_OutputStreamType_VideoOnly:
        return "a video elementary stream";
    case MPEG_OutputStreamType_AudioOnly:
        return "an audio elementary stream";
    case MPEG_OutputStreamType_System_VideoOnly:
        return "a system stream with video only";
    case MPEG_OutputStreamType_System_AudioOnly:
        return "a system stream with audio only";
    default:
        // Covers the system stream with both video and audio, and any other value.
        return "a system stream with video and audio";
    }
}

} // namespace

std::optional<std::string> StreamTypeNotice(const TMPEGConfig& loaded, const TMPEGConfig& chosen,
                                            bool hasVideo, bool hasAudio) {
    if (loaded.OutputStreamType == chosen.OutputStreamType) return std::nullopt;
    // Missing audio is tested first, so a source with neither kind is explained as having no
    // sound. A source with both kinds gets the note without a reason.
    const char* why = !hasAudio   ? "the source has no sound"
                      : !hasVideo ? "the source has no pictures"
                                  : nullptr;
    std::string line =
        Format("note: the output is %s, not %s as the configuration says",
               StreamTypeText(chosen.OutputStreamType), StreamTypeText(loaded.OutputStreamType));
    if (why) line += Format(", because %s", why);
    return line + ".";
}

std::vector<std::string> EncodeWarnings(const TMPEGConfig& loaded, const TMPEGConfig& chosen) {
    std::vector<std::string> lines;
    const TMPEGVideoConfig& v = chosen.Video;
    // The warning is only for MPEG-1 output that carries video. Larger MPEG-2 pictures get the
    // level checks instead.
    if (v.StreamType != MPEGVideoEncoder_StreamType_MPEG1 || !OutputHasVideo(chosen)) return lines;
    // The code goes on when either side exceeds 352x288.
    if (v.Width <= kMPEG1TypicalWidth && v.Height <= kMPEG1TypicalHeight) return lines;
    const auto now = VideoStreamFacts(chosen);
    const auto own = VideoStreamFacts(loaded);
    // If either configuration is refused, nothing is said here, because the encode that follows
    // reports the refusal.
    if (!now || !own) return lines; // the encoder will say what is wrong
    auto bitsPerPixel = [](const TVideoStreamFacts& f) {
        // Bits per pixel is the bit rate divided by pixels per second. For example, 1,150,000
        // bit/s at 352x288 and 25fps gives about 0.454.
        return static_cast<double>(f.NominalBitRate) / (double(f.Width) * f.Height * f.CodedFrameRate);
    };
    const double ownBits = bitsPerPixel(*own);
    const double nowBits = bitsPerPixel(*now);
    // No warning is given unless the chosen picture gets fewer bits per pixel than the loaded one.
    if (nowBits >= ownBits) return lines;

    // This keeps the loaded bits per pixel at the new size. For example, 0.454 at 720x576 and
    // 25fps needs 4704.5 kbit/s, which rounds up in 100 kbit/s steps to 4800. That value is then
    // capped by the MPEG-1 maximum and the configuration's maximum bit rate.
    const double needed = ownBits * now->Width * now->Height * now->CodedFrameRate / 1000;
    int64_t kbit = static_cast<int64_t>(std::ceil(needed / kSuggestedRateStepKBit)) * kSuggestedRateStepKBit;
    kbit = std::min({kbit, kMaxMPEG1KBitRate, int64_t(v.EffectiveMaxBitRate() / 1000)});
    std::string line =
        Format("warning: %dx%d at %d kbit/s gets %.3f bits per pixel, far below the %.3f this configuration "
               "gives %dx%d; "
               "raise the rate (--video-bitrate %d) or fit the picture (--size %dx%d)",
               now->Width, now->Height, static_cast<int>(now->NominalBitRate / 1000), nowBits, ownBits,
               own->Width, own->Height, static_cast<int>(kbit), own->Width, own->Height);
    // Added only when some Main-profile level admits a high-definition template at the stream's
    // frame rate.
    if (auto hd = HighDefinitionChoice(*now)) line += ", or encode MPEG-2 in high definition (" + *hd + ")";
    lines.push_back(line + ".");
    return lines;
}

TRefusalAdvice AdviseOnRefusal(const std::string& message, const TMPEGConfig& loaded,
                               const TMPEGConfig& chosen) {
    TRefusalAdvice advice;
    const TMPEGVideoConfig& v = chosen.Video;
    // A buffer outside the valid range is not a level matter, so only the option that lets the
    // encoder choose the buffer is offered.
    if (StartsWith(message, kVBVRangeRefusalStart)) {
        AddLine(advice.After, VBVAdvice(v));
        return advice;
    }
    const bool size = message == kSizeRefusal;
    const bool sampleRate = message == kSampleRateRefusal;
    const bool bitRate =
        StartsWith(message, kBitRateRefusalStart) && message.find(kBitRateRefusalEnd) != std::string::npos;
    const bool vbv = message == kLevelVBVRefusal;
    // The frame-rate and profile/level combination refusals have no flag of their own. They only
    // get the level line below.
    if (!size && !sampleRate && !bitRate && !vbv && message != kHighFrameRateRefusal &&
        message != kCombinationRefusal)
        return advice;
    const std::optional<TVideoStreamFacts> facts = VideoStreamFacts(chosen);
    // If the configuration fails the encoder's other checks, there are no facts to advise on, and
    // both lists stay empty.
    if (!facts) return advice;

    std::string what = StreamText(*facts);
    // For a bit-rate refusal the rate is named too, because it is part of what the level must
    // admit.
    if (bitRate) what += Format(", %d kbit/s", static_cast<int>(facts->NominalBitRate / 1000));
    AddLine(advice.After, LevelAdvice(v, *facts, what));
    if (size || sampleRate) AddLine(advice.After, SizeAdvice(v, *facts));
    if (bitRate) {
        // This is the configured level's maximum in kbit/s. Any rate at or below it keeps the
        // level.
        const int maxKBit = LookupProfileLevel(v.Profile, v.Level).MaxBitRateMbps * 1000;
        AddLine(advice.After, Format("--video-bitrate %d (kbit/s, or less) keeps %s.", maxKBit,
                                     LookupProfileLevel(v.Profile, v.Level).LevelName.c_str()));
    }
    if (vbv) AddLine(advice.After, VBVAdvice(v));

    // A configuration that takes the source's size: a larger source wants the
    // high-definition templates, or a smaller picture.
    const TMPEGVideoConfig& own = loaded.Video;
    // The Before line depends on the loaded configuration: when it fixes neither side, the picture
    // took its size from the source.
    if (size && !own.Width_ReadOnly && !own.Height_ReadOnly) {
        const TMPEGProfileLevelInfo level = LookupProfileLevel(v.Profile, v.Level);
        std::string line = Format("%dx%d is larger than %s allows (%dx%d)", facts->Width, facts->Height,
                                  level.LevelName.c_str(), level.MaxWidth, level.MaxHeight);
        std::vector<std::string> ways;
        if (auto hd = HighDefinitionChoice(*facts)) ways.push_back(*hd + " encodes it in high definition");
        if (auto sd = LargestSizeAtLevel(v.Profile, v.Level, facts->CodedFrameRate))
            ways.push_back(
                Format("--size %dx%d fits it into %s", sd->Width, sd->Height, level.LevelName.c_str()));
        // The first way follows a colon and the others follow commas. When no way is found, the
        // line ends after the size limits.
        for (size_t i = 0; i < ways.size(); ++i) line += (i == 0 ? ": " : ", ") + ways[i];
        advice.Before.push_back(line + ".");
    }
    return advice;
}

} // namespace larkeen
