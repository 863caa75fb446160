/*
 * Builds test inputs for the MPEG system tests: TVideoStreamBuilder appends start codes and header
 * fields to its buffer through the MSB-first bit writer TBits. The audio and AC-3 makers size
 * single frames with the library's own header decoders, and Packetize feeds bytes to a packetizer
 * in fixed chunks. FFmpegMedia generates sample files once per process, and MakeCDXAImage wraps
 * data in a RIFF CD-XA track image. A TBits pads to a byte boundary when destroyed, so each header
 * it writes must leave scope before the next start code is appended.
 */
#include "SystemTestUtil.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "support/Process.h"
#include "support/TestFiles.h"

namespace larkeen::test {

namespace {

// MSB-first bit packing into a byte vector.
class TBits {
public:
    // Keeps a reference, so the vector must outlive the writer; bits collect in acc_ until eight
    // make a byte.
    explicit TBits(TBytes& out) : out_(out) {}
    ~TBits() { Align(); }
    // Writes only the low count bits of value, highest first; for example, Put(5, 3) adds 1, 0, 1.
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc_ = (acc_ << 1) | ((value >> i) & 1);
            if (++bits_ == 8) {
                out_.push_back(static_cast<uint8_t>(acc_));
                acc_ = 0;
                bits_ = 0;
            }
        }
    }
    void Align() {
        while (bits_ != 0) Put(0, 1);
    }

private:
    TBytes& out_;
    uint32_t acc_ = 0;
    int bits_ = 0;
};

} // namespace

void TVideoStreamBuilder::Code(uint8_t code) {
    data_.insert(data_.end(), {0x00, 0x00, 0x01, code});
}

// Exactly 64 bits, so the closing TBits adds no padding: 12-bit width and height, aspect code 1,
// the 4-bit rate code, the low 18 bits of the rate, a marker, the 10-bit VBV size and three flag
// bits.
void TVideoStreamBuilder::SequenceHeader(int32_t width, int32_t height, int32_t frameRateCode,
                                         uint32_t bitRateValue, uint32_t vbvValue) {
    Code(0xB3);
    TBits b(data_);
    b.Put(width & 0xFFF, 12);
    b.Put(height & 0xFFF, 12);
    b.Put(1, 4);
    b.Put(frameRateCode, 4);
    b.Put(bitRateValue & 0x3FFFF, 18);
    b.Put(1, 1);
    b.Put(vbvValue & 0x3FF, 10);
    b.Put(0, 3); // constrained, no matrices
}

// 48 bits: extension id 1, profile_and_level 0x48, progressive_sequence 1, chroma_format 1, zero
// size extensions, the 12-bit rate extension, a marker, the VBV extension, low_delay 0 and the
// frame rate extension pair.
void TVideoStreamBuilder::SequenceExtension(uint32_t bitRateExt, uint32_t vbvExt, int32_t frN, int32_t frD) {
    Code(0xB5);
    TBits b(data_);
    b.Put(1, 4);
    b.Put(0x48, 8);
    b.Put(1, 1);
    b.Put(1, 2);
    b.Put(0, 4);
    b.Put(bitRateExt, 12);
    b.Put(1, 1);
    b.Put(vbvExt, 8);
    b.Put(0, 1);
    b.Put(frN, 2);
    b.Put(frD, 5);
}

void TVideoStreamBuilder::UserData(const TBytes& bytes) {
    Code(0xB2);
    Raw(bytes);
}

// A zero byte and the tag come first. The rate follows as two 15-bit halves, low half first, each
// followed by a marker bit. For 1150000, the low half is 3120 and the high half is 35, since 35 ×
// 32768 + 3120 = 1150000.
void TVideoStreamBuilder::RateUserData(uint8_t tag, uint32_t rate) {
    Code(0xB2);
    TBits b(data_);
    b.Put(0, 8);
    b.Put(tag, 8);
    b.Put(rate & 0x7FFF, 15);
    b.Put(1, 1);
    b.Put((rate >> 15) & 0x7FFF, 15);
    b.Put(1, 1);
}

void TVideoStreamBuilder::GOP() {
    Code(0xB8);
    Raw({0x00, 0x08, 0x00, 0x40});
}

