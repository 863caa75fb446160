// aenc: reads a PCM WAV file (8 or 16 bit, mono or stereo) and writes an
// MPEG-1 Layer I or Layer II stream with the Larkeen audio encoder, then
// prints how many times faster than real time the encoding ran.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/LargeWriteBufferStream.h"
#include "WaveFile.h"
#include "platform/Files.h"

using namespace larkeen;
using aenc::OpenWave;
using aenc::TWaveLayout;

namespace {

// Prints the options to stderr; the callers choose the exit status.
void Usage() {
    std::fprintf(stderr,
                 "usage: aenc [options] input.wav output.mp2\n"
                 "  -l 1|2          layer (default 2)\n"
                 "  -b KBIT         bit rate in kbit/s (default 224 stereo, 112 mono)\n"
                 "  -r HZ           output sampling rate 32000, 44100 or 48000 (default: the input's)\n"
                 "  -m MODE         stereo, joint, dual or mono (default: stereo, mono for mono input)\n"
                 "  -crc            protect frames with a CRC\n"
                 "  -original -copyright -private   header flags\n"
                 "  -e none|50/15|ccitt            emphasis\n"
                 "  -block N        sample frames per block handed to the encoder (default 4096)\n"
                 "  -repeat N       encode N times (for timing; the output holds the last run)\n");
}

} // namespace

int main(int argc, char** argv) {
    TMPEGAudioEncoderParams p;
    // Zero or negative values mean "not given"; they are replaced by values taken from the input's
    // header after OpenWave.
    p.BitRate = 0;
    p.ChannelMode = -1;
    p.SamplingFrequency = 0;
    int32_t block = 4096;
    int repeat = 1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the option's value from the next argument. If the option is the last argument, it
        // prints the usage and exits with status 2.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "-l") {
            // Any value other than "1" selects Layer II.
            p.StreamType = next() == "1" ? MPEGAudioEncoder_StreamType_MPEG1_Layer1
                                         : MPEGAudioEncoder_StreamType_MPEG1_Layer2;
        } else if (a == "-b") {
            // Converts kbit/s to bit/s, e.g. 192 becomes 192000. Text that is not a number gives
            // 0, which later means "use the default".
            p.BitRate = std::atoi(next().c_str()) * 1000;
        } else if (a == "-r") {
            p.SamplingFrequency = std::atoi(next().c_str());
        } else if (a == "-m") {
            const std::string m = next();
            // An unknown mode name becomes 99 and is passed to the encoder unchanged.
            p.ChannelMode = m == "stereo" ? 0 : m == "joint" ? 1 : m == "dual" ? 2 : m == "mono" ? 3 : 99;
        } else if (a == "-crc") {
            p.CalcCRC = true;
        } else if (a == "-original") {
            p.OriginalFlag = true;
        } else if (a == "-copyright") {
            p.CopyrightFlag = true;
        } else if (a == "-private") {
            p.PrivateFlag = true;
        } else if (a == "-e") {
            const std::string e = next();
            // Anything other than "50/15" or "ccitt" selects no emphasis (0).
            p.EmphasisType = e == "50/15" ? 1 : e == "ccitt" ? 3 : 0;
        } else if (a == "-block") {
            // Held at 1 or more, since atoi returns 0 for text that is not a number.
            block = std::max(1, std::atoi(next().c_str()));
        } else if (a == "-repeat") {
            repeat = std::max(1, std::atoi(next().c_str()));
        } else if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else {
            // Arguments that are not options are taken as file names; exactly two are required
            // below.
            files.push_back(a);
        }
    }
    if (files.size() != 2) {
        Usage();
        return 2;
    }
    // The samples are read block by block as the encoder takes them, as a
    // streaming encoder would (no whole-file buffer to allocate and fault in).
    std::ifstream in(files[0], std::ios::binary);
    TWaveLayout wave;
    std::string error;
    // Sets the message first because the short-circuit below skips OpenWave when the open failed.
    if (!in) error = "cannot open the file";
    if (!in || !OpenWave(in, wave, error)) {
        std::fprintf(stderr, "aenc: %s: %s\n", files[0].c_str(), error.c_str());
        return 1;
    }
    // Defaults: the input's rate, mono (3) for mono input and stereo (0) otherwise, then 112
    // kbit/s for mono and 224 kbit/s for the rest.
    if (p.SamplingFrequency == 0) p.SamplingFrequency = wave.Rate;
    if (p.ChannelMode < 0) p.ChannelMode = wave.Channels == 1 ? 3 : 0;
    if (p.BitRate == 0) p.BitRate = p.ChannelMode == 3 ? 112000 : 224000;

    const TGUID format = wave.Bits == 8 ? AudioFormat_PCM8 : AudioFormat_PCM16;
    const int32_t frameBytes = wave.FrameBytes();
    // Counts whole sample frames only; a partial trailing frame is ignored. Example: 10 data bytes
    // with 4-byte frames give 2 frames.
    const int64_t frames = static_cast<int64_t>(wave.DataBytes / frameBytes);
    std::vector<uint8_t> buffer(static_cast<size_t>(block) * frameBytes);
    double seconds = 0;
    int32_t coded = 0;
    try {
        for (int run = 0; run < repeat; ++run) {
            // A previous run leaves the stream at end of file with eofbit set, which would make
            // the seek fail, so the flags are cleared before returning to the first sample.
            in.clear();
            in.seekg(static_cast<std::streamoff>(wave.DataOffset));
            // Buffered as the program's own output files are (one write per
            // megabyte, not one per frame).
            TLargeFileStream file(files[1], fmCreate);
            TLargeWriteBufferStream out(file);
            TMPEGAudioEncoder encoder(out, p);
            const auto start = std::chrono::steady_clock::now();
            for (int64_t pos = 0; pos < frames; pos += block) {
                // The last block takes whatever is left. Example: 10000 frames in blocks of 4096
                // give 4096, 4096 and 1808.
                const int32_t count = static_cast<int32_t>(std::min<int64_t>(block, frames - pos));
                in.read(reinterpret_cast<char*>(buffer.data()),
                        static_cast<std::streamsize>(count) * frameBytes);
                // Based on the bytes that actually arrived, so a short file ends the loop early
                // when nothing more can be read.
                const int32_t got = static_cast<int32_t>(in.gcount() / frameBytes);
                if (got == 0) break;
                TAudioSampleBlock b;
                b.Format = format;
                b.SamplingRate = wave.Rate;
                b.Channels = wave.Channels;
                b.Data = buffer.data();
                b.Count = got;
                encoder.EncodeSamples(b);
            }
            // Finish and Flush both run before the clock stops, so the timed span includes the
            // final frames and the buffered writes.
            encoder.Finish();
            out.Flush();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            coded = encoder.FrameCount();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "aenc: %s\n", e.what());
        return 1;
    }
    // The speed counts the audio of every run against the total time. Example: 10 s of audio, 3
    // runs and 1.5 s in all give 20x.
    const double duration = static_cast<double>(frames) / wave.Rate;
    std::printf("%s: Layer %d, %d Hz, mode %d, %d kbit/s%s, %d frames, %.2f s of audio\n", files[1].c_str(),
                p.StreamType + 1, p.SamplingFrequency, p.ChannelMode, p.BitRate / 1000,
                p.CalcCRC ? ", CRC" : "", coded, duration);
    std::printf("encode time %.3f s per run, speed %.1fx real time\n", seconds / repeat,
                duration * repeat / seconds);
    return 0;
}
