// Configuration settings given on larkeen-cli's command line: "--set
// Video.Level=6" sets one property of the encode configuration by its name in
// configuration files, "--video-bitrate 12000" the bit rate of the chosen
// rate-control mode. A setting the configuration locks (its "_ReadOnly"
// companion is True) is refused, as in the settings dialog. Every refusal is
// an ECliUsageError naming the setting and the cause.
#pragma once

#include <cstdint>
#include <string>

#include "app/config/MPEGConfig.h"

namespace larkeen {

// "NAME=VALUE": NAME is a property path below the configuration, with or
// without "MPEG." in front ("Video.Level", "Audio.BitRate", "Text"); VALUE is
// a number, True/False, an enumeration value's name or its ordinal, or text.
void ApplyCliSetting(TMPEGConfig& config, const std::string& assignment);

// "12000" and "12000k" are kbit/s, "12M" (also "1.5M") Mbit/s; bit/s result.
int32_t ParseCliBitRate(const std::string& text);

// Sets the bit rate that the configuration's rate-control mode is driven by:
// the constant rate (CBR), the average (2-pass VBR) or the maximum (the
// other variable-rate and quality modes). Refused above the configuration's
// upper bound for bit rates.
void ApplyCliVideoBitRate(TMPEGVideoConfig& video, int32_t bitRate);

// The short forms of common settings, each as the --set assignment it
// stands for (so locks and checks are the same):
//   --audio-bitrate 224 (kbit/s; 224k, 0.224M) -> Audio.BitRate=224000
//   --rate-mode cbr|vbr2pass|mvbr|avbr|cq|rt-cbr|rt-cq -> Video.RateControlMode=...
//   --speed fast|fast-wide|normal|slow|high-cq -> Video.MotionSearchSpeed=...
//   --rate-model standard|adaptive -> Video.RateModel=...
std::string CliAudioBitRateSetting(const std::string& text);
std::string CliRateModeSetting(const std::string& text);
std::string CliSpeedSetting(const std::string& text);
std::string CliRateModelSetting(const std::string& text);
// --threads N: 1..256.
int ParseCliThreads(const std::string& text);

} // namespace larkeen
