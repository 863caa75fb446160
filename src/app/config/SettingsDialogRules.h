// The rules behind the MPEG settings dialog's controls that are worth having
// without a window: the GOP preview line, the audio bit-rate list, the VBV and
// bit-rate entries (SettingsEntries.h), and the frame-rate and profile/level lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/MPEGConfigTypes.h"
#include "app/config/SettingsEntries.h"

namespace larkeen {

// ---- GOP preview -----------------------------------------------------------------------

// The preview never grows beyond this many letters: 999 groups of 999 P
// pictures each with 999 B pictures would be a billion letters.
constexpr size_t kGOPPreviewMaxLength = 1000;
constexpr std::string_view kGOPPreviewEllipsis = "...";

// One GOP as picture letters in display order. With divisor 1: per I group
// (B letters from the second group on when P > 0), "I", then P times B "B"
// and a "P"; closing B letters when P > 0 unless the GOP is made for
// editing. So 1, 5, 2 gives IBBPBBPBBPBBPBBPBB. With a divisor above 1: I
// times "I" and P "P", then " (GOP for non-standard frame rate)". Longer
// previews are cut at kGOPPreviewMaxLength letters and end in "...".
std::string GOPPreviewText(int iCount, int pCount, int bCount, bool forEditing, int frameRateDivisor);

// ---- Audio bit rate ----------------------------------------------------------------------

// The layer's bit rates (kbit/s) that go with the channel mode: 32 to half
// the top rate for mono (3), 64 to the top rate otherwise.
std::vector<int> AudioBitRateList(TMPEGAudioEncoder_StreamType layer, int channelMode);
// The entry to select: the previous rate (kbit/s) raised to the list's
// minimum and cut to its maximum, then the nearest listed rate not above it.
int AudioBitRateChoice(const std::vector<int>& list, int previousKbps);

// The audio stream types the dialog offers: Layer I and II, and Layer III
// only with the external Layer III encoder.
std::vector<TMPEGAudioEncoder_StreamType> OfferedAudioStreamTypes(bool layer3EncoderEnabled);
// 32000, 44100, 48000.
std::vector<int> OfferedSamplingFrequencies();

// ---- Frame rate ----------------------------------------------------------------------------

// The values of the frame-rate list: the offered rates, then the current value
// when it is valid and not offered.
std::vector<int> FrameRateListValues(int current);
// Index of frameRate in values (a plain code and the code with divisor 1 are
// the same rate); -1 when absent.
int FrameRateListIndex(const std::vector<int>& values, int frameRate);
constexpr int kFrameRateDialogMaxDivisor = 10000;

// ---- Profile and level ----------------------------------------------------------------------

struct TProfileLevelEntry {
    int Profile;
    int Level;
    std::string Text; // "Main Profile & Main Level (MP@ML)"
    int Value() const { return Profile * 10000 + Level; }
};
// Main/Low, Main/Main, Main/High, High/High-1440, High/High, 4:2:2/Main, then
// the current pair when it is not listed but is a defined combination.
std::vector<TProfileLevelEntry> ProfileLevelList(int profile, int level);

struct TValueText {
    int Value;
    std::string_view Text;
};
// "4:2:0" always; "4:2:2" and "4:4:4" when the profile allows other formats.
std::vector<TValueText> YUVFormatList(int profile, int level);
// "8 bits" to "10 bits"; "11 bits" when the profile allows it.
std::vector<TValueText> DCPrecisionList(int profile, int level);

} // namespace larkeen