// Records where this picture's start code begins before writing it. Types 2 and 3 get a forward
// f_code field, and type 3 also gets a backward one, each set to 1.
void TVideoStreamBuilder::Picture(int32_t tr, int32_t type, int32_t sliceBytes, int32_t structure,
                                  bool repeatFirstField, bool scanField) {
    pictures_.push_back(static_cast<int64_t>(data_.size()));
    Code(0x00);
    {
        TBits b(data_);
        b.Put(tr, 10);
        b.Put(type, 3);
        b.Put(0xFFFF, 16);
        if (type == 2 || type == 3) b.Put(1, 4);
        if (type == 3) b.Put(1, 4);
        b.Put(0, 1);
    }
    // A nonzero structure adds a picture coding extension; structure 3 (frame) also sets
    // frame_pred_frame_dct and progressive_frame.
    if (structure != 0) {
        Code(0xB5);
        TBits b(data_);
        b.Put(8, 4);
        b.Put(0x1111, 16);
        b.Put(0, 2);
        b.Put(structure, 2);
        b.Put(1, 1); // top_field_first
        b.Put(structure == 3 ? 1 : 0, 1);
        b.Put(0, 4);
        b.Put(repeatFirstField ? 1 : 0, 1);
        b.Put(1, 1);
        b.Put(structure == 3 ? 1 : 0, 1);
        b.Put(0, 1);
    }
    if (scanField) {
        Code(0xB2);
        Raw({0x10, 0x0E, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80});
    }
    // Every filler byte after the first lies in 1..255, and the counter carries on across
    // pictures.
    Code(0x01);
    for (int32_t i = 0; i < sliceBytes; ++i) {
        data_.push_back(static_cast<uint8_t>(fill_));
        fill_ = fill_ % 255 + 1;
    }
}

void TVideoStreamBuilder::SequenceEnd() {
    Code(0xB7);
}

// Byte 1 packs the sync bits, id, layer bits and a set protection bit; byte 2 packs the rate
// index, sampling index and padding. The frame grows to the length DecodeMPEGAudioHeader reports,
// filled with 0x55. A header it refuses gives an empty vector.
TBytes MakeMPEGAudioFrame(int32_t id, int32_t layerBits, int32_t bitRateIndex, int32_t samplingIndex,
                          int32_t padding) {
    TBytes frame = {0xFF, static_cast<uint8_t>(0xF0 | (id << 3) | (layerBits << 1) | 1),
                    static_cast<uint8_t>((bitRateIndex << 4) | (samplingIndex << 2) | (padding << 1)), 0x00};
    TMPEGAudioFrameHeader h;
    if (!DecodeMPEGAudioHeader(frame.data(), h)) return {};
    frame.resize(static_cast<size_t>(h.FrameLength), 0x55);
    return frame;
}

// Byte 4 packs fscod in its top two bits and frmsizecod below; the decoded FrameLength sets the
// size.
TBytes MakeAC3Frame(int32_t fscod, int32_t frmsizecod) {
    TBytes frame = {0x0B, 0x77, 0x12, 0x34, static_cast<uint8_t>((fscod << 6) | frmsizecod), 0x40};
    TAC3FrameHeader h;
    if (!DecodeAC3Header(frame.data(), h)) return {};
    frame.resize(static_cast<size_t>(h.FrameLength), 0x55);
    return frame;
}

// The id is 0xE0 for video, 0xC0 for audio and 0xBD otherwise, with substream 0x80 only for AC-3.
// Writes go in chunk-sized pieces, so 10 bytes with chunk 4 go as 4, 4 and 2. chunk must be
// positive.
std::unique_ptr<TMPEGPacketizerStream> Packetize(int32_t kind, const TBytes& bytes, int32_t chunk,
                                                 TMPEGPacketizerHost* host) {
    const uint8_t id = kind == MPEGStreamKind_Video ? 0xE0 : kind == MPEGStreamKind_Audio ? 0xC0 : 0xBD;
    auto p = CreateMPEGPacketizer(kind, host, nullptr, kind == MPEGStreamKind_AC3 ? 0x80 : 0, id);
    for (size_t at = 0; at < bytes.size(); at += static_cast<size_t>(chunk)) {
        const size_t n = std::min(bytes.size() - at, static_cast<size_t>(chunk));
        p->WriteBuffer(bytes.data() + at, static_cast<int32_t>(n));
    }
    p->EndOfStream();
    return p;
}

