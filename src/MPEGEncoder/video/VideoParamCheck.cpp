/*
 * Normalises the encoder parameters in place, checks them and derives the stream-wide values the
 * header writer and rate control use. CheckParams first rounds the three bit rates, then calls the
 * checks in a fixed order, and later steps read what earlier ones stored in the values record:
 * CheckVBV needs the nominal bit rate and frame rate, and the profile and level check needs the
 * coded frame rate and whether the VBV size was chosen automatically. Any failed rule throws
 * through Fail, so a partly normalised record can remain after an error. LookupProfileLevel joins
 * the per-profile switches with the per-level table kLevels.
 */
#include "MPEGEncoder/video/VideoParamCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/video/FrameRateCodes.h"
#include "platform/StrUtils.h"

namespace larkeen {

// ---------------------------------------------------------------------------
// Profiles and levels

namespace {

// One level's limits, copied field by field into TMPEGProfileLevelInfo when the level matches.
struct TLevelRow {
    int32_t Level;
    const char* Name;
    int32_t MaxFCodeH, MaxFCodeV, MaxWidth, MaxHeight;
    int64_t MaxSampleRate;
    int32_t MaxBitRateMbps, MaxVBVKB;
    bool AllowsHighFrameRates;
};

// Every level CombinationDefined accepts has a row here, so a defined combination always gets real
// limits rather than the zero defaults.
constexpr TLevelRow kLevels[] = {
    {MPEGLevel_High, "High Level", 9, 5, 1920, 1152, 62668800, 80, 1194, true},
    {MPEGLevel_High1440, "High-1440 Level", 9, 5, 1440, 1152, 47001600, 60, 896, true},
    {MPEGLevel_Main, "Main Level", 8, 5, 720, 576, 10368000, 15, 224, false},
    {MPEGLevel_Low, "Low Level", 7, 4, 352, 288, 3041280, 4, 58, false},
};

// Null for an unknown profile; the caller then builds a "#N Profile" name.
const char* ProfileName(int32_t profile) {
    switch (profile) {
    case MPEGProfile_Simple:
        return "Simple Profile";
    case MPEGProfile_Main:
        return "Main Profile";
    case MPEGProfile_SNR:
        return "SNR Profile";
    case MPEGProfile_Spatial:
        return "Spatial Profile";
    case MPEGProfile_High:
        return "High Profile";
    case MPEGProfile_422:
        return "4:2:2 Profile";
    default:
        return nullptr;
    }
}

// The only profile and level pairs treated as defined; SNR and Spatial profiles are never defined
// here.
bool CombinationDefined(int32_t profile, int32_t level) {
    switch (profile) {
    case MPEGProfile_Main:
        return level == MPEGLevel_Low || level == MPEGLevel_Main || level == MPEGLevel_High1440 ||
               level == MPEGLevel_High;
    case MPEGProfile_High:
        return level == MPEGLevel_Main || level == MPEGLevel_High1440 || level == MPEGLevel_High;
    case MPEGProfile_Simple:
    case MPEGProfile_422:
        return level == MPEGLevel_Main;
    default:
        return false;
    }
}

// Only these five pairs get a short name appended in parentheses.
const char* ShortName(int32_t profile, int32_t level) {
    if (profile == MPEGProfile_Main && level == MPEGLevel_Low) return "MP@LL";
    if (profile == MPEGProfile_Main && level == MPEGLevel_Main) return "MP@ML";
    if (profile == MPEGProfile_Main && level == MPEGLevel_High) return "MP@HL";
    if (profile == MPEGProfile_High && level == MPEGLevel_High) return "HP@HL";
    if (profile == MPEGProfile_422 && level == MPEGLevel_Main) return "422P@ML";
    return nullptr;
}

} // namespace

// Per-profile flags come from the profile alone, so they are filled even when the combination is
// undefined.
TMPEGProfileLevelInfo LookupProfileLevel(int32_t profile, int32_t level) {
    TMPEGProfileLevelInfo info;
    info.Defined = CombinationDefined(profile, level);

    const char* pn = ProfileName(profile);
    info.ProfileName = pn ? pn : Format("#%d Profile", profile);
    info.AllowsBPictures = profile != MPEGProfile_Simple;
    info.AllowsNon420 = profile == MPEGProfile_High || profile == MPEGProfile_422;
    info.Allows11BitDC = profile == MPEGProfile_High;

    info.LevelName = Format("#%d Level", level);
    for (const TLevelRow& row : kLevels) {
        if (row.Level != level) continue;
        info.LevelName = row.Name;
        info.MaxFCodeH = row.MaxFCodeH;
        info.MaxFCodeV = row.MaxFCodeV;
        info.MaxWidth = row.MaxWidth;
        info.MaxHeight = row.MaxHeight;
        info.MaxSampleRate = row.MaxSampleRate;
        info.MaxBitRateMbps = row.MaxBitRateMbps;
        info.MaxVBVKB = row.MaxVBVKB;
        info.AllowsHighFrameRates = row.AllowsHighFrameRates;
    }

    // For example, Main profile with Main level gives "Main Profile & Main Level (MP@ML)".
    info.Name = info.ProfileName + " & " + info.LevelName;
    if (const char* shortName = ShortName(profile, level))
        info.Name = Format("%s (%s)", info.Name.c_str(), shortName);
    return info;
}

// ---------------------------------------------------------------------------
// Parameter checks

namespace {

// Largest bit rates the header fields can carry (units of 400 bit/s).
constexpr int64_t kMaxBitRateMPEG2 = 429496729200;
constexpr int64_t kMaxBitRateMPEG1 = 104857200;
// Largest multiple of 400 the record's 32-bit fields hold.
constexpr int64_t kMaxStoredBitRate = std::numeric_limits<int32_t>::max() / 400 * 400;

constexpr int64_t kMaxVBVMPEG2 = 536868864;
constexpr int64_t kMaxVBVMPEG1 = 2095104;

// Throwing ends CheckParams at the first violated rule.
[[noreturn]] void Fail(const std::string& message) {
    throw EMPEGVideoEncoderError(message);
}

// Positive values round up, negative ones toward zero, and zero stays zero: 1150001 gives 1150400
// and -450 gives -400. The 64-bit arithmetic keeps value + 399 from overflowing near the int32_t
// maximum before the cap applies.
int32_t RoundUpTo400(int32_t value) {
    int64_t v = value;
    int64_t q = v >= 0 ? (v + 399) / 400 : -((-v) / 400);
    return static_cast<int32_t>(std::min(q * 400, kMaxStoredBitRate));
}

// A NaN fails both comparisons and so is rejected.
bool IsQuality(double q) {
    return q >= 0 && q <= 100;
}

// Chroma range is checked before the MPEG-1 rule, and 4:4:4 is refused for MPEG-2 as well.
void CheckFormat(const TMPEGVideoEncoderParams& p, bool mpeg2) {
    if (p.YUVFormat < 1 || p.YUVFormat > 3) Fail("Invalid YUV format");
    if (!mpeg2 && p.YUVFormat != 1) Fail("For MPEG-1, YUV formats other than 4:2:0 are not allowed");
    if (p.YUVFormat == 3) Fail("YUV Format 4:4:4 not supported");
    if (!mpeg2 && p.Interlace) Fail("MPEG-1 video cannot be interlaced");

    if (p.Width < 1 || p.Height < 1 || p.Width > 4095 || p.Height > 4095)
        Fail("Screen size must be within the range of 8x8 to 4088x4088");
    // Together with the 1..4095 range, this leaves sizes 8 to 4088 in steps of 8.
    if (p.Width % 8 != 0 || p.Height % 8 != 0) Fail("The frame width and height must both be multiples of 8");
}

void CheckGOP(TMPEGVideoEncoderParams& p) {
    if (p.GOP_I_FrameCount < 1) Fail("The I-frame count in the GOP structure is invalid");
    if (p.GOP_P_FrameCount < 0) Fail("The P-frame count in the GOP structure is invalid");
    if (p.GOP_B_FrameCount < 0) Fail("The B-frame count in the GOP structure is invalid");
    // Without P frames there are no B frames, so the B count is cleared rather than rejected.
    if (p.GOP_P_FrameCount == 0) p.GOP_B_FrameCount = 0;
}

// The material rate divides the code's rate by the divisor; with 3:2 pulldown, code 1 is written
// as 4 and code 2 as 5, and CodedFrameRate follows the written code.
void CheckFrameRate(TMPEGVideoEncoderParams& p, bool mpeg2, TMPEGVideoStreamValues& v) {
    auto setting = DecodeFrameRate(p.FrameRate);
    if (!setting) Fail("The frame rate is invalid");
    v.FrameRateCode = setting->Code;
    v.FrameRateDivisor = setting->Divisor;
    TFraction rate = *FrameRateCodeRate(setting->Code);
    v.FrameRate =
        static_cast<long double>(rate.Num) / (static_cast<long double>(rate.Den) * setting->Divisor);
    // Any divisor above 1 turns off B frames.
    if (setting->Divisor > 1) p.GOP_B_FrameCount = 0;

    v.CodedFrameRateCode = setting->Code;
    if (p.PullDown32) {
        if (!mpeg2) Fail("3:2 pulldown cannot be performed for MPEG-1");
        if (p.Interlace) Fail("3:2 pulldown and (de?)interlace cannot be used together");
        if (setting->Code == 1)
            v.CodedFrameRateCode = 4;
        else if (setting->Code == 2)
            v.CodedFrameRateCode = 5;
        else
            Fail("3:2 pulldown cannot be used unless the frame rate is 23.976fps or 24fps");
    }
    TFraction coded = *FrameRateCodeRate(v.CodedFrameRateCode);
    v.CodedFrameRate = static_cast<long double>(coded.Num) / static_cast<long double>(coded.Den);
}

void CheckRateControl(TMPEGVideoEncoderParams& p, bool mpeg2, TMPEGVideoStreamValues& v) {
    const int64_t limit = mpeg2 ? kMaxBitRateMPEG2 : kMaxBitRateMPEG1;
    auto bitRateTooHigh = [&] {
        Fail(mpeg2 ? "For MPEG-2 you must select a bitrate no higher than 429 Gbits/s"
                   : "For MPEG-1 you must select a bitrate no higher than 104 Mbits/s");
    };
    auto maxBitRateTooHigh = [&] {
        Fail(mpeg2 ? "For MPEG-2 you must select a maximum bitrate no higher than 429 Gbits/s"
                   : "For MPEG-1 you must select a maximum bitrate no higher than 104 Mbits/s");
    };

    // Defaults taken from the parameters; the CBR and VBR_Auto modes overwrite MinBitRate, and CBR
    // also overwrites Padding.
    v.MinBitRate = p.MinBitRate;
    v.Padding = p.EnablePadding;
    switch (p.RateControlMode) {
    case MPEGVideoEncoder_RateControlMode_CBR:
    case MPEGVideoEncoder_RateControlMode_Realtime_CBR:
        if (p.BitRate < 1) Fail("The bit rate must be at least 1");
        if (p.BitRate > limit) bitRateTooHigh();
        // CBR pins the minimum to the rate and forces padding in both the parameters and the
        // derived values.
        p.MinBitRate = p.BitRate;
        p.EnablePadding = true;
        v.NominalBitRate = v.MinBitRate = v.SectionBitRate = p.BitRate;
        v.Padding = true;
        break;

    case MPEGVideoEncoder_RateControlMode_VBR_2PASS: {
        if (p.BitRate < 1) Fail("The average bit rate must be at least");
        if (p.MaxBitRate < 0) Fail("The maximum bit rate must be at least 0");
        if (p.MinBitRate < 0) Fail("The minimum bit rate must be at least 0");
        if (p.BitRate > limit)
            Fail(mpeg2 ? "For MPEG-2 you must select an average bitrate no higher than 429 Gbits/s"
                       : "For MPEG-1 you must select an average bitrate no higher than 104 Mbits/s");
        v.AnalysisNeeded = true;
        if (p.MaxBitRate > limit) maxBitRateTooHigh();
        // A chosen maximum must still fit the header's bit_rate field.
        if (p.MaxBitRate < 1) {
            // An unset maximum becomes 1.5 times the average, capped by the header limit and the
            // stored limit; for an average of 1000000 the maximum becomes 1500000 and an unset
            // minimum 300000.
            int64_t chosen = static_cast<int64_t>(std::ceil(1.5 * p.BitRate));
            p.MaxBitRate = static_cast<int32_t>(std::min({chosen, limit, kMaxStoredBitRate}));
        }
        if (p.MinBitRate < 1) p.MinBitRate = static_cast<int32_t>(std::ceil(0.3 * p.BitRate));
        // Keeps minimum ≤ average ≤ maximum: a chosen maximum below the average is raised to it,
        // and a minimum above it is lowered.
        p.MinBitRate = std::min(p.BitRate, p.MinBitRate);
        p.MaxBitRate = std::max(p.BitRate, p.MaxBitRate);
        // In two-pass mode the headers carry the maximum, while the first rate section uses the
        // average.
        v.NominalBitRate = p.MaxBitRate;
        v.MinBitRate = p.MinBitRate;
        v.SectionBitRate = p.BitRate;
        break;
    }

    case MPEGVideoEncoder_RateControlMode_VBR_Manual:
        if (p.MaxBitRate < 1) Fail("The maximum bit rate must be at least 1");
        if (p.MaxBitRate > limit) bitRateTooHigh();
        v.NominalBitRate = v.SectionBitRate = p.MaxBitRate;
        break;

    case MPEGVideoEncoder_RateControlMode_VBR_Auto:
        if (!IsQuality(p.Quality)) Fail("Quality must be in the rage 0-100");
        if (p.MaxBitRate < 1) Fail("The maximum bit rate must be at least 1");
        if (p.MinBitRate < 0) Fail("The minimum bit rate must be at least 0");
        if (p.MaxBitRate > limit) maxBitRateTooHigh();
        // VBR_Auto raises any minimum below 16000 to 16000.
        p.MinBitRate = std::max(p.MinBitRate, 16000);
        v.MinBitRate = p.MinBitRate;
        v.NominalBitRate = v.SectionBitRate = p.MaxBitRate;
        v.SectionQuality = p.Quality;
        break;

    case MPEGVideoEncoder_RateControlMode_CQ:
    case MPEGVideoEncoder_RateControlMode_Realtime_CQ:
        if (!IsQuality(p.Quality)) Fail("Quality must be in the rage 0-100");
        if (p.MaxBitRate < 1) Fail("The maximum bit rate must be at least 1");
        if (p.MaxBitRate > limit) maxBitRateTooHigh();
        v.NominalBitRate = v.SectionBitRate = p.MaxBitRate;
        v.SectionQuality = p.Quality;
        break;

    default:
        Fail("The rate control mode is invalid");
    }
}

// units is ceil(R / (7 × fps × 2048)). For R = 1150000 at 25 fps: units = 4, lower = 8192, upper =
// trunc(1150000 × 0.72816… / 8 / 2048) × 2048 = 104448, recommended = min(65536, 104448) = 65536
// bytes.
void CheckVBV(TMPEGVideoEncoderParams& p, bool mpeg2, TMPEGVideoStreamValues& v) {
    const long double r = static_cast<long double>(v.NominalBitRate);
    const int64_t units = static_cast<int64_t>(std::ceil(r / 8 / v.FrameRate * 8 / 7 / 2048));
    int64_t upper = static_cast<int64_t>(std::trunc(r * 0.72816666666666666666L / 8 / 2048)) * 2048;
    // The upper bound is at least 2048 and at most the stream type's limit; lower and recommended
    // are capped by it, so lower never exceeds upper.
    upper = std::min(std::max<int64_t>(upper, 2048), mpeg2 ? kMaxVBVMPEG2 : kMaxVBVMPEG1);
    const int64_t lower = std::min(units * 2048, upper);
    const int64_t recommended = std::min(units * 16384, upper);

    // A zero size takes the recommendation and is flagged, so the level check may shrink it
    // instead of failing.
    if (p.VBVBufferSize == 0) {
        p.VBVBufferSize = static_cast<int32_t>(recommended);
        v.VBVBufferSizeAuto = true;
    } else {
        if (p.VBVBufferSize % 2048 != 0) Fail("The VBV buffer size must be a multiple of 2 KB");
        if (p.VBVBufferSize < lower || p.VBVBufferSize > upper)
            Fail(Format(
                "The VBV buffer size is invalid.  For MPEG-%d, %dKbits/s, %sfps, it must be in the range "
                "%d KB - %d KB (%d KB recommended) ",
                mpeg2 ? 2 : 1, static_cast<int>(v.NominalBitRate / 1000),
                FrameRateText(static_cast<double>(v.FrameRate)).c_str(), static_cast<int>(lower / 1024),
                static_cast<int>(upper / 1024), static_cast<int>(recommended / 1024)));
    }
    v.VBVBufferSize = p.VBVBufferSize;
}

// Runs only for MPEG-2 with CheckProfile_and_Level set, after the VBV size is known.
void CheckProfileAndLevel(TMPEGVideoEncoderParams& p, TMPEGVideoStreamValues& v) {
    TMPEGProfileLevelInfo info = LookupProfileLevel(p.Profile, p.Level);
    if (!info.Defined) Fail("This combination of profile and level is not defined");
    if (p.GOP_B_FrameCount > 0 && !info.AllowsBPictures)
        Fail("B frames are not allowed in the Simple profile");
    if (p.YUVFormat != 1 && !info.AllowsNon420)
        Fail("In the selected profile, YUV formats other than 4:2:0 are not allowed");
    if (p.DC_prec == 3 && !info.Allows11BitDC)
        Fail("In the selected profile, a DC coefficient precision of 11 bits is not allowed");
    if (v.CodedFrameRate > 30 && !info.AllowsHighFrameRates)
        Fail("The specified level cannot handle frame rates above 30fps");
    if (p.Width > info.MaxWidth || p.Height > info.MaxHeight)
        Fail("This image size is not allowed at the selected level");
    // Uses the coded rate: 720 × 576 at 25 fps gives 10368000, exactly the Main Level limit, which
    // passes.
    if (v.CodedFrameRate * p.Width * p.Height > static_cast<long double>(info.MaxSampleRate))
        Fail("This image sampling rate is not allowed at the selected level");
    if (v.NominalBitRate > int64_t(info.MaxBitRateMbps) * 1000000)
        Fail(Format("This bit rate (%d Kbits/s) is too large for the selected level",
                    static_cast<int>(v.NominalBitRate / 1000)));
    const int32_t maxVBV = info.MaxVBVKB * 1024;
    // An automatic size is clipped to the level's maximum in both records; a chosen size fails.
    if (p.VBVBufferSize > maxVBV) {
        if (!v.VBVBufferSizeAuto) Fail("This VBV buffer size is too large for the selected level");
        p.VBVBufferSize = v.VBVBufferSize = maxVBV;
    }
}

// Macroblocks round up per dimension: 352 × 240 gives 22 × 15 = 330, and at 30 fps 9900 per
// second, still within the limit. Only the two CBR modes qualify.
bool ConstrainedParameters(const TMPEGVideoEncoderParams& p, const TMPEGVideoStreamValues& v) {
    const int64_t macroblocks = int64_t((p.Width + 15) / 16) * ((p.Height + 15) / 16);
    const bool cbr = p.RateControlMode == MPEGVideoEncoder_RateControlMode_CBR ||
                     p.RateControlMode == MPEGVideoEncoder_RateControlMode_Realtime_CBR;
    return p.Width <= 768 && p.Height <= 576 && macroblocks <= 396 &&
           macroblocks * v.CodedFrameRate <= 9900 && v.CodedFrameRate <= 30 && cbr &&
           v.VBVBufferSize <= 40960 && v.NominalBitRate <= 1856000;
}

} // namespace

TMPEGVideoStreamValues CheckParams(TMPEGVideoEncoderParams& p) {
    TMPEGVideoStreamValues v;
    const bool mpeg2 = p.StreamType == MPEGVideoEncoder_StreamType_MPEG2;

    // Rounding comes first, so every later check and the stored parameters see multiples of 400.
    p.BitRate = RoundUpTo400(p.BitRate);
    p.MaxBitRate = RoundUpTo400(p.MaxBitRate);
    p.MinBitRate = RoundUpTo400(p.MinBitRate);

    CheckFormat(p, mpeg2);
    CheckGOP(p);
    if (p.AspectRatio < 1 || p.AspectRatio > 14) Fail("The aspect ratio is invalid");
    // The video format is range-checked only for MPEG-2.
    if (mpeg2 && (p.VideoFormat < 0 || p.VideoFormat > 4)) Fail("Invalid video format");
    // Must precede CheckRateControl and CheckVBV: the VBV bounds divide by the frame rate set
    // here.
    CheckFrameRate(p, mpeg2, v);
    CheckRateControl(p, mpeg2, v);
    if (p.RateModel != MPEGVideoEncoder_RateModel_Standard &&
        p.RateModel != MPEGVideoEncoder_RateModel_Adaptive)
        Fail("The rate model is invalid");
    CheckVBV(p, mpeg2, v);

    if (p.DC_prec < 0 || p.DC_prec > 3) Fail("The selected DC coefficient precision is invalid");
    if (!mpeg2 && p.DC_prec != 0) Fail("For MPEG-1 the DC coefficient precision must be set to 8");

    if (mpeg2 && p.CheckProfile_and_Level) CheckProfileAndLevel(p, v);

    // 4:2:2 at Main level is written as 133; otherwise profile × 16 + level, so Main profile (4)
    // at Main level (8) gives 72.
    v.ProfileAndLevelIndication = p.Profile == MPEGProfile_422 && p.Level == MPEGLevel_Main
                                      ? 133
                                      : static_cast<int32_t>(int64_t(p.Profile) * 16 + p.Level);
    // The constrained parameters flag is only ever set for MPEG-1 streams.
    v.ConstrainedParameters = !mpeg2 && ConstrainedParameters(p, v);
    return v;
}

} // namespace larkeen
