// Elementary and system streams for the system-layer tests: small synthetic
// streams with exactly the headers under test, and real ones made by FFmpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MPEGEncoder/stream/LargeStream.h"
#include "MPEGEncoder/system/Packetizer.h"

namespace larkeen::test {

using TBytes = std::vector<uint8_t>;

// A syntactically plausible MPEG video stream: headers as the standard lays
// them out, slices filled with non-zero bytes. Nothing here decodes.
class TVideoStreamBuilder {
public:
    // frameRateCode 3 = 25 fps; bitRateValue in 400 bit/s units.
    void SequenceHeader(int32_t width = 352, int32_t height = 288, int32_t frameRateCode = 3,
                        uint32_t bitRateValue = 2875, uint32_t vbvValue = 20);
    void SequenceExtension(uint32_t bitRateExt = 0, uint32_t vbvExt = 0, int32_t frN = 0, int32_t frD = 0);
    void UserData(const TBytes& bytes);
    // 0x0081 (peak) or 0x0082 (average) rate field.
    void RateUserData(uint8_t tag, uint32_t rate);
    void GOP();
    // type 1 I, 2 P, 3 B; an MPEG-2 picture coding extension when structure
    // is not 0 (3 frame, 1 top field, 2 bottom field).
    // scanField puts a Super Video CD scan-information field before the slice.
    void Picture(int32_t tr, int32_t type, int32_t sliceBytes = 500, int32_t structure = 0,
                 bool repeatFirstField = false, bool scanField = false);
    void SequenceEnd();
    void Raw(const TBytes& bytes) { data_.insert(data_.end(), bytes.begin(), bytes.end()); }

    const TBytes& Data() const { return data_; }
    // Where each picture header starts.
    const std::vector<int64_t>& PictureOffsets() const { return pictures_; }

private:
    void Code(uint8_t code);
    TBytes data_;
    std::vector<int64_t> pictures_;
    uint32_t fill_ = 1;
};

// An engine stand-in that records what packetizers tell it.
class TTestHost : public TMPEGPacketizerHost {
public:
    TCriticalSection& Lock() override { return lock_; }
    void PacketizerCreated(TMPEGPacketizerStream& s) override { Streams.push_back(&s); }
    void PacketizerDestroyed(TMPEGPacketizerStream& s) override { std::erase(Streams, &s); }
    bool TwoPassMode() override { return TwoPass; }
    std::string TemporaryFolder() override { return Folder; }
    bool InsertsScanInformation() override { return ScanInformation; }
    void PacketizerWritten(TMPEGPacketizerStream&) override { ++Writes; }
    void PrescanProgress(TMPEGPacketizerStream&) override { ++Progress; }

    std::vector<TMPEGPacketizerStream*> Streams;
    bool TwoPass = false;
    bool ScanInformation = false;
    std::string Folder;
    int Writes = 0;
    int Progress = 0;

private:
    TCriticalSection lock_;
};

// Audio frames with valid headers and a payload of non-sync bytes.
TBytes MakeMPEGAudioFrame(int32_t id, int32_t layerBits, int32_t bitRateIndex, int32_t samplingIndex,
                          int32_t padding);
TBytes MakeAC3Frame(int32_t fscod, int32_t frmsizecod);

// A packetizer fed with bytes in chunks of the given size, then ended.
std::unique_ptr<TMPEGPacketizerStream> Packetize(int32_t kind, const TBytes& bytes, int32_t chunk = 4096,
                                                 TMPEGPacketizerHost* host = nullptr);

// The whole stream.
TBytes ReadAll(TLargeStream& stream);
TBytes ReadFileBytes(const std::string& name);
void WriteFileBytes(const std::string& name, const TBytes& bytes);

// Media made once per test program by FFmpeg into a shared scratch folder:
// elementary streams and system streams muxed from them with "-c copy".
struct TFFmpegMedia {
    bool Available = false;
    std::string Folder;
    std::string Video1;      // MPEG-1 352x288 25 fps, B pictures
    std::string Video2;      // MPEG-2 480x576 25 fps, B pictures
    std::string Video2997;   // MPEG-2 29.97 fps
    std::string AudioMP2;    // Layer II 44100 Hz 224 kbit/s
    std::string AudioMP2b;   // Layer II 48000 Hz 128 kbit/s mono
    std::string AudioAC3;    // AC-3 48000 Hz 192 kbit/s
    std::string MuxMPEG;     // -f mpeg: Video1 + AudioMP2
    std::string MuxVCD;      // -f vcd: Video1 + AudioMP2
    std::string MuxSVCD;     // -f svcd: Video2 + AudioMP2
    std::string MuxVOB;      // -f vob: Video2 + AudioAC3
    std::string MuxTwoAudio; // -f mpeg: Video1 + AudioMP2 + AudioMP2b
};
const TFFmpegMedia& FFmpegMedia();

// A RIFF CDXA track image of the data, in raw 2352-byte Mode 2 sectors.
TBytes MakeCDXAImage(const TBytes& data);

} // namespace larkeen::test
