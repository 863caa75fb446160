/*
 * Builds the data behind the MPEG settings dialog's controls: a GOP preview line, the audio bit
 * rates allowed for a layer and channel mode with the entry to select, the offered audio stream
 * types and sampling frequencies, the frame-rate list with its lookup, and the profile/level,
 * YUV-format and DC-precision choices. No function here keeps state of its own. Each reads its
 * arguments and the encoder's tables (layer info, frame-rate decoding, profile/level lookup) and
 * returns a new value, so the dialog can call them in any order whenever a control changes.
 */
#include "app/config/SettingsDialogRules.h"

#include <algorithm>
#include <cmath>

#include "MPEGEncoder/audio/AudioTables.h"
#include "MPEGEncoder/video/FrameRateCodes.h"
#include "MPEGEncoder/video/VideoParamCheck.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Channel mode 3 selects the layer's mono rate bounds; every other mode takes the stereo bounds.
constexpr int kMonoChannelMode = 3;
constexpr int kDivisorForNonStandardGOP = 1;

// Appends text unless the preview is full; false once it is.
bool Append(std::string& out, char letter, int count) {
    // Letters go in one at a time so the length check runs before each one; a count of 0 or less
    // appends nothing and returns true.
    for (int i = 0; i < count; ++i) {
        if (out.size() >= kGOPPreviewMaxLength) return false;
        out += letter;
    }
    return true;
}

} // namespace

// ---- GOP preview -----------------------------------------------------------------------

std::string GOPPreviewText(int iCount, int pCount, int bCount, bool forEditing, int frameRateDivisor) {
    iCount = std::max(iCount, 0);
    pCount = std::max(pCount, 0);
    bCount = std::max(bCount, 0);
    std::string out;
    bool room = true;
    // A divisor of 0 or below also takes this branch, because the test is "at most 1".
    if (frameRateDivisor <= kDivisorForNonStandardGOP) {
        for (int group = 0; group < iCount && room; ++group) {
            // Trace for I=2, P=1, B=2, not for editing: group 0 gives "IBBP", group 1 adds "BB",
            // "I", "BBP", and the closing step adds "BB", giving "IBBPBBIBBPBB". With P=0 no B
            // letters appear at all, so 3, 0, 2 gives "III".
            if (group > 0 && pCount > 0) room = Append(out, 'B', bCount);
            room = room && Append(out, 'I', 1);
            // The && short-circuits, so a P letter is skipped once the B letters have filled the
            // preview.
            for (int p = 0; p < pCount && room; ++p) room = Append(out, 'B', bCount) && Append(out, 'P', 1);
        }
        if (room && !forEditing && pCount > 0) room = Append(out, 'B', bCount);
    } else {
        for (int group = 0; group < iCount && room; ++group)
            room = Append(out, 'I', 1) && Append(out, 'P', pCount);
    }
    // The ellipsis comes after the cut, so the text can exceed kGOPPreviewMaxLength by three
    // characters, plus the note.
    if (!room) out += kGOPPreviewEllipsis;
    if (frameRateDivisor > kDivisorForNonStandardGOP) out += " (GOP for non-standard frame rate)";
    return out;
}

// ---- Audio bit rate ----------------------------------------------------------------------

std::vector<int> AudioBitRateList(TMPEGAudioEncoder_StreamType layer, int channelMode) {
    // A stream-type value outside 0..2 reads the nearest end of kLayerInfo.
    const int index = std::clamp(static_cast<int>(layer), 0, 2);
    const mpegaudio::TLayerInfo& info = mpegaudio::kLayerInfo[index];
    const bool mono = channelMode == kMonoChannelMode;
    const int low = mono ? info.MonoMin : info.StereoMin;
    const int high = mono ? info.MonoMax : info.StereoMax;
    std::vector<int> list;
    // The table's order is kept; AudioBitRateChoice reads front() and back() as the smallest and
    // largest rates.
    for (int rate : info.BitRates)
        if (rate >= low && rate <= high) list.push_back(rate);
    return list;
}

