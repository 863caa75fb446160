/*
 * The top-level configuration. Assign copies it whole, the property table nests the video, audio
 * and system parts as objects, and GetSummaryText builds the one-line description from the video
 * settings.
 */
#include "app/config/MPEGConfig.h"

#include <charconv>

#include "MPEGEncoder/video/FrameRateCodes.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// printf's "%g", but always with "." (printf follows the locale).
std::string FormatG(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    // to_chars ignores the locale, and the general form with precision 6 matches %g, so 2.5 gives
    // "2.5". If the conversion fails, the text is "0".
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string RateControlText(const TMPEGVideoConfig& v) {
    switch (v.RateControlMode) {
    case MPEGVideoEncoder_RateControlMode_CBR:
        // Bit rates are divided by 1000 in integers, so 1150000 shows as "CBR 1150kbps".
        return Format("CBR %dkbps", v.CBR_BitRate / 1000);
    case MPEGVideoEncoder_RateControlMode_VBR_2PASS:
        return Format("VBR %dkbps", v.VBR_AvgBitRate / 1000);
    case MPEGVideoEncoder_RateControlMode_VBR_Manual:
        return Format("MVBR %dkbps", v.MVBR_MaxBitRate / 1000);
    case MPEGVideoEncoder_RateControlMode_VBR_Auto:
        return "CQ_VBR quality " + FormatG(v.AVBR_Quality);
    case MPEGVideoEncoder_RateControlMode_CQ:
        return "CQ quality " + FormatG(v.CQ_Quality);
    case MPEGVideoEncoder_RateControlMode_Realtime_CBR:
        return Format("RT_CBR %dkbps", v.CBR_BitRate / 1000);
    case MPEGVideoEncoder_RateControlMode_Realtime_CQ:
        return "RT_CQ quality " + FormatG(v.CQ_Quality);
    }
    // A value outside the seven listed modes gives an empty text.
    return {};
}

} // namespace

// A source of this class, or of one derived from it, is copied with the defaulted operator=; any
// other source goes to the base class.
void TMPEGConfig::Assign(const TPersistent& source) {
    if (const auto* src = dynamic_cast<const TMPEGConfig*>(&source)) {
        *this = *src;
        return;
    }
    TPersistent::Assign(source);
}

const TPropList& TMPEGConfig::Properties() const {
    using C = TMPEGConfig;
    static const TPropList props{
        Prop::String("Text", &C::Text),
        Prop::String("Description", &C::Description),
        Prop::Enum("OutputStreamType", &C::OutputStreamType),
        Prop::Bool("OutputStreamType_ReadOnly", &C::OutputStreamType_ReadOnly),
        Prop::Object("Video", &C::Video),
        Prop::Object("Audio", &C::Audio),
        Prop::Object("System", &C::System),
    };
    return props;
}

std::string TMPEGConfig::GetSummaryText() const {
    std::string text;
    if (OutputStreamHasVideo(OutputStreamType)) {
        // Any other video stream type gets no prefix, and the text then begins with the space
        // added below.
        if (Video.StreamType == MPEGVideoEncoder_StreamType_MPEG1)
            text = "MPEG-1";
        else if (Video.StreamType == MPEGVideoEncoder_StreamType_MPEG2)
            text = "MPEG-2";
        text += Format(" %dx%d", Video.Width, Video.Height);
        text += ' ';
        text += FrameRateText(MaterialFrameRate(Video.FrameRate));
        text += "fps ";
        text += RateControlText(Video);
    }
    // Text "VCD" gives "VCD (MPEG-1 352x240 ...)". For an audio-only type the inner part is empty,
    // which gives "VCD ()".
    if (!Text.empty()) text = Format("%s (%s)", Text.c_str(), text.c_str());
    return text;
}

} // namespace larkeen
