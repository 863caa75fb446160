// What the join needs to know of a multiplexed file beyond its elementary
// streams: when its first video and audio frames are presented (so that the
// two keep their relation in the output) and whether its packs are CD
// sectors (a Video-CD or Super Video CD file).
#pragma once

#include <cstdint>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

struct TMPEGSourceTimes {
    int32_t PackLayer = 0; // 0 an elementary stream, 1 MPEG-1, 2 MPEG-2
    bool SectorPacks = false;
    bool HasVideoPTS = false, HasAudioPTS = false;
    int64_t VideoPTS = 0, AudioPTS = 0; // 90 kHz, of the first packets of streams 0xE0 and 0xC0
    // Audio's first presentation time minus the video's, in 90 kHz ticks
    // (33-bit wrap-around taken into account); 0 when either is unknown.
    int64_t AudioMinusVideo() const;
};

// Reads the packets at the start of the file (Video-CD images and leading
// padding unwrapped). Never raises: what cannot be read stays unknown.
TMPEGSourceTimes ReadMPEGSourceTimes(TLargeStream& file);

// The time stamp of a packet header (the bytes after its length field): the
// PTS in 90 kHz, or -1 when it has none or the bytes are malformed.
int64_t MPEGPacketPTS(const uint8_t* p, int32_t n, int32_t packLayer);

} // namespace larkeen
