// "larkeen-cli info --json": an MPEG file's description for scripts.
#pragma once

#include <string>

namespace larkeen {

// {"file":..., "bytes":..., "comment":..., "duration":..., "streams":[{"id",
// "kind", "description", "extension", and by kind "width", "height",
// "frame_rate", "bit_rate", "mpeg2" (video), "sampling_rate", "channels",
// "layer" (MPEG audio), "sampling_rate", "bit_rate" (AC-3), then
// "duration"}]} and a line break. Durations are seconds: a stream's counted
// from its frames, the file's from the earliest stream start (the first
// audio stream placed by its time stamps against the video's) to the latest
// end. Raises
// EFOpenError for a file that cannot be opened and EMPEGSystemEncoderError
// "Invalid MPEG file: NAME" for one that holds no MPEG stream.
std::string BuildMPEGInformationJson(const std::string& fileName);

// A JSON string literal with the needed escapes.
std::string JsonString(const std::string& text);

} // namespace larkeen
