/*
 * Finds the presentation times of a program stream's first video and audio packets and checks how
 * its first packs are spaced. ReadMPEGSourceTimes unwraps the input and requires a pack start code
 * at its start. It then steps TMPEGSystemParser item by item and passes up to 32 header bytes of
 * each wanted packet to MPEGPacketPTS.
 */
#include "tools/SourceProbe.h"

#include <memory>
#include <vector>

#include "MPEGEncoder/system/CDXA.h"
#include "MPEGEncoder/system/PacketParser.h"
#include "platform/Exceptions.h"

namespace larkeen {

namespace {

constexpr int32_t kSectorPayload = 2324;
constexpr int32_t kPacksChecked = 4;
// Enough to find the first packet of each stream in any real file.
constexpr int32_t kPacketsWalked = 2000;
constexpr int64_t kPTSWrap = int64_t{1} << 33;

// Assembles the 33-bit stamp from five bytes and skips the low marker bit of the first, third and
// fifth. For example, 21 00 05 BF 21 gives 65536 + 24448 + 16 = 90000, one second.
int64_t ReadPTS(const uint8_t* p) {
    return (int64_t{(p[0] >> 1) & 7} << 30) | (int64_t{p[1]} << 22) | (int64_t{p[2] >> 1} << 15) |
           (int64_t{p[3]} << 7) | (p[4] >> 1);
}

} // namespace

int64_t MPEGPacketPTS(const uint8_t* p, int32_t n, int32_t packLayer) {
    if (n < 1) return -1;
    // Layer 0 is guessed: the '10' top bits open an MPEG-2 header, and anything else is read as
    // MPEG-1. MPEG-2 also needs the PTS flag and a header data length that holds the five PTS
    // bytes.
    if (packLayer == 0) packLayer = (p[0] & 0xC0) == 0x80 ? 2 : 1;
    if (packLayer == 2) {
        if (n < 3 || (p[0] & 0xC0) != 0x80 || (p[1] & 0x80) == 0 || p[2] < 5 || n < 8) return -1;
        return ReadPTS(p + 3);
    }
    int32_t i = 0;
    while (i < n && p[i] == 0xFF) ++i;
    // For MPEG-1, stuffing bytes come first, then two buffer-size bytes when a '01' prefix marks
    // them. The next nibble must flag a PTS (0010 or 0011).
    if (i < n && (p[i] & 0xC0) == 0x40) i += 2;
    if (i + 5 > n || ((p[i] & 0xF0) != 0x20 && (p[i] & 0xF0) != 0x30)) return -1;
    return ReadPTS(p + i);
}

int64_t TMPEGSourceTimes::AudioMinusVideo() const {
    if (!HasVideoPTS || !HasAudioPTS) return 0;
    int64_t d = AudioPTS - VideoPTS;
    // Folds the difference into half a wrap either way. Video 8589934000 and audio 1000 give
    // -8589933000, and adding 2^33 gives 1592.
    if (d > kPTSWrap / 2) d -= kPTSWrap;
    if (d < -kPTSWrap / 2) d += kPTSWrap;
    return d;
}

TMPEGSourceTimes ReadMPEGSourceTimes(TLargeStream& file) {
    TMPEGSourceTimes t;
    try {
        std::vector<std::unique_ptr<TLargeStream>> owned;
        TLargeStream& input = UnwrapMPEGInput(file, owned);
        input.Seek(soFromBeginning, 0);
        uint8_t head[4] = {};
        if (input.Read(head, 4) != 4 || head[0] != 0 || head[1] != 0 || head[2] != 1 || head[3] != 0xBA)
            return t;
        TMPEGSystemParser parser(input);
        std::vector<int64_t> packs;
        // Only packets count toward kPacketsWalked. The walk stops early once both stamps and
        // kPacksChecked pack offsets are known.
        for (int32_t k = 0;
             k < kPacketsWalked && !(t.HasVideoPTS && t.HasAudioPTS && packs.size() == kPacksChecked);) {
            const TMPEGSystemParser::TItem item = parser.Next();
            if (item == TMPEGSystemParser::Item_End) break;
            if (item == TMPEGSystemParser::Item_Pack) {
                // The pack starts 12 (MPEG-1) or 14 (MPEG-2) bytes back.
                if (packs.size() < kPacksChecked)
                    packs.push_back(parser.Position() - (parser.PackLayer() == 2 ? 14 : 12));
                continue;
            }
            if (item != TMPEGSystemParser::Item_Packet) continue;
            ++k;
            const uint8_t id = parser.StreamId();
            const bool video = id == 0xE0 && !t.HasVideoPTS, audio = id == 0xC0 && !t.HasAudioPTS;
            if (!video && !audio) continue;
            uint8_t header[32];
            const int32_t n = parser.ReadPayload(header, parser.Left() < 32 ? parser.Left() : 32);
            const int64_t pts = MPEGPacketPTS(header, n, parser.PackLayer());
            if (pts < 0) continue;
            (video ? t.HasVideoPTS : t.HasAudioPTS) = true;
            (video ? t.VideoPTS : t.AudioPTS) = pts;
        }
        t.PackLayer = parser.PackLayer();
        // Sector packs need four packs found, each exactly kSectorPayload bytes after the one
        // before.
        t.SectorPacks = packs.size() == kPacksChecked;
        for (size_t k = 1; k < packs.size(); ++k) t.SectorPacks &= packs[k] - packs[k - 1] == kSectorPayload;
    } catch (const Exception&) {
    }
    return t;
}

} // namespace larkeen