// Stops at the first read that returns zero or a negative count.
TBytes ReadAll(TLargeStream& stream) {
    TBytes out;
    uint8_t buffer[8192];
    for (;;) {
        const int32_t n = stream.Read(buffer, sizeof(buffer));
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

TBytes ReadFileBytes(const std::string& name) {
    const std::string text = ReadWholeFile(name);
    return TBytes(text.begin(), text.end());
}

void WriteFileBytes(const std::string& name, const TBytes& bytes) {
    WriteWholeFile(name, std::string(bytes.begin(), bytes.end()));
}

// The first call runs ffmpeg, and later calls get the same files. dir is built before media, so it
// is destroyed after it. Without ffmpeg, a default-constructed value is returned. The && chain
// stops at the first failed command.
const TFFmpegMedia& FFmpegMedia() {
    static TScratchDir dir;
    static const TFFmpegMedia media = [] {
        TFFmpegMedia m;
        if (!HaveProgram("ffmpeg")) return m;
        m.Folder = dir.Path();
        m.Video1 = dir.File("v1.m1v");
        m.Video2 = dir.File("v2.m2v");
        m.Video2997 = dir.File("v2997.m2v");
        m.AudioMP2 = dir.File("a.mp2");
        m.AudioMP2b = dir.File("b.mp2");
        m.AudioAC3 = dir.File("a.ac3");
        m.MuxMPEG = dir.File("mpeg.mpg");
        m.MuxVCD = dir.File("vcd.mpg");
        m.MuxSVCD = dir.File("svcd.mpg");
        m.MuxVOB = dir.File("vob.vob");
        m.MuxTwoAudio = dir.File("two.mpg");
        const std::vector<std::string> ff = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
        auto run = [&](std::vector<std::string> args) {
            std::vector<std::string> argv = ff;
            argv.insert(argv.end(), args.begin(), args.end());
            return RunProcess(argv).ExitCode == 0;
        };
        auto video = [&](const std::string& size, const std::string& rate, const std::string& codec,
                         const std::string& rateKbps, const std::string& out) {
            return run({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + rate, "-t", "3", "-c:v",
                        codec, "-b:v", rateKbps, "-bf", "2", "-g", "12", out});
        };
        auto audio = [&](const std::string& rate, const std::string& channels, const std::string& codec,
                         const std::string& kbps, const std::string& out) {
            return run({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + rate, "-t", "3", "-ac",
                        channels, "-c:a", codec, "-b:a", kbps, out});
        };
        // Maps every input in order with stream copy, so track order follows the inputs and each
        // track keeps the bytes of its source file.
        auto mux = [&](std::vector<std::string> inputs, const std::string& format, const std::string& out) {
            std::vector<std::string> args;
            for (const std::string& in : inputs) args.insert(args.end(), {"-i", in});
            for (size_t i = 0; i < inputs.size(); ++i) args.insert(args.end(), {"-map", std::to_string(i)});
            args.insert(args.end(), {"-c", "copy", "-f", format, out});
            return run(args);
        };
        m.Available =
            video("352x288", "25", "mpeg1video", "1150k", m.Video1) &&
            video("480x576", "25", "mpeg2video", "2500k", m.Video2) &&
            video("352x240", "30000/1001", "mpeg2video", "2000k", m.Video2997) &&
            audio("44100", "2", "mp2", "224k", m.AudioMP2) &&
            audio("48000", "1", "mp2", "128k", m.AudioMP2b) &&
            audio("48000", "2", "ac3", "192k", m.AudioAC3) &&
            mux({m.Video1, m.AudioMP2}, "mpeg", m.MuxMPEG) && mux({m.Video1, m.AudioMP2}, "vcd", m.MuxVCD) &&
            mux({m.Video2, m.AudioMP2}, "svcd", m.MuxSVCD) && mux({m.Video2, m.AudioAC3}, "vob", m.MuxVOB) &&
            mux({m.Video1, m.AudioMP2, m.AudioMP2b}, "mpeg", m.MuxTwoAudio);
        return m;
    }();
    return media;
}

// A sector is 12 sync, 4 header, 8 subheader, 2324 user and 4 EDC bytes, 2352 in all. 5000 bytes
// take 3 sectors, and the last holds 352 data bytes plus 1976 zeros; empty data gives none.
TBytes MakeCDXAImage(const TBytes& data) {
    constexpr size_t kUser = 2324;
    const size_t sectors = (data.size() + kUser - 1) / kUser;
    TBytes sectorData;
    for (size_t s = 0; s < sectors; ++s) {
        const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        sectorData.insert(sectorData.end(), sync, sync + 12);
        sectorData.insert(sectorData.end(), {0x00, 0x02, 0x00, 0x02}); // address, mode 2
        sectorData.insert(sectorData.end(),
                          {0x01, 0x01, 0x64, 0x0F, 0x01, 0x01, 0x64, 0x0F}); // form 2 subheader
        const size_t at = s * kUser;
        const size_t n = std::min(kUser, data.size() - at);
        sectorData.insert(sectorData.end(), data.begin() + static_cast<long>(at),
                          data.begin() + static_cast<long>(at + n));
        sectorData.insert(sectorData.end(), kUser - n + 4, 0x00); // padding and EDC
    }
    auto le32 = [](TBytes& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    TBytes image = {'R', 'I', 'F', 'F'};
    // The RIFF size counts CDXA, the fmt chunk header and body, the data chunk header and the
    // sectors, written little-endian.
    le32(image, static_cast<uint32_t>(4 + 8 + 16 + 8 + sectorData.size()));
    image.insert(image.end(), {'C', 'D', 'X', 'A', 'f', 'm', 't', ' '});
    le32(image, 16);
    image.insert(image.end(), 16, 0x00);
    image.insert(image.end(), {'d', 'a', 't', 'a'});
    le32(image, static_cast<uint32_t>(sectorData.size()));
    image.insert(image.end(), sectorData.begin(), sectorData.end());
    return image;
}

} // namespace larkeen::test
