/*
 * Two constant tables with lookups by code, tag or command-line name. Each lookup scans its table
 * in order and returns a pointer into the table, or null. Availability asks libavcodec only for
 * entries that name an encoder.
 */
#include "output/Compressors.h"

#include "platform/StrUtils.h"
#include "platform/ffmpeg/FFAudioEncoder.h"
#include "platform/ffmpeg/FFVideoEncoder.h"
#include "source/avi/RIFFChunk.h"
#include "source/wave/WaveFormat.h"

namespace larkeen {

namespace {

// Uncompressed comes first. Fields run in struct order: code, short name, name, encoder, lossless,
// quality, temporal.
constexpr TVideoCompressorInfo kVideo[] = {
    {0, "DIB", "Uncompressed", "", true, false, false},
    {MakeFourCC("MJPG"), "MJPG", "Motion JPEG", "mjpeg", false, true, false},
    {MakeFourCC("FFV1"), "FFV1", "FFV1 lossless", "ffv1", true, false, false},
    {MakeFourCC("HFYU"), "HFYU", "Huffyuv lossless", "huffyuv", true, false, false},
    {MakeFourCC("XVID"), "XVID", "MPEG-4 part 2 (Xvid tag)", "mpeg4", false, true, true},
    {MakeFourCC("FMP4"), "FMP4", "MPEG-4 part 2 (FFmpeg tag)", "mpeg4", false, true, true},
    {MakeFourCC("H264"), "H264", "H.264 (x264)", "libx264", false, true, true},
};

// Layer II names no encoder, so it uses the program's own code. Only mp2, mp3 and ac3 have a
// default bit rate.
constexpr TAudioFormatInfo kAudio[] = {
    {WAVE_FORMAT_PCM, "pcm", "PCM", "", 0},
    {WAVE_FORMAT_IMA_ADPCM, "ima-adpcm", "IMA ADPCM", "adpcm_ima_wav", 0},
    {WAVE_FORMAT_ADPCM, "ms-adpcm", "Microsoft ADPCM", "adpcm_ms", 0},
    {WAVE_FORMAT_ALAW, "alaw", "CCITT A-Law", "pcm_alaw", 0},
    {WAVE_FORMAT_MULAW, "mulaw", "CCITT u-Law", "pcm_mulaw", 0},
    {WAVE_FORMAT_MPEG, "mp2", "MPEG Layer-2", "", 224000},
    {WAVE_FORMAT_MPEGLAYER3, "mp3", "MPEG Layer-3", "libmp3lame", 192000},
    {WAVE_FORMAT_DOLBY_AC3, "ac3", "Dolby AC-3", "ac3", 192000},
};

} // namespace

std::span<const TVideoCompressorInfo> VideoCompressors() {
    return kVideo;
}

const TVideoCompressorInfo* FindVideoCompressor(uint32_t handler) {
    for (const TVideoCompressorInfo& i : kVideo)
        if (i.Handler == handler) return &i;
    return nullptr;
}

bool VideoCompressorAvailable(const TVideoCompressorInfo& info) {
    // An entry with an empty encoder name is always available.
    return info.Encoder[0] == 0 || TFFVideoEncoder::Available(info.Encoder);
}

std::optional<uint32_t> ParseFourCC(const std::string& text) {
    // "0", "DIB" and "DIB " are compared with SameText and give 0. Any other four characters are
    // packed as they stand, so "XVID" gives MakeFourCC("XVID").
    if (text == "0" || SameText(text, "DIB") || SameText(text, "DIB ")) return 0u;
    if (text.size() != 4) return std::nullopt;
    return MakeFourCC(text[0], text[1], text[2], text[3]);
}

std::string FourCCText(uint32_t fourcc) {
    // 0 prints as "DIB ", which ParseFourCC reads back as 0.
    return fourcc == 0 ? std::string("DIB ") : FourCCToString(fourcc);
}

std::span<const TAudioFormatInfo> AudioFormats() {
    return kAudio;
}

const TAudioFormatInfo* FindAudioFormat(uint16_t tag) {
    for (const TAudioFormatInfo& i : kAudio)
        if (i.Tag == tag) return &i;
    return nullptr;
}

const TAudioFormatInfo* FindAudioFormatByName(const std::string& cliName) {
    for (const TAudioFormatInfo& i : kAudio)
        if (SameText(cliName, i.CliName)) return &i;
    return nullptr;
}

bool AudioFormatAvailable(const TAudioFormatInfo& info) {
    return info.Encoder[0] == 0 || TFFAudioEncoder::Available(info.Encoder);
}

} // namespace larkeen