int AudioBitRateChoice(const std::vector<int>& list, int previousKbps) {
    // An empty list, where no rate lies within the channel bounds, selects 0.
    if (list.empty()) return 0;
    const int wanted = std::clamp(previousKbps, list.front(), list.back());
    int choice = list.front();
    // The last rate not above wanted wins. For {32, 48, 56, 64}: 50 gives 48, 500 is cut to 64 and
    // gives 64, and 10 is raised to 32 and gives 32.
    for (int rate : list)
        if (rate <= wanted) choice = rate;
    return choice;
}

std::vector<TMPEGAudioEncoder_StreamType> OfferedAudioStreamTypes(bool layer3EncoderEnabled) {
    std::vector<TMPEGAudioEncoder_StreamType> types{MPEGAudioEncoder_StreamType_MPEG1_Layer1,
                                                    MPEGAudioEncoder_StreamType_MPEG1_Layer2};
    if (layer3EncoderEnabled) types.push_back(MPEGAudioEncoder_StreamType_MPEG1_Layer3);
    return types;
}

std::vector<int> OfferedSamplingFrequencies() {
    return {32000, 44100, 48000};
}

// ---- Frame rate ----------------------------------------------------------------------------

std::vector<int> FrameRateListValues(int current) {
    const std::span<const int> offered = OfferedFrameRates();
    std::vector<int> values(offered.begin(), offered.end());
    // A code that DecodeFrameRate rejects is not added. The list then holds only the offered
    // rates, and FrameRateListIndex reports -1 for that code.
    if (DecodeFrameRate(current) && FrameRateListIndex(values, current) < 0) values.push_back(current);
    return values;
}

int FrameRateListIndex(const std::vector<int>& values, int frameRate) {
    // Entries are compared by their decoded setting, not by the raw code. An undecodable frameRate
    // returns -1 before the loop, and undecodable entries never match.
    const std::optional<TFrameRateSetting> wanted = DecodeFrameRate(frameRate);
    if (!wanted) return -1;
    for (size_t i = 0; i < values.size(); ++i)
        if (DecodeFrameRate(values[i]) == wanted) return static_cast<int>(i);
    return -1;
}

// ---- Profile and level ----------------------------------------------------------------------

std::vector<TProfileLevelEntry> ProfileLevelList(int profile, int level) {
    // These pairs are always listed, in this order, whatever LookupProfileLevel says of them.
    static constexpr std::pair<int, int> kOffered[] = {
        {MPEGProfile_Main, MPEGLevel_Low},  {MPEGProfile_Main, MPEGLevel_Main},
        {MPEGProfile_Main, MPEGLevel_High}, {MPEGProfile_High, MPEGLevel_High1440},
        {MPEGProfile_High, MPEGLevel_High}, {MPEGProfile_422, MPEGLevel_Main},
    };
    std::vector<TProfileLevelEntry> list;
    bool listed = false;
    for (auto [p, l] : kOffered) {
        list.push_back({p, l, LookupProfileLevel(p, l).Name});
        // This only records whether the current pair is among the fixed entries, so that it is not
        // listed twice.
        listed = listed || (p == profile && l == level);
    }
    if (!listed) {
        const TMPEGProfileLevelInfo info = LookupProfileLevel(profile, level);
        // A current pair that is not a defined combination is left out, so the returned list then
        // has no entry for it.
        if (info.Defined) list.push_back({profile, level, info.Name});
    }
    return list;
}

std::vector<TValueText> YUVFormatList(int profile, int level) {
    std::vector<TValueText> list{{1, "4:2:0"}};
    // The values 1..3 are the codes of TMPEGVideoConfig::YUVFormat.
    if (LookupProfileLevel(profile, level).AllowsNon420) {
        list.push_back({2, "4:2:2"});
        list.push_back({3, "4:4:4"});
    }
    return list;
}

std::vector<TValueText> DCPrecisionList(int profile, int level) {
    std::vector<TValueText> list{{0, "8 bits"}, {1, "9 bits"}, {2, "10 bits"}};
    // The values 0..3 are DC_prec's codes for 8..11 bits.
    if (LookupProfileLevel(profile, level).Allows11BitDC) list.push_back({3, "11 bits"});
    return list;
}

} // namespace larkeen
